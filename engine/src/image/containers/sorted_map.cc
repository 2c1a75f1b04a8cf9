#include "image/containers/sorted_map.h"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include "image/table_writer.h"

namespace veltrosia {

namespace {

// What the sort moves: a key and the value's offset, without the rest of an
// entry (a smaller record moves through memory faster).
template <typename Key>
struct KeyedOffset {
  Key key;
  flatbuffers::uoffset_t value;
};

// Sorts `items` by their unsigned `key`, stably (items with equal keys keep
// their order): a least-significant-digit radix sort over the key's bytes,
// each pass a stable counting sort. A pass whose byte is the same in every
// key is skipped, since it would not move anything.
template <typename Key>
void stable_sort_by_key(std::vector<KeyedOffset<Key>>& items) {
  static_assert(std::is_unsigned_v<Key>);
  using Item = KeyedOffset<Key>;
  static_assert(std::is_trivial_v<Item>);
  constexpr size_t kPasses = sizeof(Key);
  const size_t n = items.size();
  if (n < 2) return;

  // The digit counts do not depend on the order, so one sweep gives all.
  std::vector<std::array<size_t, 256>> positions(kPasses, std::array<size_t, 256>{});
  for (const Item& item : items) {
    for (size_t pass = 0; pass < kPasses; ++pass) {
      ++positions[pass][static_cast<uint8_t>(item.key >> (8 * pass))];
    }
  }

  // Left uninitialized: every pass writes all n items before reading them.
  const std::unique_ptr<Item[]> scratch(new Item[n]);
  Item* from = items.data();
  Item* to = scratch.get();
  for (size_t pass = 0; pass < kPasses; ++pass) {
    std::array<size_t, 256>& next = positions[pass];
    const unsigned shift = static_cast<unsigned>(8 * pass);
    if (next[static_cast<uint8_t>(from[0].key >> shift)] == n) continue;
    size_t start = 0;
    for (size_t& slot : next) start += std::exchange(slot, start);
    for (size_t i = 0; i < n; ++i) to[next[static_cast<uint8_t>(from[i].key >> shift)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace

template <typename Entry>
typename SortedMultimapBuilder<Entry>::Written SortedMultimapBuilder<Entry>::write(
    flatbuffers::FlatBufferBuilder& builder) && {
  std::vector<KeyedOffset<Key>> items;
  items.reserve(entries_.size());
  for (const Entry& entry : entries_) items.push_back({entry.key, entry.value.o});
  entries_ = {};
  // Stable: entries with equal keys keep their append order. Keys are
  // unsigned types, so the order is the unsigned one.
  stable_sort_by_key(items);
  std::vector<Key> keys;
  std::vector<flatbuffers::Offset<Value>> values;
  keys.reserve(items.size());
  values.reserve(items.size());
  for (const KeyedOffset<Key>& item : items) {
    keys.push_back(item.key);
    values.push_back(flatbuffers::Offset<Value>(item.value));
  }
  Written written;
  if constexpr (sizeof(Key) == 8) {
    written.keys = write_u64_vector(builder, keys);
  } else {
    written.keys = builder.CreateVector(keys);
  }
  written.values = builder.CreateVector(values);
  check_builder_size(builder);
  return written;
}

template class SortedMultimapBuilder<HashStringEntry>;
template class SortedMultimapBuilder<TokenFilterEntry>;

const flat::HostnameSpecificRules* SortedMapView::get(uint64_t key) const {
  const std::optional<size_t> position = find_first_key(keys_, key);
  if (!position) return nullptr;
  check(*position < values_->size(), "sorted map value position out of range");
  return values_->Get(static_cast<flatbuffers::uoffset_t>(*position));
}

}  // namespace veltrosia
