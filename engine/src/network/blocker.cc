#include "network/blocker.h"

#include <algorithm>
#include <utility>

#include "base/internal_error.h"
#include "image/unsafe_tools.h"
#include "network/query_param_removal.h"
#include "network/redirect_selection.h"

namespace veltrosia {

namespace {

NetworkFilterMask mask_of(const flat::NetworkFilter& table) { return table.mask(); }

uint64_t position_in(std::span<const uint8_t> buffer, const void* table) {
  const uint8_t* base = buffer.data();
  const uint8_t* at = static_cast<const uint8_t*>(table);
  check(at >= base && at < base + buffer.size(), "rule table outside the image");
  return static_cast<uint64_t>(at - base);
}

MatchedFilter unknown_origin() { return MatchedFilter{}; }

// Whether a key vector is present and aligned, so that reading it for a
// filter cannot fail (a list without this is searched unfiltered and fails
// there as before).
bool aligned_keys(const flatbuffers::Vector<uint32_t>* keys) {
  return keys != nullptr && reinterpret_cast<uintptr_t>(keys->data()) % sizeof(uint32_t) == 0;
}

// One request check of a regex manager: its url texts are registered from
// construction to destruction, on every way out of the check.
class RegexCheckScope {
 public:
  RegexCheckScope(RegexManager& manager, const Request& request) : manager_(manager) {
    manager_.begin_check(request.url(), request.url_lowercase());
  }
  ~RegexCheckScope() { manager_.end_check(); }
  RegexCheckScope(const RegexCheckScope&) = delete;
  RegexCheckScope& operator=(const RegexCheckScope&) = delete;

