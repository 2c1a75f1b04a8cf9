/*
 * Decides what happens to one network request by searching rule lists read in place from an engine
 * image. A NetworkFilterList finds candidate rules through hash maps keyed by the request's source
 * and URL tokens; first_match stops at the first rule that matches, while all_matches gathers
 * every untagged one. Blocker::evaluate holds the regex manager's lock throughout, then looks for
 * a block, an exception, a redirect and a query rewrite in turn.
 */
#include "blocker.h"

#include <limits>
#include <utility>

#include "flatbuffers/unsafe_tools.h"
#include "internal_error.h"

namespace veltrosia {

namespace {

NetworkFilterMask mask_of(const flat::NetworkFilter& table) { return table.mask(); }

// The rule's byte offset in the image; the check rejects a pointer outside it.
uint64_t position_in(const EngineImage& image, const void* table) {
  const uint8_t* base = image.data().data();
  const uint8_t* at = static_cast<const uint8_t*>(table);
  check(at >= base && at < base + image.data().size(), "rule table outside the image");
  return static_cast<uint64_t>(at - base);
}

// Parses an optionally signed decimal: "+5" gives 5, while "-" and "5x" give nullopt.
std::optional<int32_t> parse_priority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping once past 2^31 keeps the int64_t value from overflowing. 2^31 itself is let
    // through, so "-2147483648" reaches int32_t's minimum, while "2147483648" fails the range
    // check below.
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// The origin reported for a match whose image carries no debug data, so the outcome still records
// that a rule matched.
MatchedFilter unknown_origin() { return MatchedFilter{}; }

}  // namespace

const TagSet& EMPTY_TAG_SET() {
  // Allocated once and never freed, so the reference stays valid even during static destruction.
  static const TagSet* const kEmpty = new TagSet();
  return *kEmpty;
}

std::optional<MatchedFilter> MatchedFilter::from_table(const EngineImage& image,
                                                       const flat::NetworkFilter& table) {
  if (!image.debug()) return std::nullopt;
  MatchedFilter filter;
  const flatbuffers::String* raw = table.raw_line();
  filter.raw_line = raw == nullptr ? std::string() : raw->str();
  filter.source_index = table.source_index();
  filter.line_number = table.line_number();
  filter.has_position = filter.source_index != -1 && filter.line_number != -1;
  return filter;
}

void write_query_param(const QueryParam& param, std::string& out) {
  out.append(param.key);
  // A missing value writes the key alone and an empty one writes "key=", so "a" and "a=" come back
  // as they were.
  if (param.value) {
    out.push_back('=');
    out.append(*param.value);
  }
}

RedirectTarget parse_redirect_value(std::string_view value) {
  // Only the text after the last colon can be a priority: "noop.js:10" gives name "noop.js" and
  // priority 10, while "a:b" stays whole with priority 0.
  size_t colon = value.rfind(':');
  if (colon != std::string_view::npos) {
    if (std::optional<int32_t> priority = parse_priority(value.substr(colon + 1))) {
      return {value.substr(0, colon), *priority};
    }
  }
  return {value, 0};
}

template <typename Visit>
bool NetworkFilterList::search(const Request& request, Visit visit) const {
  if (list_.is_empty()) return false;
  auto visit_key = [&](const FilterMapView& map, TokenKey key) {
    std::optional<FilterMapCursor> cursor = map.find(key);
    if (!cursor) return false;
    while (const flat::NetworkFilter* table = cursor->next()) {
      if (visit(*table)) return true;
    }
    return false;
  };
  // Rules keyed by the request's source hashes are visited before those keyed by its URL tokens.
  // The first visit returning true ends the search and makes it return true.
  if (request.source_hashes) {
    FilterMapView domains = list_.opt_domains_map();
    for (Hash hash : *request.source_hashes) {
      if (visit_key(domains, token_key(hash))) return true;
    }
  }
  FilterMapView tokens = list_.filter_map();
  for (Hash hash : request.url_tokens) {
    if (visit_key(tokens, token_key(hash))) return true;
  }
  return false;
}

ListMatch NetworkFilterList::to_match(const flat::NetworkFilter& table,
                                      NetworkFilterMask mask) const {
  ListMatch match;
  if (const flatbuffers::String* option = table.modifier_option()) match.modifier_option = option->str();
  match.filter = MatchedFilter::from_table(*image_, table);
  match.mask = mask;
  return match;
}

std::optional<ListMatch> NetworkFilterList::first_match(const Request& request, const TagSet& tags,
                                                        RegexManager& regex_manager) const {
  std::optional<ListMatch> found;
  search(request, [&](const flat::NetworkFilter& table) {
    NetworkFilterView view{image_, &table, position_in(*image_, &table), mask_of(table)};
    if (!matches_request(view, request, regex_manager)) return false;
    // A tagged rule matches only when its tag is enabled; with EMPTY_TAG_SET no tagged rule can
    // match.
    if (const flatbuffers::String* tag = table.tag()) {
      if (!tags.contains(tag->string_view())) return false;
    }
    found = to_match(table, view.mask);
    return true;
  });
  return found;
}

std::vector<ListMatch> NetworkFilterList::all_matches(const Request& request,
                                                      RegexManager& regex_manager) const {
  std::vector<ListMatch> matches;
  search(request, [&](const flat::NetworkFilter& table) {
    NetworkFilterView view{image_, &table, position_in(*image_, &table), mask_of(table)};
    // Tagged rules are never collected here, and returning false keeps the search going through
    // every candidate.
    if (matches_request(view, request, regex_manager) && table.tag() == nullptr) {
      matches.push_back(to_match(table, view.mask));
    }
    return false;
  });
  return matches;
}

Blocker::Blocker(std::shared_ptr<const EngineImage> image, MonotonicClock clock)
    : image_(std::move(image)), regex_manager_(std::make_unique<PoisonMutex<RegexManager>>(clock)) {
  check(image_ != nullptr, "blocker without an image");
}

Blocker Blocker::from_image(std::shared_ptr<const EngineImage> image, MonotonicClock clock) {
  return Blocker(std::move(image), clock);
}

Blocker::RegexGuard Blocker::lock_regex_manager() const {
  RegexGuard guard = regex_manager_->lock();
  guard->on_lock();
  return guard;
}

NetworkFilterList Blocker::network_list(NetworkListId id) const {
  return NetworkFilterList(*image_, network_list_at(image_->root(), static_cast<size_t>(id)));
}

CheckOutcome Blocker::evaluate(const Request& request, const ResourceStorage& resources) const {
  // The lock is taken first and held to the end, so every list search, the redirect and the
  // rewrite use one locked manager.
  RegexGuard guard = lock_regex_manager();
  RegexManager& regex_manager = *guard;
  CheckOutcome outcome;
  // An unsupported request gets the empty outcome: no block, redirect or rewrite.
  if (!request.supported) return outcome;

  // Lists are tried in the order importants, tagged, filters, stopping at the first match; only
  // the tagged list is searched with the enabled tags.
  std::optional<ListMatch> blocking =
      network_list(NetworkListId::importants).first_match(request, EMPTY_TAG_SET(), regex_manager);
  if (!blocking) {
    blocking = network_list(NetworkListId::tagged).first_match(request, enabled_tags_, regex_manager);
  }
  if (!blocking) {
    blocking = network_list(NetworkListId::filters).first_match(request, EMPTY_TAG_SET(), regex_manager);
  }
  bool important = blocking && (blocking->mask & network_mask::important) != 0;

  std::optional<ListMatch> exception;
  // An important block cannot be excepted, so the exception list is searched only for a block that
  // is not important.
  if (blocking && !important) {
    exception = network_list(NetworkListId::exceptions).first_match(request, enabled_tags_, regex_manager);
  }
  // The redirect is chosen whether or not the request is blocked, but the rewrite only when no
  // important rule matched.
  outcome.redirect = select_redirect(request, resources, regex_manager);
  outcome.important = important;
  if (!important) outcome.rewritten_url = rewrite_url(request, regex_manager);
  if (blocking) outcome.filter = blocking->filter ? std::move(blocking->filter) : unknown_origin();
  if (exception) outcome.exception = exception->filter ? std::move(exception->filter) : unknown_origin();
  return outcome;
}

std::optional<std::string> Blocker::select_redirect(const Request& request,
                                                    const ResourceStorage& resources,
                                                    RegexManager& regex_manager) const {
  std::vector<ListMatch> matches =
      network_list(NetworkListId::redirects).all_matches(request, regex_manager);
  std::vector<std::string_view> excepted;
  for (const ListMatch& match : matches) {
    // First pass: collects the option texts of exception rules, each of which cancels redirect
    // rules with the same text.
    if ((match.mask & network_mask::exception) && match.modifier_option) {
      excepted.push_back(*match.modifier_option);
    }
  }
  std::optional<RedirectTarget> candidate;
  for (const ListMatch& match : matches) {
    if ((match.mask & network_mask::exception) || !match.modifier_option) continue;
    std::string_view value = *match.modifier_option;
    // Texts are compared whole, priority suffix included: an exception for "noop.js" cancels
    // "noop.js" but not "noop.js:5".
    if (std::find(excepted.begin(), excepted.end(), value) != excepted.end()) continue;
    RedirectTarget target = parse_redirect_value(value);
    // The highest priority wins; on a tie the first match found is kept.
    if (!candidate || target.priority > candidate->priority) candidate = target;
  }
  if (!candidate) return std::nullopt;
  return resources.redirect_data_url(candidate->name);
}

std::optional<std::string> Blocker::rewrite_url(const Request& request,
                                                RegexManager& regex_manager) const {
  std::string_view url = request.raw_url;
  size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view head = url.substr(0, question);
  std::string_view rest = url.substr(question + 1);
  size_t hash = rest.find('#');
  std::string_view query = rest.substr(0, hash);
  // The fragment starts at the first '#' after the '?' and is kept as it is.
  std::string_view tail = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);

