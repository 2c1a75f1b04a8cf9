// What a `Blocker` keeps of one network rule list to search it faster than
// reading its indexes alone: the two index maps read once, their key
// lookups (key_lookup.h), its rules' summaries (rule_summary.h) and the
// rules under token key 0 (always_nominated.h). A search with them finds
// exactly the rules a search without them finds.
//
// Ownership and thread-safety: made of an image the Blocker keeps alive, and
// valid while it lives. Immutable to their readers once made (each part made
// once, on first use, under a once-flag); safe for concurrent use.
#ifndef VELTROSIA_NETWORK_LIST_KEY_FILTERS_H_
#define VELTROSIA_NETWORK_LIST_KEY_FILTERS_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "image/network_tables.h"
#include "network/always_nominated.h"
#include "network/key_lookup.h"
#include "network/rule_summary.h"

namespace veltrosia {

// The search aids of one list (see above).
class ListKeyFilters {
 public:
  // REQUIRES: the list's four index vectors are present and its key
  // vectors aligned.
  explicit ListKeyFilters(const NetworkFilterListView& view)
      : empty(view.is_empty()),
        domains_map(view.opt_domains_map()),
        tokens_map(view.filter_map()),
        domains(domains_map.keys()),
        tokens(tokens_map.keys()),
        summaries{LazyRuleSummaries(domains_map), LazyRuleSummaries(tokens_map)} {}

  // The key-0 table, made on the first call: it holds the literals of the
  // rules' expressions, whose extraction opening an image should not wait
  // for. Null when the key-0 run cannot be read whole (the search then reads
  // it through the index).
  const AlwaysNominatedRules* always() const {
    std::call_once(always_made_, [this] { always_ = AlwaysNominatedRules::of(tokens_map); });
    return always_ ? &*always_ : nullptr;
  }

  struct Summaries {
    LazyRuleSummaries domains;
    LazyRuleSummaries tokens;
  };

  const bool empty;  // NetworkFilterListView::is_empty
  const FilterMapView domains_map;
  const FilterMapView tokens_map;
  const KeyLookup domains;
  const KeyLookup tokens;
  // The summaries of the rules of the two maps, by value position (see
  // rule_summary.h), each chunk made when a search first reaches it: a
  // first search reads the tables of the runs it searches, not every rule
  // table of the list.
  const Summaries summaries;

 private:
  mutable std::once_flag always_made_;
  mutable std::optional<AlwaysNominatedRules> always_;
};

// The `ListKeyFilters` of one list, made on the list's first search, so
// that opening an image does not wait for the lookups of lists that are not
// searched yet. Safe for concurrent use: the first callers wait while one
// makes it; later ones read it after one acquire load.
class LazyListKeyFilters {
 public:
  // The filters of `list`, which must be the same list at every call; null
  // when its indexes cannot be read for them (missing, or key vectors not
  // aligned: its search then fails as without filters).
  const ListKeyFilters* get(const flat::NetworkFilterList& list) const {
    if (made_.load(std::memory_order_acquire)) [[likely]] {
      return filters_.get();
    }
    return make(list);
  }

 private:
  const ListKeyFilters* make(const flat::NetworkFilterList& list) const;

  mutable std::once_flag once_;
  // Set, with release, once `filters_` holds its final value.
  mutable std::atomic<bool> made_ = false;
  mutable std::unique_ptr<const ListKeyFilters> filters_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_LIST_KEY_FILTERS_H_