 private:
  RegexManager& manager_;
};

}  // namespace

const TagSet& EMPTY_TAG_SET() {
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

namespace {

// Bits of the keys appended so far: a key whose bit is clear is new.
using SeenKeys = std::array<uint64_t, 4>;

// Appends `key` unless `unique` and it is already among `keys`. The scan,
// made only for keys whose bit in `seen` is set, is quadratic in the count,
// which a request bounds: at most 256 url tokens and 255 source hashes.
template <typename Keys>
void add_key(bool unique, TokenKey key, Keys& keys, size_t& count, SeenKeys& seen) {
  if (unique) {
    const uint32_t bit = (key * 0x9e3779b1u) >> 24;
    uint64_t& word = seen[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    if ((word & mask) != 0 &&
        std::find(keys.begin(), keys.begin() + count, key) != keys.begin() + count) {
      return;
    }
    word |= mask;
  }
  keys[count++] = key;
}

}  // namespace

void SearchKeys::of(const EngineImage& image, const Request& request, bool unique,
                    SearchKeys* keys) {
  source_domain_ids(image, request, &keys->source_ids);
  keys->domains.clear();
  keys->token_count = 0;
  if (request.source_hashes) {
    keys->domains.resize(request.source_hashes->size());
    size_t count = 0;
    SeenKeys seen{};
    for (Hash hash : *request.source_hashes) {
      add_key(unique, token_key(hash), keys->domains, count, seen);
    }
    keys->domains.resize(count);
  }
  check(request.url_tokens.size() <= keys->tokens.size(), "too many url tokens");
  SeenKeys seen{};
  for (Hash hash : request.url_tokens) {
    add_key(unique, token_key(hash), keys->tokens, keys->token_count, seen);
  }
  keys->summary = RequestSummary::of(request, keys->source_ids);
}

namespace {

// Searches `map` with `keys` in order, handing each nominated table to
// `visit` until it returns true; returns whether it did. `lookup`, when
// given, finds the keys, `summaries` (by value position; positions beyond
// them have none) leave out the tables they refuse for `request_summary`,
// and `always` stands for the map's key-0 run (see AlwaysNominatedRules).
template <typename Visit>
bool search_map(const FilterMapView& map, const KeyLookup* lookup,
                std::span<const RuleSummary> summaries, std::span<const TokenKey> keys,
                const AlwaysNominatedRules* always, const Request& request,
                const RequestSummary& request_summary, RegexManager& regex_manager, Visit& visit) {
  const std::span<const TokenKey> map_keys = map.keys();
  // The bigrams of the lower-cased url, fetched on the first rule with byte
  // pairs (null outside a check: the pairs then refuse nothing).
  const TextBigrams* bigrams = nullptr;
  bool bigrams_fetched = false;
  const auto refused = [&](const RuleSummary& summary) {
    if (!summary.may_match(request_summary)) return true;
    if (!summary.has_pairs()) return false;
    if (!bigrams_fetched) {
      bigrams = regex_manager.bigrams_for(request.url_lowercase());
      bigrams_fetched = true;
    }
    return bigrams != nullptr && !summary.holds_pairs(*bigrams);
  };
  for (TokenKey key : keys) {
    if (key == 0 && always != nullptr) {
      if (always->visit(request, regex_manager, visit)) return true;
      continue;
    }
    std::optional<size_t> position;
    if (lookup == nullptr) {
      position = find_first_key(map_keys, key);
    } else if (lookup->may_contain(key)) {
      position = lookup->find(map_keys, key);
    }
    if (!position) continue;
    // The run of `key`, as a FilterMapCursor walks it.
    for (size_t at = *position; at < map_keys.size() && map_keys[at] == key; ++at) {
      if (at < summaries.size() && refused(summaries[at])) continue;
      if (visit(*map.value_at(at))) return true;
    }
  }
  return false;
}

}  // namespace

template <typename Visit>
bool NetworkFilterList::search(const Request& request, const SearchKeys& keys,
                               RegexManager& regex_manager, Visit visit) const {
  if (filters_ == nullptr) {
    if (list_.is_empty()) return false;
    if (!keys.domains.empty() && search_map(list_.opt_domains_map(), nullptr, {}, keys.domains,
                                            nullptr, request, keys.summary, regex_manager, visit)) {
      return true;
    }
    return search_map(list_.filter_map(), nullptr, {}, keys.token_keys(), nullptr, request,
                      keys.summary, regex_manager, visit);
  }
  if (filters_->empty) return false;
  const ListKeyFilters::Summaries& summaries = filters_->summaries;
  if (!keys.domains.empty() &&
      search_map(filters_->domains_map, &filters_->domains, summaries.domains, keys.domains,
                 nullptr, request, keys.summary, regex_manager, visit)) {
    return true;
  }
  return search_map(filters_->tokens_map, &filters_->tokens, summaries.tokens, keys.token_keys(),
                    filters_->always(), request, keys.summary, regex_manager, visit);
}

// Inlined into both searches' loops: a call per candidate costs as much as
// the mask tests it makes.
[[gnu::always_inline]] inline bool NetworkFilterList::rule_matches(
    const flat::NetworkFilter& table, NetworkFilterMask mask, const RequestMaskTest& mask_test,
    std::span<const uint8_t> buffer, const Request& request, const SearchKeys& keys,
    RegexManager& regex_manager) const {
  // The mask tests first: most candidates fail them, before anything else of
  // the table is read.
  if (!mask_test.passes(mask)) return false;
  const NetworkFilterView view{image_, &table, position_in(buffer, &table), mask};
  return domains_and_pattern_match(view, request, keys.source_ids, regex_manager);
}

ListMatch NetworkFilterList::to_match(const flat::NetworkFilter& table,
                                      NetworkFilterMask mask) const {
  ListMatch match;
  if (const flatbuffers::String* option = table.modifier_option())
    match.modifier_option = option->str();
  match.filter = MatchedFilter::from_table(*image_, table);
  match.mask = mask;
  return match;
}

std::optional<ListMatch> NetworkFilterList::first_match(const Request& request, const TagSet& tags,
                                                        RegexManager& regex_manager) const {
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/false, &keys);
  return first_match(request, keys, tags, regex_manager);
}

std::vector<ListMatch> NetworkFilterList::all_matches(const Request& request,
                                                      RegexManager& regex_manager) const {
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/false, &keys);
  std::vector<ListMatch> matches;
  all_matches(request, keys, regex_manager, &matches);
  return matches;
}

std::optional<ListMatch> NetworkFilterList::first_match(const Request& request,
                                                        const SearchKeys& keys, const TagSet& tags,
                                                        RegexManager& regex_manager) const {
  std::optional<ListMatch> found;
  const std::span<const uint8_t> buffer = image_->data();
  const RequestMaskTest mask_test = RequestMaskTest::of(request);
  // The visit inlined into the search loops: a call per candidate costs as
  // much as the mask tests it makes.
  search(
      request, keys,
      regex_manager, [&](const flat::NetworkFilter& table) __attribute__((always_inline)) {
        const NetworkFilterMask mask = mask_of(table);
        if (!rule_matches(table, mask, mask_test, buffer, request, keys, regex_manager))
          return false;
        if (const flatbuffers::String* tag = table.tag()) {
          if (!tags.contains(tag->string_view())) return false;
        }
        found = to_match(table, mask);
        return true;
      });
  return found;
}

void NetworkFilterList::all_matches(const Request& request, const SearchKeys& keys,
                                    RegexManager& regex_manager,
                                    std::vector<ListMatch>* matches) const {
  const std::span<const uint8_t> buffer = image_->data();
  const RequestMaskTest mask_test = RequestMaskTest::of(request);
  // Inlined as in first_match.
  search(
      request, keys,
      regex_manager, [&](const flat::NetworkFilter& table) __attribute__((always_inline)) {
        const NetworkFilterMask mask = mask_of(table);
        if (rule_matches(table, mask, mask_test, buffer, request, keys, regex_manager) &&
            table.tag() == nullptr) {
          matches->push_back(to_match(table, mask));
        }
        return false;
      });
}

const ListKeyFilters* LazyListKeyFilters::make(const flat::NetworkFilterList& list) const {
  std::call_once(once_, [&] {
    if (aligned_keys(list.opt_domains_map_index()) && aligned_keys(list.filter_map_index()) &&
        list.filter_map_values() != nullptr && list.opt_domains_map_values() != nullptr) {
      filters_ = std::make_unique<const ListKeyFilters>(NetworkFilterListView(list));
    }
    made_.store(true, std::memory_order_release);
  });
  return filters_.get();
}

Blocker::Blocker(std::shared_ptr<const EngineImage> image, MonotonicClock clock)
    : image_(std::move(image)),
      key_filters_(std::make_unique<std::array<LazyListKeyFilters, kNetworkListCount>>()),
      regex_manager_(std::make_unique<PoisonMutex<RegexManager>>(clock)) {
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
  const size_t index = static_cast<size_t>(id);
  const flat::NetworkFilterList& list = network_list_at(image_->root(), index);
  const ListKeyFilters* filters =
      index < kNetworkListCount ? (*key_filters_)[index].get(list) : nullptr;
  return NetworkFilterList(*image_, list, filters);
}

bool Blocker::generichide_applies(const Request& page) const {
  const RegexGuard regex_manager = lock_regex_manager();
  return network_list(NetworkListId::generichide)
      .first_match(page, EMPTY_TAG_SET(), *regex_manager)
      .has_value();
}

CheckOutcome Blocker::evaluate(const Request& request, const ResourceStorage& resources) const {
  RegexGuard guard = lock_regex_manager();
  RegexManager& regex_manager = *guard;
  CheckOutcome outcome;
  if (!request.supported) return outcome;
  const RegexCheckScope check_scope(regex_manager, request);
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/true, &keys);

