#include "engine_build.h"

#include <utility>

#include <absl/container/flat_hash_set.h>
#include <flatbuffers/flatbuffers.h>

#include "base/unicode.h"
#include "cosmetic/cosmetic_filter_cache_builder.h"
#include "filters/cosmetic.h"
#include "filters/hosts.h"
#include "filters/network.h"
#include "image/image_root.h"
#include "network/fb_network_builder.h"
#include "regex/regex_admission.h"

namespace veltrosia {

namespace {

// The opening of the standard filter-list header line: "[Adblock".
constexpr std::string_view kListHeaderOpening = "\x5B\x41\x64\x62\x6C\x6F\x63\x6B";

// The first capacity of the image buffer: images come out at about the size
// of their list texts (0.99 to 1.13 times for the real lists), so a quarter
// more spares nearly every build the growing copies of the buffer. Pages of
// the reserve that are never written are never touched.
size_t initial_image_capacity(size_t text_bytes) {
  constexpr size_t kMinimum = size_t{1} << 16;
  return kMinimum + text_bytes + text_bytes / 4;
}

// What one list of a build has counted so far. `invalid_lines` borrow from
// the list text and are kept only for debug images.
struct ListState {
  int32_t source_index = -1;
  uint32_t network_filter_count = 0;
  uint32_t cosmetic_filter_count = 0;
  uint32_t parse_error = 0;
  // Rules refused for what their expression would cost (among `parse_error`).
  uint32_t refused_for_cost = 0;
  std::vector<std::string_view> invalid_lines;
};

// The state of one engine build: the image builder, the eight network list
// builders, the cancelled badfilter keys, the cosmetic builder and the
// `SourceInfo` offsets of the lists read so far. The parsed network rules
// borrow from the list texts, which must outlive the build.
class EngineBuild {
 public:
  // `text_bytes`: the size of all list texts together, from which the
  // image buffer's first capacity is guessed.
  EngineBuild(bool debug, size_t text_bytes)
      : debug_(debug),
        image_(initial_image_capacity(text_bytes)),
        lists_(NetworkFilterListBuilder::create_all()) {}

  // Reads one list; returns how many of its rules were refused for cost.
  uint32_t read_list(const SourceList& list, size_t index);

  // Writes the lists, the cosmetic table, the source descriptions, the
  // domain hashes and the root, and returns an aligned copy of the payload.
  AlignedImageBuffer finish() &&;

 private:
  // False when the line gives no rule (a `LineParseError`).
  bool read_line(std::string_view line, const ListParseSettings& settings, ListState& state,
                 int32_t line_number);
  bool take_network_rule(NetworkFilterResult&& parsed, ListState& state, int32_t line_number);
  // Whether the rule's expression, if it is ever run, fits the bound of
  // what one expression may cost (see regex/regex_admission.h). Rules no
  // request check ever runs cost nothing: a badfilter rule, one naming
  // target domains, and a `$csp` rule (no native method searches them).
  bool admitted(const NetworkFilter& rule) const {
    if ((rule.option_flags & (network_option_flag::badfilter | network_option_flag::csp)) ||
        rule.opt_to_domains || rule.opt_not_to_domains) {
      return true;
    }
    return admission_.admit(rule);
  }
  void route_network_filter(NetworkFilter&& rule, int32_t source_index, int32_t line_number);
  flatbuffers::Offset<flat::SourceInfo> write_source_info(const ListHeader& header,
                                                          const ListState& state);

  bool debug_;
  ImageBuilder image_;
  std::vector<NetworkFilterListBuilder> lists_;
  absl::flat_hash_set<uint64_t> cancelled_badfilter_keys_;
  RegexAdmission admission_;
  CosmeticFilterCacheBuilder cosmetic_;
  std::vector<flatbuffers::Offset<flat::SourceInfo>> source_infos_;
};

uint32_t EngineBuild::read_list(const SourceList& list, size_t index) {
  ListState state;
  if (debug_) state.source_index = static_cast<int32_t>(index);
  const std::string_view text = list.text;
  uint32_t line_counter = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;  // the carriage return goes with its line feed
    }
    const std::string_view raw = text.substr(start, end - start);
    const int32_t line_number = debug_ ? static_cast<int32_t>(line_counter) : -1;
    ++line_counter;
    if (!read_line(trim_white_space(raw), list.options, state, line_number)) {
      ++state.parse_error;
      if (debug_) state.invalid_lines.push_back(raw);
    }
    start = next;
  }
  source_infos_.push_back(write_source_info(list.metadata, state));
  return state.refused_for_cost;
}

bool EngineBuild::read_line(std::string_view line, const ListParseSettings& settings,
                            ListState& state, int32_t line_number) {
  if (line.empty()) return false;
  if (settings.format == ListFormat::hosts) {
    const std::optional<std::string_view> hostname =
        parse_hosts_line(line, settings.rule_selection);
    if (!hostname) return false;
    return take_network_rule(NetworkFilter::from_hosts_entry(*hostname, debug_), state,
                             line_number);
  }
  switch (classify_line(line, settings.rule_selection)) {
    case LineKind::empty_line:
    case LineKind::unsupported_line:
      return false;
    case LineKind::network_rule:
      return take_network_rule(NetworkFilter::from_rule_text(line, debug_), state, line_number);
    case LineKind::cosmetic_rule: {
      CosmeticFilter::ParseResult parsed =
          CosmeticFilter::from_rule_text(line, debug_, settings.permissions);
      CosmeticFilter* rule = std::get_if<CosmeticFilter>(&parsed);
      if (rule == nullptr) return false;
      cosmetic_.add_rule(std::move(*rule), image_.fbb);
      ++state.cosmetic_filter_count;
      return true;
    }
  }
  return false;
}