  std::vector<QueryParam> params;
  // Splits the query on '&' into a key and an optional value. An empty query gives one empty
  // parameter, and "a&b=1" gives "a" without a value and "b" with "1".
  for (size_t start = 0;;) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    QueryParam param;
    size_t eq = piece.find('=');
    param.key = piece.substr(0, eq);
    if (eq != std::string_view::npos) param.value = piece.substr(eq + 1);
    params.push_back(param);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }

  bool removed = false;
  for (const ListMatch& match : network_list(NetworkListId::removeparam).all_matches(request, regex_manager)) {
    if (!match.modifier_option) continue;
    for (QueryParam& param : params) {
      // A parameter is dropped only when its key equals the rule's option exactly and it has a
      // non-empty value, so "a" and "a=" are kept.
      if (param.keep && param.value && !param.value->empty() && param.key == *match.modifier_option) {
        param.keep = false;
        removed = true;
      }
    }
  }
  if (!removed) return std::nullopt;

  std::string new_query;
  bool first = true;
  for (const QueryParam& param : params) {
    if (!param.keep) continue;
    if (!first) new_query.push_back('&');
    first = false;
    write_query_param(param, new_query);
  }
  std::string rewritten(head);
  // When every parameter is removed the '?' goes too: removing "a" from "/p?a=1#f" gives "/p#f".
  if (!new_query.empty()) {
    rewritten.push_back('?');
    rewritten.append(new_query);
  }
  rewritten.append(tail);
  return rewritten;
}

}  // namespace veltrosia
