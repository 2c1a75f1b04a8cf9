// Open-addressing text indexes of the engine image.
//
// A stored index is a vector of n strings, one per slot: the key of the slot,
// or the empty string for a vacant slot. A key starts at slot
// fx_hash(key) & (n - 1) and walks the triangular probe sequence: the k-th
// step moves on by k slots (offsets 0, 1, 3, 6, 10, ... from the start). The
// builder keeps n a power of two, from 4, with at least half of the slots
// vacant. FxHash placement is part of the format.
//
// `HashIndexBuilder` belongs to the thread that builds an image. The views
// only read the immutable buffer and may be used from any thread.
#ifndef VELTROSIA_IMAGE_CONTAINERS_HASH_INDEX_H_
#define VELTROSIA_IMAGE_CONTAINERS_HASH_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashes.h"
#include "image/image_generated.h"

namespace veltrosia {

// Where a probe walk ended.
struct ProbeResult {
  enum class Outcome : uint8_t {
    found,     // `slot` holds the key
    vacant,    // `slot` is the first vacant slot of the walk: the key is absent
    exhausted  // n steps met neither (only on a foreign index): absent
  };
  Outcome outcome;
  size_t slot;
};

// Walks the probe sequence of `key` over `slot_count` slots, reading the key
// of slot i as `key_at(i)` (a string_view; empty means vacant). The walk
// takes at most `slot_count` steps, which visits every slot of a power-of-two
// index, so it ends on any index; every slot it reads is below `slot_count`.
// REQUIRES: slot_count > 0.
template <typename KeyAt>
ProbeResult probe(size_t slot_count, std::string_view key, KeyAt key_at) {
  const size_t mask = slot_count - 1;
  size_t slot = static_cast<size_t>(fx_hash(key)) & mask;
  for (size_t step = 1; step <= slot_count; ++step) {
    const std::string_view stored = key_at(slot);
    if (stored.empty()) return {ProbeResult::Outcome::vacant, slot};
    if (stored.size() == key.size() && stored == key) return {ProbeResult::Outcome::found, slot};
    slot = (slot + step) & mask;
  }
  return {ProbeResult::Outcome::exhausted, 0};
}

// An index of texts being built: a set, or a map from a text to a list of
// texts (the map form keeps one list per slot).
class HashIndexBuilder {
 public:
  static HashIndexBuilder new_set();
  static HashIndexBuilder new_map();

  // Adds `key` unless it is present. REQUIRES: key is not empty.
  void insert(std::string key);

  // The list of `key`'s slot, inserting the key with `default_value` when it
  // is absent. The reference is valid until the next insertion.
  // REQUIRES: map form; key is not empty.
  std::vector<std::string>& get_or_insert(std::string key, std::vector<std::string> default_value);

  bool is_map() const { return is_map_; }
  size_t size() const { return size_; }
  size_t slot_count() const { return keys_.size(); }
  // Per slot: the key, or the empty text for a vacant slot.
  const std::vector<std::string>& keys() const { return keys_; }
  // Map form, per slot: the list of texts (empty for a vacant slot).
  const std::vector<std::vector<std::string>>& values() const { return values_; }

  // The slots, consumed by the writers.
  std::vector<std::string> take_keys() && { return std::move(keys_); }
  std::vector<std::vector<std::string>> take_values() && { return std::move(values_); }

 private:
  explicit HashIndexBuilder(bool is_map);

  // Stores `key` (and `value`, map form) in the vacant `slot`, then grows the
  // table if it is more than half full. Returns the key's slot afterwards.
  size_t store(size_t slot, std::string key, std::vector<std::string> value);
  // Doubles the slot count, moving the keys in old slot order to the first
  // vacant slot of their walk in the new table.
  size_t grow(size_t tracked_slot);
  ProbeResult find(std::string_view key) const;

  bool is_map_;
  std::vector<std::string> keys_;
  std::vector<std::vector<std::string>> values_;  // empty in the set form
  size_t size_ = 0;
};

// Reader of a stored index as a set of texts.
class HashIndexView {
 public:
  explicit HashIndexView(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>& keys)
      : keys_(&keys) {}

  // An index without slots is an internal error; the empty text is never
  // found.
  bool contains(std::string_view key) const;

 private:
  const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* keys_;
};

// The text of slot `i` of a stored key vector. REQUIRES: i < keys.size().
inline std::string_view stored_key(
    const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>& keys, size_t i) {
  const flatbuffers::String* key = keys.Get(static_cast<flatbuffers::uoffset_t>(i));
  return {key->c_str(), key->size()};
}

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_CONTAINERS_HASH_INDEX_H_