bool EngineBuild::take_network_rule(NetworkFilterResult&& parsed, ListState& state,
                                    int32_t line_number) {
  NetworkFilter* rule = std::get_if<NetworkFilter>(&parsed);
  if (rule == nullptr) return false;
  if (!admitted(*rule)) {
    ++state.refused_for_cost;
    return false;
  }
  route_network_filter(std::move(*rule), state.source_index, line_number);
  ++state.network_filter_count;
  return true;
}

void EngineBuild::route_network_filter(NetworkFilter&& rule, int32_t source_index,
                                       int32_t line_number) {
  namespace flag = network_option_flag;
  if (rule.option_flags & flag::badfilter) {
    cancelled_badfilter_keys_.insert(NetworkFilter::badfilter_key(rule));
    return;
  }
  // Rules that name target domains are not supported: they never match.
  if (rule.opt_to_domains || rule.opt_not_to_domains) return;

  const bool redirect = (rule.option_flags & flag::redirect) != 0;
  const auto add = [&](auto&& placed, NetworkListId id) {
    NetworkFilterListBuilder::add(lists_, std::forward<decltype(placed)>(placed), source_index,
                                  line_number, id, image_);
  };
  // The copy in `redirects` is added before the rule's own list.
  if (redirect) add(std::as_const(rule), NetworkListId::redirects);
  NetworkListId list;
  if (rule.option_flags & flag::csp) {
    list = NetworkListId::csp;
  } else if (rule.option_flags & flag::removeparam) {
    list = NetworkListId::removeparam;
  } else if (rule.option_flags & flag::generichide) {
    list = NetworkListId::generichide;
  } else if (rule.has(network_mask::exception)) {
    list = NetworkListId::exceptions;
  } else if (rule.has(network_mask::important)) {
    list = NetworkListId::importants;
  } else if (redirect && !(rule.option_flags & flag::redirect_blocks)) {
    return;  // "redirect-rule": only in `redirects`
  } else if (redirect || !rule.tag) {
    list = NetworkListId::filters;
  } else {
    list = NetworkListId::tagged;
  }
  add(std::move(rule), list);
}

flatbuffers::Offset<flat::SourceInfo> EngineBuild::write_source_info(const ListHeader& header,
                                                                     const ListState& state) {
  flatbuffers::FlatBufferBuilder& fbb = image_.fbb;
  SourceInfoParts parts;
  if (header.homepage) parts.homepage = fbb.CreateString(*header.homepage);
  if (header.title) parts.title = fbb.CreateString(*header.title);
  if (debug_) parts.invalid_lines = write_strings(fbb, state.invalid_lines);
  parts.network_filter_count = static_cast<int32_t>(state.network_filter_count);
  parts.cosmetic_filter_count = static_cast<int32_t>(state.cosmetic_filter_count);
  parts.parse_error = static_cast<int32_t>(state.parse_error);
  return write_source_info_table(fbb, parts);
}

AlignedImageBuffer EngineBuild::finish() && {
  flatbuffers::FlatBufferBuilder& fbb = image_.fbb;
  ImageRootParts root;
  root.network_rules = NetworkFilterListBuilder::finish(
      std::move(lists_), std::move(cancelled_badfilter_keys_), image_);
  root.cosmetic_filters = std::move(cosmetic_).write(fbb);
  root.source_info = fbb.CreateVector(source_infos_);
  root.unique_domains_hashes = write_u64_vector(fbb, image_.domain_ids.hashes());
  root.debug = debug_;
  return AlignedImageBuffer::copy_from(finish_image_root(fbb, root));
}

}  // namespace

LineKind classify_line(std::string_view line, RuleSelection selection) {
  if (line.empty()) return LineKind::empty_line;
  if (line.size() == 1 || line[0] == '!') return LineKind::unsupported_line;
  if (line[0] == '#' && is_white_space(decode_utf8(line, 1).code_point)) {
    return LineKind::unsupported_line;
  }
  if (line.starts_with(kListHeaderOpening)) return LineKind::unsupported_line;
  if (line[0] == '|' || line.starts_with("@@|")) {
    return selection == RuleSelection::cosmetic_only ? LineKind::unsupported_line
                                                     : LineKind::network_rule;
  }
  if (const size_t p = line.find('#'); p != std::string_view::npos) {
    const std::string_view after = line.substr(p + 1, 4);
    if (after.find('#') != std::string_view::npos) {
      return selection == RuleSelection::network_only ? LineKind::unsupported_line
                                                      : LineKind::cosmetic_rule;
    }
  }
  if (selection == RuleSelection::cosmetic_only || line.find("$$") != std::string_view::npos) {
    return LineKind::unsupported_line;
  }
  return LineKind::network_rule;
}

AlignedImageBuffer build_image(const EngineSources& sources, BuildCounts* counts) {
  size_t text_bytes = 0;
  for (const SourceList& list : sources.lists) text_bytes += list.text.size();
  EngineBuild build(sources.debug, text_bytes);
  if (counts != nullptr) counts->refused_for_cost.assign(sources.lists.size(), 0);
  for (size_t i = 0; i < sources.lists.size(); ++i) {
    const uint32_t refused = build.read_list(sources.lists[i], i);
    if (counts != nullptr) counts->refused_for_cost[i] = refused;
  }
  return std::move(build).finish();
}

}  // namespace veltrosia
