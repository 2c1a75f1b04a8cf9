/*
 * Builds the eight network rule lists of an image. Each added rule goes to its list's builder,
 * which gathers candidate keys into a reused scratch list. The builder then either parks a
 * key-less rule of an optimizing list under key 0, or writes the rule's table at once and pushes
 * index entries under its keys into the token or domain multimap. Token use is counted in a
 * histogram, so later rules prefer rarer tokens. `finish` then, list by list, drops cancelled
 * parked rules, fuses the rest and writes them under key 0, removes cancelled index entries and
 * writes the list tables.
 */
#include "network/fb_network_builder.h"

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "base/internal_error.h"
#include "image/network_tables.h"
#include "network/optimizer.h"

namespace veltrosia {

namespace {

// The top-word seed is larger than the common-word seed. Between two seeded candidates, a common
// word therefore wins over a top word, and a token counted only by real rules wins until its count
// passes the seeds.
constexpr uint64_t kTopWordCount = 0x7fffffffffffffffULL;
constexpr uint64_t kCommonWordCount = 0x3fffffffffffffffULL;

constexpr std::string_view kTopWords[] = {"https", "http", "www", "com"};
constexpr std::string_view kCommonWords[] = {
    "uk",        "net",    "org", "io",   "de",     "fr",      "es",
    "it",        "nl",     "se",  "ru",   "pl",     "co",      "js",
    "css",       "img",    "jpg", "html", "png",    "cdn",     "static",
    "images",    "api",    "wp",  "ad",   "ads",    "content", "doubleclick",
    "analytics", "assets", "id",  "min",  "amazon", "google",  "googlesyndication",
    "googleapis"};

// A rule with more include domains than this, and no token, is not indexed by domain and falls to
// key 0.
constexpr size_t kMaxIndexedDomains = 256;

// The `DomainId`s of one domain list: numbered in list order, then sorted
// ascending without repeats.
DomainIdsOffset write_domain_ids(const std::vector<Hash>& hashes, ImageBuilder& image) {
  // Ids come from the build-wide numbering and are then sorted and deduplicated. For example,
  // hashes h7, h3, h7 with ids 5, 2, 5 are written as [2, 5].
  std::vector<uint32_t> ids;
  ids.reserve(hashes.size());
  for (Hash hash : hashes) ids.push_back(image.domain_ids.get_or_insert(hash));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return image.fbb.CreateVector(ids);
}

DomainIdsOffset write_optional_domains(const std::optional<std::vector<Hash>>& hashes,
                                       ImageBuilder& image) {
  // An absent list gives offset 0, which FlatBuffers treats as an unset field.
  if (!hashes) return 0;
  return write_domain_ids(*hashes, image);
}

StringOffset write_optional_text(const std::optional<RuleText>& text, ImageBuilder& image) {
  if (!text) return 0;
  std::string_view view = text->view();
  return image.fbb.CreateString(view.data(), view.size());
}

// Keeps the entries whose rule no badfilter rule cancelled, in order.
void drop_cancelled(TokenFilterMultimapBuilder& map,
                    const absl::flat_hash_set<uint64_t>& cancelled) {
  // `erase_if` keeps the surviving entries in their original order.
  std::erase_if(map.entries(),
                [&](const TokenFilterEntry& e) { return cancelled.contains(e.filter_key); });
}

std::string ascii_lowercase(std::string_view text) {
  // Only the bytes A to Z change; every other byte, including non-ASCII bytes, is copied as is.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

DomainId DomainIdMap::get_or_insert(Hash hash) {
  // A new hash gets the current count as its id, so the third distinct hash gets 2. A repeated
  // hash returns its existing id and does not grow `hashes_`.
  auto [it, inserted] = ids_.try_emplace(hash, static_cast<DomainId>(hashes_.size()));
  if (inserted) hashes_.push_back(hash);
  return it->second;
}

TokenHistogram TokenHistogram::seeded() {
  TokenHistogram histogram;
  histogram.counts_.reserve(2048);
  // These are written by assignment, so a word that appears in both tables keeps the last value
  // written.
  for (std::string_view word : kTopWords) histogram.counts_[token_key_of(word)] = kTopWordCount;
  for (std::string_view word : kCommonWords) {
    histogram.counts_[token_key_of(word)] = kCommonWordCount;
  }
  return histogram;
}

// An unseen key is created at zero and becomes 1. Inserting a new key may rehash the map, which
// invalidates pointers returned earlier by `find`.
void TokenHistogram::add(TokenKey key) { ++counts_[key]; }

uint64_t* TokenHistogram::find(TokenKey key) {
  auto it = counts_.find(key);
  return it == counts_.end() ? nullptr : &it->second;
}

std::optional<uint64_t> TokenHistogram::count(TokenKey key) const {
  auto it = counts_.find(key);
  if (it == counts_.end()) return std::nullopt;
  return it->second;
}

NetworkFilterListBuilder::NetworkFilterListBuilder(bool optimize)
    : token_histogram_(TokenHistogram::seeded()), optimize_(optimize) {
  filter_map_.entries().reserve(1024);
  opt_domains_map_.entries().reserve(256);
}

NetworkFilterListBuilder NetworkFilterListBuilder::create(NetworkListId id) {
  // The removeparam list does not optimize: its key-less rules are written at once under key 0 and
  // are never parked or fused.
  return NetworkFilterListBuilder(id != NetworkListId::removeparam);
}

std::vector<NetworkFilterListBuilder> NetworkFilterListBuilder::create_all() {
  std::vector<NetworkFilterListBuilder> builders;
  builders.reserve(kNetworkListCount);
  for (size_t id = 0; id < kNetworkListCount; ++id) {
    builders.push_back(create(static_cast<NetworkListId>(id)));
  }
  return builders;
}

const std::vector<NetworkFilter>& NetworkFilterListBuilder::parked() const {
  static const std::vector<NetworkFilter> kNone;
  // Parked rules live only under key 0; when there are none, a shared empty vector is returned.
  auto it = unindexed_.find(0);
  return it == unindexed_.end() ? kNone : it->second;
}

NetworkFilterListBuilder::KeyKind NetworkFilterListBuilder::collect_keys(
    const NetworkFilter& rule) {
  namespace m = network_mask;
  // A single include domain with no excluded domains becomes the only key, and no tokens are
  // gathered.
  if (rule.opt_domains && rule.opt_domains->size() == 1 && !rule.opt_not_domains) {
    scratch_.push_back(rule.opt_domains->front());
    return KeyKind::domains;
  }
  if (rule.pattern.kind() == FilterPattern::Kind::single && !rule.has(m::complete_regex)) {
    bool right_anchor = rule.has(m::right_anchor);
    // The two flags passed are the right-anchor bit and its negation.
    hash_tokens(rule.pattern.single_text(), right_anchor, !right_anchor, &scratch_);
  }
  if (rule.hostname) {
    std::string_view hostname = rule.hostname->view();
    if (rule.has(m::hostname_wildcard)) {
      size_t last_dot = hostname.rfind('.');
      // With a wildcard hostname, the part after the last dot is dropped: "a.example" is tokenized
      // as "a", and a hostname without a dot gives no tokens.
      hostname =
          last_dot == std::string_view::npos ? std::string_view() : hostname.substr(0, last_dot);
    }
    if (!hostname.empty()) hash_tokens(hostname, false, false, &scratch_);
  }
  // A removeparam rule with no other token uses its lowercased parameter name, for example "Ref"
  // hashed as "ref", if `is_token_param_name` accepts it.
  if (scratch_.empty() && (rule.option_flags & network_option_flag::removeparam) &&
      rule.modifier_option && is_token_param_name(rule.modifier_option->view())) {
    hash_tokens(ascii_lowercase(rule.modifier_option->view()), false, false, &scratch_);
  }
  if (scratch_.empty()) {
    // Fallback for token-less rules: every include domain becomes a key, so a rule with three
    // domains gets three index entries.
    if (rule.opt_domains && !rule.opt_domains->empty() &&
        rule.opt_domains->size() <= kMaxIndexedDomains) {
      for (Hash hash : *rule.opt_domains) scratch_.push_back(hash);
      return KeyKind::domains;
    }
    return KeyKind::none;
  }
  bool http = rule.has(m::scheme_http);
  bool https = rule.has(m::scheme_https);
  // A scheme token is added as a candidate only when exactly one scheme bit is set.
  if (http && !https) scratch_.push_back(hash_text("http"));
  if (https && !http) scratch_.push_back(hash_text("https"));
  return KeyKind::tokens;
}

NetworkFilterListBuilder::BestToken NetworkFilterListBuilder::best_token() {
  BestToken candidate{0, nullptr};
  bool any = false;
  for (Hash hash : scratch_) {
    // Zero hashes are never candidates.
    if (hash == 0) continue;
    uint64_t* count = token_histogram_.find(token_key(hash));
    // The first candidate with no histogram entry wins outright; the remaining hashes are not
    // examined.
    if (count == nullptr) return {hash, nullptr};  // unused by this list: chosen at once
    // The comparison is strict, so a tie keeps the earlier hash. Counts 5, 3, 3 choose the second
    // hash.
    if (!any || *count < *candidate.count) {
      any = true;
      candidate = {hash, count};
    }
  }
  // Every hash was 0: key 0, whose count is looked up afresh.
  if (!any) candidate.count = token_histogram_.find(0);
  return candidate;
}

void NetworkFilterListBuilder::add(std::vector<NetworkFilterListBuilder>& builders,
                                   const NetworkFilter& rule, int32_t source_index,
                                   int32_t line_number, NetworkListId id, ImageBuilder& image) {
  // The copy binds to the rvalue overload, which then moves it into its place.
  add(builders, NetworkFilter(rule), source_index, line_number, id, image);
}

void NetworkFilterListBuilder::add(std::vector<NetworkFilterListBuilder>& builders,
                                   NetworkFilter&& rule, int32_t source_index, int32_t line_number,
                                   NetworkListId id, ImageBuilder& image) {
  size_t index = static_cast<size_t>(id);
  check(index < builders.size(), "network list id out of range");
  NetworkFilterListBuilder& builder = builders[index];
  // Emptied by a default-initializing re-construction: assigning a fresh
  // value-initialized list would zero and copy all 256 slots on every add.
  static_assert(std::is_trivially_destructible_v<TokenList>);
  ::new (&builder.scratch_) TokenList;
  // `collect_keys` appends to `scratch_`, which is why the list was emptied just before.
  KeyKind kind = builder.collect_keys(rule);
  // The badfilter key is taken before the rule may be moved into the parked list.
  uint64_t filter_key = NetworkFilter::badfilter_key(rule);

  // A key-less rule is written directly, not parked, when it has domain lists or a hostname
  // anchor, or carries a csp or redirect option.
  bool parks = builder.optimize_ && !rule.opt_domains && !rule.opt_not_domains &&
               !rule.has(network_mask::hostname_anchor) && kind == KeyKind::none &&
               !(rule.option_flags & (network_option_flag::csp | network_option_flag::redirect));
  if (parks) {
    // Parked rules also count under key 0.
    builder.token_histogram_.add(0);
    builder.unindexed_[0].push_back(std::move(rule));
    return;
  }

  const flatbuffers::Offset<flat::NetworkFilter> table =
      write_network_filter(rule, source_index, line_number, image);
  switch (kind) {
    case KeyKind::domains:
      for (Hash hash : builder.scratch_) {
        // Every entry carries the same filter key, so a badfilter cancels all of this rule's
        // domain entries together.
        builder.opt_domains_map_.push({token_key(hash), filter_key, table});
      }
      break;
    case KeyKind::tokens: {
      const BestToken best = builder.best_token();
      const TokenKey key = token_key(best.hash);
      if (best.count != nullptr) {
        // This pointer is still valid because no `add` has run since `best_token`. The else branch
        // creates the key with count 1.
        ++*best.count;
      } else {
        builder.token_histogram_.add(key);
      }
      builder.filter_map_.push({key, filter_key, table});
      break;
    }
    case KeyKind::none:
      // Key-less rules of a non-optimizing list, or rules excluded from parking, land here.
      builder.token_histogram_.add(0);
      builder.filter_map_.push({0, filter_key, table});
      break;
  }
}

flatbuffers::Offset<flat::NetworkFilterList> NetworkFilterListBuilder::write_list(
    const absl::flat_hash_set<uint64_t>& cancelled, ImageBuilder& image) {
  auto parked_it = unindexed_.find(0);
  if (parked_it != unindexed_.end()) {
    std::vector<NetworkFilter> parked = std::move(parked_it->second);
    // After the move the parked map is cleared, so `parked()` then reports nothing.
    unindexed_.clear();
    // Cancelled parked rules are dropped by their own keys before fusion, so they never reach a
    // fused rule.
    std::erase_if(parked, [&](const NetworkFilter& rule) {
      return cancelled.contains(NetworkFilter::badfilter_key(rule));
    });
    for (NetworkFilter& rule : fuse_rules(std::move(parked))) {
      // The key of a fused rule is computed from the fused rule itself; fused tables are written
      // with -1 as source and line.
      uint64_t filter_key = NetworkFilter::badfilter_key(rule);
      filter_map_.push({0, filter_key, write_network_filter(rule, -1, -1, image)});
    }
  }
  // Only the index entries are removed; tables already written stay in the buffer but are no
  // longer referenced by these maps.
  drop_cancelled(filter_map_, cancelled);
  drop_cancelled(opt_domains_map_, cancelled);
  // Stable by key: under key 0 the rules written by `add` stay before the
  // parked and fused ones.
  const auto filter_index = std::move(filter_map_).write(image.fbb);
  const auto domain_index = std::move(opt_domains_map_).write(image.fbb);
  return write_network_filter_list(image.fbb, filter_index, domain_index);
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::NetworkFilterList>>>
NetworkFilterListBuilder::finish(std::vector<NetworkFilterListBuilder> builders,
                                 absl::flat_hash_set<uint64_t> cancelled_badfilter_keys,
                                 ImageBuilder& image) {
  check(builders.size() == kNetworkListCount, "expected eight network list builders");
  std::vector<flatbuffers::Offset<flat::NetworkFilterList>> lists;
  lists.reserve(builders.size());
  // This follows builder order, which is `NetworkListId` order when the builders come from
  // `create_all`. All lists share the one cancelled set.
  for (NetworkFilterListBuilder& builder : builders) {
    lists.push_back(builder.write_list(cancelled_badfilter_keys, image));
  }
  return image.fbb.CreateVector(lists);
}

flatbuffers::Offset<flat::NetworkFilter> write_network_filter(const NetworkFilter& rule,
                                                              int32_t source_index,
                                                              int32_t line_number,
                                                              ImageBuilder& image) {
  flatbuffers::FlatBufferBuilder& fbb = image.fbb;
  // The parts are written in this order, which the image bytes depend on.
  NetworkFilterParts parts;
  parts.mask = rule.mask;
  // Domain lists are numbered through the build-wide `image.domain_ids`.
  parts.opt_domains = write_optional_domains(rule.opt_domains, image);
  parts.opt_not_domains = write_optional_domains(rule.opt_not_domains, image);
  parts.opt_to_domains = write_optional_domains(rule.opt_to_domains, image);
  parts.opt_not_to_domains = write_optional_domains(rule.opt_not_to_domains, image);
  parts.modifier_option = write_optional_text(rule.modifier_option, image);
  parts.hostname = write_optional_text(rule.hostname, image);
  parts.tag = write_optional_text(rule.tag, image);
  switch (rule.pattern.kind()) {
    case FilterPattern::Kind::empty:
      break;
    case FilterPattern::Kind::single:
      parts.single_pattern = fbb.CreateString(rule.pattern.single_text());
      break;
    case FilterPattern::Kind::multi: {
      const std::vector<std::string>& texts = rule.pattern.multi_texts();
      // A multi pattern with one text is stored as a single pattern, and an empty one writes
      // neither field.
      if (texts.size() >= 2) {
        parts.multi_patterns = write_owned_strings(fbb, texts);
      } else if (texts.size() == 1) {
        parts.single_pattern = fbb.CreateString(texts.front());
      }
      break;
    }
  }
  parts.raw_line = write_optional_text(rule.raw_line, image);
  parts.source_index = source_index;
  parts.line_number = line_number;
  return write_network_filter_table(fbb, parts);
}

}  // namespace veltrosia
