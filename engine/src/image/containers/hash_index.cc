/*
 * Builds and queries an open-addressed hash index of string keys, either a set or a map whose
 * string-vector values lie in a vector parallel to the keys. The builder starts with 4 slots and
 * marks a vacant slot with an empty string, which is why empty keys are refused. After each store,
 * more than half the slots taken doubles the table and re-places every key. HashIndexView runs the
 * same probe over the stored keys to answer membership.
 */
#include "image/containers/hash_index.h"

#include <utility>

#include "base/internal_error.h"

namespace veltrosia {

namespace {

constexpr size_t kInitialSlots = 4;

}  // namespace

HashIndexBuilder::HashIndexBuilder(bool is_map) : is_map_(is_map), keys_(kInitialSlots) {
  if (is_map_) values_.resize(kInitialSlots);
}

HashIndexBuilder HashIndexBuilder::new_set() { return HashIndexBuilder(false); }

HashIndexBuilder HashIndexBuilder::new_map() { return HashIndexBuilder(true); }

ProbeResult HashIndexBuilder::find(std::string_view key) const {
  const ProbeResult result =
      probe(keys_.size(), key, [this](size_t slot) { return std::string_view(keys_[slot]); });
  // At most half of the slots are taken, so a walk always meets a vacant one.
  check(result.outcome != ProbeResult::Outcome::exhausted, "hash index without vacant slot");
  return result;
}

void HashIndexBuilder::insert(std::string key) {
  check(!key.empty(), "empty hash index key");
  const ProbeResult result = find(key);
  if (result.outcome == ProbeResult::Outcome::found) return;
  store(result.slot, std::move(key), {});
}

std::vector<std::string>& HashIndexBuilder::get_or_insert(std::string key,
                                                          std::vector<std::string> default_value) {
  check(is_map_, "get_or_insert on a hash index set");
  check(!key.empty(), "empty hash index key");
  const ProbeResult result = find(key);
  // The returned reference points into values_, so a later insert that grows the table leaves it
  // dangling.
  if (result.outcome == ProbeResult::Outcome::found) return values_[result.slot];
  // The slot store returns can differ from result.slot when the table grew, so the reference is
  // taken only after growth.
  return values_[store(result.slot, std::move(key), std::move(default_value))];
}

size_t HashIndexBuilder::store(size_t slot, std::string key, std::vector<std::string> value) {
  keys_[slot] = std::move(key);
  if (is_map_) values_[slot] = std::move(value);
  ++size_;
  // Example: with 4 slots, the second store gives 4 < 4, false, and no growth; the third gives 4 <
  // 6 and the table grows to 8 slots.
  if (keys_.size() < 2 * size_) return grow(slot);
  return slot;
}

// Returns the new slot of the key that was stored at tracked_slot, so that its caller can still
// reach the value it just stored.
size_t HashIndexBuilder::grow(size_t tracked_slot) {
  const size_t new_count = 2 * keys_.size();
  std::vector<std::string> old_keys = std::exchange(keys_, std::vector<std::string>(new_count));
  std::vector<std::vector<std::string>> old_values;
  if (is_map_)
    old_values = std::exchange(values_, std::vector<std::vector<std::string>>(new_count));
  size_t tracked_new_slot = 0;
  // Keys are re-probed against the doubled slot count, because the slot a key takes depends on the
  // number of slots.
  for (size_t old_slot = 0; old_slot < old_keys.size(); ++old_slot) {
    if (old_keys[old_slot].empty()) continue;
    // Keys are unique, so only vacancy matters: the walk ends at the first
    // vacant slot.
    const ProbeResult result = find(old_keys[old_slot]);
    check(result.outcome == ProbeResult::Outcome::vacant, "duplicate hash index key");
    keys_[result.slot] = std::move(old_keys[old_slot]);
    if (is_map_) values_[result.slot] = std::move(old_values[old_slot]);
    if (old_slot == tracked_slot) tracked_new_slot = result.slot;
  }
  return tracked_new_slot;
}

bool HashIndexView::contains(std::string_view key) const {
  // A view with zero slots gives the probe nothing to walk, so it is an internal error.
  check(keys_->size() != 0, "hash index without slots");
  const ProbeResult result =
      probe(keys_->size(), key, [this](size_t slot) { return stored_key(*keys_, slot); });
  return result.outcome == ProbeResult::Outcome::found;
}

}  // namespace veltrosia
