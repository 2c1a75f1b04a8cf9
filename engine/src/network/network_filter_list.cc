#include "network/network_filter_list.h"

#include <cstdint>

#include "base/internal_error.h"
#include "image/unsafe_tools.h"

namespace veltrosia {

namespace {

NetworkFilterMask mask_of(const flat::NetworkFilter& table) { return table.mask(); }

uint64_t position_in(std::span<const uint8_t> buffer, const void* table) {
  const uint8_t* base = buffer.data();
  const uint8_t* at = static_cast<const uint8_t*>(table);
  check(at >= base && at < base + buffer.size(), "rule table outside the image");
  return static_cast<uint64_t>(at - base);
}

// Searches `map` with `keys` in order, handing each nominated table to
// `visit` until it returns true; returns whether it did. `lookup`, when
// given, finds the keys, `summaries`, when given (by value position;
// positions beyond them have none), leave out the tables they refuse for `request_summary`,
// and `always` stands for the map's key-0 run (see AlwaysNominatedRules).
template <typename Visit>
bool search_map(const FilterMapView& map, const KeyLookup* lookup,
                const LazyRuleSummaries* summaries, std::span<const TokenKey> keys,
                const AlwaysNominatedRules* always, const Request& request,
                const RequestSummary& request_summary, RegexCheck& regex_check, Visit& visit) {
  const std::span<const TokenKey> map_keys = map.keys();
  // The bigrams of the lower-cased url, fetched on the first rule with byte
  // pairs (null outside a check: the pairs then refuse nothing).
  const TextBigrams* bigrams = nullptr;
  bool bigrams_fetched = false;
  const auto refused = [&](const RuleSummary& summary) {
    if (!summary.may_match(request_summary)) return true;
    if (!summary.has_pairs()) return false;
    if (!bigrams_fetched) {
      bigrams = regex_check.bigrams_for(request.url_lowercase());
      bigrams_fetched = true;
    }
    return bigrams != nullptr && !summary.holds_pairs(*bigrams);
  };
  const size_t summary_count = summaries != nullptr ? summaries->size() : 0;
  for (TokenKey key : keys) {
    if (key == 0 && always != nullptr) {
      if (always->visit(request, regex_check, visit)) return true;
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
      if (at < summary_count && refused(summaries->at(at))) continue;
      if (visit(*map.value_at(at))) return true;
    }
  }
  return false;
}

}  // namespace

template <typename Visit>
bool NetworkFilterList::search(const Request& request, const SearchKeys& keys,
                               RegexCheck& regex_check, Visit visit) const {
  if (filters_ == nullptr) {
    if (list_.is_empty()) return false;
    if (!keys.domains.empty() && search_map(list_.opt_domains_map(), nullptr, nullptr, keys.domains,
                                            nullptr, request, keys.summary, regex_check, visit)) {
      return true;
    }
    return search_map(list_.filter_map(), nullptr, nullptr, keys.token_keys(), nullptr, request,
                      keys.summary, regex_check, visit);
  }
  if (filters_->empty) return false;
  const ListKeyFilters::Summaries& summaries = filters_->summaries;
  if (!keys.domains.empty() &&
      search_map(filters_->domains_map, &filters_->domains, &summaries.domains, keys.domains,
                 nullptr, request, keys.summary, regex_check, visit)) {
    return true;
  }
  return search_map(filters_->tokens_map, &filters_->tokens, &summaries.tokens, keys.token_keys(),
                    filters_->always(), request, keys.summary, regex_check, visit);
}

// Inlined into both searches' loops: a call per candidate costs as much as
// the mask tests it makes.
[[gnu::always_inline]] inline bool NetworkFilterList::rule_matches(
    const flat::NetworkFilter& table, NetworkFilterMask mask, const RequestMaskTest& mask_test,
    const TagSet& tags, std::span<const uint8_t> buffer, const Request& request,
    const SearchKeys& keys, RegexCheck& regex_check) const {
  // The mask tests first: most candidates fail them, before anything else of
  // the table is read. Then the tag, before the domains and the pattern: a
  // rule whose tag is not enabled never reaches its expression.
  if (!mask_test.passes(mask)) return false;
  if (const flatbuffers::String* tag = table.tag()) {
    if (!tags.contains(tag->string_view())) return false;
  }
  const NetworkFilterView view{image_, &table, position_in(buffer, &table), mask};
  return domains_and_pattern_match(view, request, keys.source_ids, regex_check);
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
                                                        RegexCheck& regex_check) const {
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/false, &keys);
  return first_match(request, keys, tags, regex_check);
}

std::vector<ListMatch> NetworkFilterList::all_matches(const Request& request,
                                                      RegexCheck& regex_check) const {
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/false, &keys);
  std::vector<ListMatch> matches;
  all_matches(request, keys, regex_check, &matches);
  return matches;
}

std::optional<ListMatch> NetworkFilterList::first_match(const Request& request,
                                                        const SearchKeys& keys, const TagSet& tags,
                                                        RegexCheck& regex_check) const {
  std::optional<ListMatch> found;
  const std::span<const uint8_t> buffer = image_->data();
  const RequestMaskTest mask_test = RequestMaskTest::of(request);
  // The visit inlined into the search loops: a call per candidate costs as
  // much as the mask tests it makes.
  search(
      request, keys,
      regex_check, [&](const flat::NetworkFilter& table) __attribute__((always_inline)) {
        const NetworkFilterMask mask = mask_of(table);
        if (!rule_matches(table, mask, mask_test, tags, buffer, request, keys, regex_check)) {
          return false;
        }
        found = to_match(table, mask);
        return true;
      });
  return found;
}

void NetworkFilterList::all_matches(const Request& request, const SearchKeys& keys,
                                    RegexCheck& regex_check,
                                    std::vector<ListMatch>* matches) const {
  const std::span<const uint8_t> buffer = image_->data();
  const RequestMaskTest mask_test = RequestMaskTest::of(request);
  // Inlined as in first_match.
  search(
      request, keys,
      regex_check, [&](const flat::NetworkFilter& table) __attribute__((always_inline)) {
        const NetworkFilterMask mask = mask_of(table);
        // Tagged rules never take part.
        if (rule_matches(table, mask, mask_test, EMPTY_TAG_SET(), buffer, request, keys,
                         regex_check)) {
          matches->push_back(to_match(table, mask));
        }
        return false;
      });
}

}  // namespace veltrosia
