#include "flatbuffers/containers/sorted_map.h"

#include <algorithm>

#include "flatbuffers/writers.h"

namespace veltrosia {

template <typename Entry>
typename SortedMultimapBuilder<Entry>::Written SortedMultimapBuilder<Entry>::write(
    flatbuffers::FlatBufferBuilder& builder) && {
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  // Stable: entries with equal keys keep their append order. Keys are
  // unsigned types, so `<` is the unsigned comparison.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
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
