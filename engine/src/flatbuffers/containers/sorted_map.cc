#include "flatbuffers/containers/sorted_map.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "flatbuffers/writers.h"

namespace veltrosia {

namespace {

// Sorts `entries` by their unsigned `key`, stably (entries with equal keys
// keep their order): a least-significant-digit radix sort over the key's
// bytes, each pass a stable counting sort. A pass whose byte is the same in
// every key is skipped, since it would not move anything.
template <typename Entry>
void stable_sort_by_key(std::vector<Entry>& entries) {
  using Key = typename Entry::Key;
  static_assert(std::is_unsigned_v<Key>);
  constexpr size_t kPasses = sizeof(Key);
  const size_t n = entries.size();
  if (n < 2) return;

  // The digit counts do not depend on the order, so one sweep gives all.
  std::vector<std::array<size_t, 256>> positions(kPasses, std::array<size_t, 256>{});
  for (const Entry& entry : entries) {
    for (size_t pass = 0; pass < kPasses; ++pass) {
      ++positions[pass][static_cast<uint8_t>(entry.key >> (8 * pass))];
    }
  }

  std::vector<Entry> scratch(n);
  Entry* from = entries.data();
  Entry* to = scratch.data();
  for (size_t pass = 0; pass < kPasses; ++pass) {
    std::array<size_t, 256>& next = positions[pass];
    const unsigned shift = static_cast<unsigned>(8 * pass);
    if (next[static_cast<uint8_t>(from[0].key >> shift)] == n) continue;
    size_t start = 0;
    for (size_t& slot : next) start += std::exchange(slot, start);
    for (size_t i = 0; i < n; ++i) to[next[static_cast<uint8_t>(from[i].key >> shift)]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + n, entries.data());
}

}  // namespace

template <typename Entry>
typename SortedMultimapBuilder<Entry>::Written SortedMultimapBuilder<Entry>::write(
    flatbuffers::FlatBufferBuilder& builder) && {
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  // Stable: entries with equal keys keep their append order. Keys are
  // unsigned types, so the order is the unsigned one.
  stable_sort_by_key(entries);
  std::vector<Key> keys;
  std::vector<flatbuffers::Offset<Value>> values;
  keys.reserve(entries.size());
  values.reserve(entries.size());
  for (const Entry& entry : entries) {
    keys.push_back(entry.key);
    values.push_back(entry.value);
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
