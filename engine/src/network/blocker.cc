/*
 * Implements the Blocker, which wraps a shared engine image and runs every request check and every
 * generic-hiding search under the poisoning mutex of its regex manager. `evaluate` calls `decide`,
 * which takes the lock, registers the request's urls with the regex check for the length of the
 * check, computes the search keys and hands the list views to `decide_check`. The redirect's data
 * URL is built only after `decide` returns and the lock is released. List views are built on
 * demand, each one reusing its list's lazily made key filters.
 */
#include "network/blocker.h"

#include <utility>

#include "base/internal_error.h"

namespace veltrosia {

namespace {

// One request check of a regex manager: its url texts are registered from
// construction to destruction, on every way out of the check.
class RegexCheckScope {
 public:
  // Both the url and its lowercase form are registered. Because the destructor ends the check,
  // `end` also runs when the search leaves by an exception.
  RegexCheckScope(RegexCheck& check, const Request& request) : check_(check) {
    check_.begin(request.url(), request.url_lowercase());
  }
  ~RegexCheckScope() { check_.end(); }
  // Copying is deleted so that each `begin` is matched by exactly one `end`.
  RegexCheckScope(const RegexCheckScope&) = delete;
  RegexCheckScope& operator=(const RegexCheckScope&) = delete;

 private:
  RegexCheck& check_;
};

}  // namespace

Blocker::Blocker(std::shared_ptr<const EngineImage> image, MonotonicClock clock)
    : image_(std::move(image)),
      key_filters_(std::make_unique<std::array<LazyListKeyFilters, kNetworkListCount>>()),
      regex_manager_(std::make_unique<PoisonMutex<RegexManager>>(clock)) {
  // This tests the member: `image` has already been moved into `image_`.
  check(image_ != nullptr, "blocker without an image");
}

Blocker Blocker::from_image(std::shared_ptr<const EngineImage> image, MonotonicClock clock) {
  return Blocker(std::move(image), clock);
}

Blocker::RegexGuard Blocker::lock_regex_manager() const {
  RegexGuard guard = regex_manager_->lock();
  // The timed clean-up runs on every lock, before the caller searches anything.
  guard->on_lock();
  return guard;
}

NetworkFilterList Blocker::network_list(NetworkListId id) const {
  const size_t index = static_cast<size_t>(id);
  // `network_list_at` rejects an index beyond the image's vector as an internal error.
  const flat::NetworkFilterList& list = network_list_at(image_->root(), index);
  // An index at or above kNetworkListCount gets no key filters. Otherwise the list's filters are
  // built on its first search and reused after that.
  const ListKeyFilters* filters =
      index < kNetworkListCount ? (*key_filters_)[index].get(list) : nullptr;
  return NetworkFilterList(*image_, list, filters);
}

bool Blocker::generichide_applies(const Request& page) const {
  // The guard lives until the return, so the whole search runs under the lock.
  const RegexGuard regex_manager = lock_regex_manager();
  return network_list(NetworkListId::generichide)
      .first_match(page, EMPTY_TAG_SET(), regex_manager->check())
      .has_value();
}

CheckOutcome Blocker::evaluate(const Request& request, const ResourceStorage& resources) const {
  // `decide` has already released the regex lock by the time this returns.
  CheckOutcome outcome = decide(request, resources);
  // A resource may be tens of megabytes: it is encoded outside the lock.
  if (outcome.redirect_resource != nullptr)
    outcome.redirect = ResourceStorage::redirect_data_url_of(*outcome.redirect_resource);
  return outcome;
}

CheckOutcome Blocker::decide(const Request& request, const ResourceStorage& resources) const {
  RegexGuard guard = lock_regex_manager();
  // An unsupported request gets an empty outcome, but only after the lock is taken, so the
  // clean-up still runs.
  if (!request.supported) return CheckOutcome();
  RegexCheck& regex_check = guard->check();
  // This is declared before the keys and the decision, so the check ends only after `decide_check`
  // returns.
  const RegexCheckScope check_scope(regex_check, request);
  SearchKeys keys;
  SearchKeys::of(*image_, request, /*unique=*/true, &keys);
  // `CheckLists` refers to the function; it must outlive the decision.
  const auto list_of = [this](NetworkListId id) { return network_list(id); };
  const CheckLists lists{list_of, enabled_tags_};
  return decide_check(lists, request, keys, resources, regex_check);
}

}  // namespace veltrosia