  std::optional<ListMatch> blocking =
      network_list(NetworkListId::importants)
          .first_match(request, keys, EMPTY_TAG_SET(), regex_manager);
  if (!blocking) {
    blocking = network_list(NetworkListId::tagged)
                   .first_match(request, keys, enabled_tags_, regex_manager);
  }
  if (!blocking) {
    blocking = network_list(NetworkListId::filters)
                   .first_match(request, keys, EMPTY_TAG_SET(), regex_manager);
  }
  bool important = blocking && (blocking->mask & network_mask::important) != 0;

  std::optional<ListMatch> exception;
  if (blocking && !important) {
    exception = network_list(NetworkListId::exceptions)
                    .first_match(request, keys, enabled_tags_, regex_manager);
  }
  outcome.redirect = select_redirect(request, keys, resources, regex_manager);
  outcome.important = important;
  if (!important) outcome.rewritten_url = rewrite_url(request, keys, regex_manager);
  if (blocking) outcome.filter = blocking->filter ? std::move(blocking->filter) : unknown_origin();
  if (exception)
    outcome.exception = exception->filter ? std::move(exception->filter) : unknown_origin();
  return outcome;
}

std::optional<std::string> Blocker::select_redirect(const Request& request, const SearchKeys& keys,
                                                    const ResourceStorage& resources,
                                                    RegexManager& regex_manager) const {
  std::vector<ListMatch> matches;
  network_list(NetworkListId::redirects).all_matches(request, keys, regex_manager, &matches);
  if (matches.empty()) return std::nullopt;  // most requests
  const std::optional<RedirectTarget> candidate = select_redirect_target(matches);
  if (!candidate) return std::nullopt;
  return resources.redirect_data_url(candidate->name);
}

std::optional<std::string> Blocker::rewrite_url(const Request& request, const SearchKeys& keys,
                                                RegexManager& regex_manager) const {
  // Without a query the removeparam list is not searched.
  if (request.raw_url().find('?') == std::string_view::npos) return std::nullopt;
  std::vector<ListMatch> matches;
  network_list(NetworkListId::removeparam).all_matches(request, keys, regex_manager, &matches);
  if (matches.empty()) return std::nullopt;  // most requests
  return remove_query_params(request.raw_url(), matches);
}

}  // namespace veltrosia
