// The network part of an engine: the list searches over the image and the
// decision of one request (blocking rule, important, exception, redirect by
// priority, removeparam rewrite), and the generic-hiding test of a page.
// The choice among redirect matches is in redirect_selection.h, the
// removeparam rewrite in query_param_removal.h.
//
// Ownership and thread-safety: a `Blocker` holds one reference to the shared,
// immutable `EngineImage`, its enabled tags (fixed once the engine is handed
// out) and the `RegexManager`, its only mutable state, behind a poisoning
// mutex. `evaluate` holds that lock for the whole check, and
// `generichide_applies` for its search, so these run one at a time on one
// engine; any number of threads may call them.
#ifndef VELTROSIA_NETWORK_BLOCKER_H_
#define VELTROSIA_NETWORK_BLOCKER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "base/poison_mutex.h"
#include "base/text.h"
#include "image/image_generated.h"
#include "image/network_tables.h"
#include "image/unsafe_tools.h"
#include "network/always_nominated.h"
#include "network/fb_network_builder.h"
#include "network/key_lookup.h"
#include "network/network_matchers.h"
#include "network/regex_manager.h"
#include "network/rule_summary.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

// A set of enabled tag names.
class TagSet {
 public:
  void insert(std::string tag) { tags_.insert(std::move(tag)); }
  bool contains(std::string_view tag) const { return tags_.contains(absl_key(tag)); }
  bool empty() const { return tags_.empty(); }

 private:
  absl::flat_hash_set<std::string> tags_;
};

// The one process-wide tag set that never holds a tag (made on first use).
const TagSet& EMPTY_TAG_SET();

// Where a matched rule came from; known only for images with debug data.
struct MatchedFilter {
  std::optional<std::string> raw_line;
  bool has_position = false;
  int32_t source_index = -1;
  int32_t line_number = -1;

  // None unless the image has debug data.
  static std::optional<MatchedFilter> from_table(const EngineImage& image,
                                                 const flat::NetworkFilter& table);
};

// One rule of a list that matched a request.
struct ListMatch {
  std::optional<std::string> modifier_option;
  std::optional<MatchedFilter> filter;
  NetworkFilterMask mask;
};

// The decision of one request.
struct CheckOutcome {
  std::optional<std::string> redirect;
  std::optional<std::string> rewritten_url;
  std::optional<MatchedFilter> filter;
  std::optional<MatchedFilter> exception;
  bool important = false;
};

// What the Blocker keeps of one list to search it: its two indexes read
// once, their key lookups, its rules' summaries, and its rules under token
// key 0. Immutable to its readers (the key-0 table is made once, on first
// use); safe for concurrent use.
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
        summaries{summaries_of(domains_map), summaries_of(tokens_map)} {}

  // The key-0 table, made on the first call: it holds the literals of the
  // rules' expressions, whose extraction opening an image should not wait
  // for. Null when the key-0 run cannot be read whole (the search then reads
  // it through the index).
  const AlwaysNominatedRules* always() const {
    std::call_once(always_made_, [this] { always_ = AlwaysNominatedRules::of(tokens_map); });
    return always_ ? &*always_ : nullptr;
  }

  struct Summaries {
    std::vector<RuleSummary> domains;
    std::vector<RuleSummary> tokens;
  };

  const bool empty;  // NetworkFilterListView::is_empty
  const FilterMapView domains_map;
  const FilterMapView tokens_map;
  const KeyLookup domains;
  const KeyLookup tokens;
  // The summaries of the rules of the two maps, by value position (see
  // rule_summary.h). They read every rule table of the list, so they are
  // made with the rest, on the list's first search (`LazyListKeyFilters`),
  // not when an image is opened.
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

// The index keys one request looks up, each at most once per phase: the
// token keys of the source hashes (domain phase, absent without source
// hashes) and of the url tokens (token phase), in request order with later
// repeats dropped. Searching with them finds the same first match as
// searching with every repeat, and the same set of matches, each once.
struct SearchKeys {
  absl::InlinedVector<TokenKey, 16> domains;
  std::array<TokenKey, TokenList::kCapacity> tokens;
  size_t token_count = 0;
  // The image's domain ids of the request's source hashes.
  SourceDomainIds source_ids;
  // What the rule summaries test of the request.
  RequestSummary summary;

