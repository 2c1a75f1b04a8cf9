// Sorted key maps of the engine image: a vector of keys in ascending
// (unsigned) order and, beside it, a vector of values of the same length, the
// value of each key at the key's position.
//
// Two forms are written: 32-bit `TokenKey`s with `NetworkFilter` tables (the
// token and domain indexes of a network rule list) and 64-bit `Hash`es with
// strings (the per-hostname hiding selectors and scriptlets). A
// `SortedMapView` reads unique 64-bit keys with `HostnameSpecificRules`.
//
// Views read the keys in place and never copy; they are valid while the
// buffer they point into lives, and may be used from any thread. A builder
// belongs to the thread that builds the image.
#ifndef VELTROSIA_IMAGE_CONTAINERS_SORTED_MAP_H_
#define VELTROSIA_IMAGE_CONTAINERS_SORTED_MAP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/internal_error.h"
#include "image/image_generated.h"

namespace veltrosia {

// An entry of the 64-bit form: a hostname or entity hash and a string
// already in the buffer.
struct HashStringEntry {
  using Key = uint64_t;
  using Value = flatbuffers::String;
  Key key;
  flatbuffers::Offset<Value> value;
};

// An entry of the 32-bit form: a token key and a `NetworkFilter` table
// already in the buffer. `filter_key` (the rule's badfilter key) is never
// written; the list builder uses it to drop cancelled rules before writing.
struct TokenFilterEntry {
  using Key = uint32_t;
  using Value = flat::NetworkFilter;
  Key key;
  uint64_t filter_key;
  flatbuffers::Offset<Value> value;
};

// Key and value pairs in the order their owner appended them, written as a
// key vector sorted stably by unsigned key with a parallel value vector.
template <typename Entry>
class SortedMultimapBuilder {
 public:
  using Key = typename Entry::Key;
  using Value = typename Entry::Value;
  struct Written {
    flatbuffers::Offset<flatbuffers::Vector<Key>> keys;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Value>>> values;
  };

  void push(const Entry& entry) { entries_.push_back(entry); }
  // The entries, in append order; the owner may remove entries before
  // writing.
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // Sorts stably by key, then creates the keys vector and then the values
  // vector. Consumes the entries; an empty builder writes two empty vectors.
  Written write(flatbuffers::FlatBufferBuilder& builder) &&;

 private:
  std::vector<Entry> entries_;
};

using HashStringMultimapBuilder = SortedMultimapBuilder<HashStringEntry>;
using TokenFilterMultimapBuilder = SortedMultimapBuilder<TokenFilterEntry>;

// The first position whose key is not less than `key`, found by the image
// format's lower-bound binary search (unsigned comparisons), or nullopt when
// no key equals `key`. On keys that do not ascend (a foreign image) the walk
// is the same and may miss entries, but never reads outside `keys`.
template <typename Key>
std::optional<size_t> find_first_key(std::span<const Key> keys, Key key) {
  const size_t n = keys.size();
  if (n == 0) return std::nullopt;
  size_t base = 0;
  size_t size = n;
  while (size > 1) {
    const size_t half = size / 2;
    const size_t mid = base + half;
    if (keys[mid] < key) base = mid;
    size -= half;
  }
  if (keys[base] < key) ++base;
  if (base < n && keys[base] == key) return base;
  return std::nullopt;
}

// The keys of a stored key vector as a run of numbers read in place; a run
// whose address is not a multiple of the key width is an internal error.
template <typename Key>
std::span<const Key> key_run(const flatbuffers::Vector<Key>& keys) {
  const Key* data = keys.data();
  check(reinterpret_cast<uintptr_t>(data) % sizeof(Key) == 0, "unaligned key vector");
  return {data, keys.size()};
}

template <typename Key, typename Value>
class SortedMultimapCursor;

// Reader of a sorted multimap. The lengths of the two vectors are not
// compared when the view is made; a value position beyond the values vector
// is an internal error when it is reached.
template <typename Key, typename Value>
class SortedMultimapView {
 public:
  using Values = flatbuffers::Vector<flatbuffers::Offset<Value>>;

  SortedMultimapView(const flatbuffers::Vector<Key>& keys, const Values& values)
      : keys_(key_run(keys)), values_(&values) {}

  // A cursor at the first entry with `key`, or nullopt when none has it.
  std::optional<SortedMultimapCursor<Key, Value>> find(Key key) const {
    const std::optional<size_t> position = find_first_key(keys_, key);
    if (!position) return std::nullopt;
    return SortedMultimapCursor<Key, Value>(*this, key, *position);
  }

  std::span<const Key> keys() const { return keys_; }
  size_t value_count() const { return values_->size(); }

  // The value at `position`; internal error when the values vector is
  // shorter.
  const Value* value_at(size_t position) const {
    check(position < values_->size(), "sorted map value position out of range");
    return values_->Get(static_cast<flatbuffers::uoffset_t>(position));
  }

 private:
  std::span<const Key> keys_;
  const Values* values_;
};

// A position in a `SortedMultimapView` that yields the values of one key in
// stored order.
template <typename Key, typename Value>
class SortedMultimapCursor {
 public:
  SortedMultimapCursor(const SortedMultimapView<Key, Value>& view, Key key, size_t position)
      : view_(view), key_(key), position_(position) {}

  // The value of the entry at the cursor while it still has the searched key
  // (the cursor then moves on), else nullptr on this and every later call.
  const Value* next() {
    const std::span<const Key> keys = view_.keys();
    if (position_ >= keys.size() || keys[position_] != key_) return nullptr;
    return view_.value_at(position_++);
  }

 private:
  SortedMultimapView<Key, Value> view_;
  Key key_;
  size_t position_;
};

using FilterMapView = SortedMultimapView<uint32_t, flat::NetworkFilter>;
using FilterMapCursor = SortedMultimapCursor<uint32_t, flat::NetworkFilter>;
using HashStringMultimapView = SortedMultimapView<uint64_t, flatbuffers::String>;
using HashStringMultimapCursor = SortedMultimapCursor<uint64_t, flatbuffers::String>;

// Reader of a sorted vector of unique 64-bit keys and its
// `HostnameSpecificRules` tables. If a foreign image repeats a key, the first
// of the run is used.
class SortedMapView {
 public:
  using Values = flatbuffers::Vector<flatbuffers::Offset<flat::HostnameSpecificRules>>;

  SortedMapView(const flatbuffers::Vector<uint64_t>& keys, const Values& values)
      : keys_(key_run(keys)), values_(&values) {}

  // The table of `key`, or nullptr. A found position beyond the values
  // vector is an internal error.
  const flat::HostnameSpecificRules* get(uint64_t key) const;

 private:
  std::span<const uint64_t> keys_;
  const Values* values_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_CONTAINERS_SORTED_MAP_H_
