// The network part of an engine: the rule lists of an image with what is
// kept to search them, the regular-expression cache, the enabled tags, and
// the two questions asked of them: the decision of one request
// (check_outcome.h) and the generic-hiding test of a page. The list search
// is in network_filter_list.h.
//
// Ownership and thread-safety: a `Blocker` holds one reference to the shared,
// immutable `EngineImage`, its enabled tags (fixed once the engine is handed
// out), the per-list `LazyListKeyFilters`, and the `RegexManager`, its only
// mutable state, behind a poisoning mutex. `evaluate` holds that lock for
// the whole check, and `generichide_applies` for its search, so these run
// one at a time on one engine; any number of threads may call them.
#ifndef VELTROSIA_NETWORK_BLOCKER_H_
#define VELTROSIA_NETWORK_BLOCKER_H_

#include <array>
#include <memory>

#include "base/poison_mutex.h"
#include "image/network_tables.h"
#include "image/unsafe_tools.h"
#include "network/check_outcome.h"
#include "network/list_key_filters.h"
#include "network/network_filter_list.h"
#include "network/tag_set.h"
#include "regex/regex_manager.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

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

  // The decision of `request`, with its redirect's data URL, which is made
  // after the regex lock is released.
  CheckOutcome evaluate(const Request& request, const ResourceStorage& resources) const;

  // The same decision without the data URL: the outcome names the
  // redirect's resource only (`CheckOutcome::redirect_resource`).
  CheckOutcome decide(const Request& request, const ResourceStorage& resources) const;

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