  // `unique`: drop repeated keys (see above); else keep one key per hash.
  // `image` is the image of the lists searched.
  static void of(const EngineImage& image, const Request& request, bool unique, SearchKeys* keys);
  std::span<const TokenKey> token_keys() const { return {tokens.data(), token_count}; }
};

// One network rule list of an image with its two indexes, read in place.
// Valid while the image lives (and `filters`, when given, while its Blocker
// lives).
class NetworkFilterList {
 public:
  NetworkFilterList(const EngineImage& image, const flat::NetworkFilterList& table,
                    const ListKeyFilters* filters = nullptr)
      : image_(&image), list_(table), filters_(filters) {}

  bool is_empty() const { return list_.is_empty(); }
  const NetworkFilterListView& view() const { return list_; }

  // The first rule, in search order, that matches and whose tag (if any) is
  // in `tags`.
  std::optional<ListMatch> first_match(const Request& request, const TagSet& tags,
                                       RegexManager& regex_manager) const;
  // Every matching untagged rule, once per nomination, in search order.
  std::vector<ListMatch> all_matches(const Request& request, RegexManager& regex_manager) const;

  // The same searches with the request's keys made beforehand.
  std::optional<ListMatch> first_match(const Request& request, const SearchKeys& keys,
                                       const TagSet& tags, RegexManager& regex_manager) const;
  void all_matches(const Request& request, const SearchKeys& keys, RegexManager& regex_manager,
                   std::vector<ListMatch>* matches) const;

 private:
  // Nominates candidate tables (domain phase, then token phase with the
  // final 0 token) until `visit` returns true; returns whether it did.
  // With `filters`, the rules that cannot match the request by their
  // summaries or the key-0 table are left out (the full test would refuse
  // them).
  template <typename Visit>
  bool search(const Request& request, const SearchKeys& keys, RegexManager& regex_manager,
              Visit visit) const;
  // Whether the candidate `table`, whose mask is `mask`, applies to the
  // request (its tag aside). `mask_test` is the request's, `buffer` the
  // image's.
  bool rule_matches(const flat::NetworkFilter& table, NetworkFilterMask mask,
                    const RequestMaskTest& mask_test, std::span<const uint8_t> buffer,
                    const Request& request, const SearchKeys& keys,
                    RegexManager& regex_manager) const;
  ListMatch to_match(const flat::NetworkFilter& table, NetworkFilterMask mask) const;

  const EngineImage* image_;
  NetworkFilterListView list_;
  const ListKeyFilters* filters_;  // null: every key is binary searched
};

class Blocker {
 public:
  using RegexGuard = PoisonMutex<RegexManager>::Guard;

  static Blocker from_image(std::shared_ptr<const EngineImage> image,
                            MonotonicClock clock = steady_now);

  // Locks the regex cache (internal error when poisoned) and runs its timed
  // clean-up.
  RegexGuard lock_regex_manager() const;

  // The list at position `id` of the image's `network_rules`; an id beyond
  // the vector is an internal error.
  NetworkFilterList network_list(NetworkListId id) const;

  CheckOutcome evaluate(const Request& request, const ResourceStorage& resources) const;

  // Whether a rule of the generic-hiding list matches `page`, the document
  // request of a page (its url as both url and source): then the page gets
  // none of the generic cosmetic selectors. Tags play no part. Holds the
  // regex lock for the search only; a poisoned lock is an internal error.
  bool generichide_applies(const Request& page) const;

  void set_enabled_tags(TagSet tags) { enabled_tags_ = std::move(tags); }
  const TagSet& enabled_tags() const { return enabled_tags_; }
  const EngineImage& image() const { return *image_; }
  bool is_poisoned() const { return regex_manager_->is_poisoned(); }

 private:
  Blocker(std::shared_ptr<const EngineImage> image, MonotonicClock clock);

  std::optional<std::string> select_redirect(const Request& request, const SearchKeys& keys,
                                             const ResourceStorage& resources,
                                             RegexManager& regex_manager) const;
  std::optional<std::string> rewrite_url(const Request& request, const SearchKeys& keys,
                                         RegexManager& regex_manager) const;

  TagSet enabled_tags_;
  std::shared_ptr<const EngineImage> image_;
  // Per list id, made on the list's first search. Boxed, like the mutex,
  // because they never move.
  std::unique_ptr<std::array<LazyListKeyFilters, kNetworkListCount>> key_filters_;
  // Boxed so that the Blocker can move; the mutex itself never does.
  std::unique_ptr<PoisonMutex<RegexManager>> regex_manager_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_BLOCKER_H_
