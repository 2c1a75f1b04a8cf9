#include "network/list_key_filters.h"

#include <cstdint>

namespace veltrosia {

namespace {

// Whether a key vector is present and aligned, so that reading it for a
// filter cannot fail (a list without this is searched unfiltered and fails
// there as before).
bool aligned_keys(const flatbuffers::Vector<uint32_t>* keys) {
  return keys != nullptr && reinterpret_cast<uintptr_t>(keys->data()) % sizeof(uint32_t) == 0;
}

}  // namespace

const ListKeyFilters* LazyListKeyFilters::make(const flat::NetworkFilterList& list) const {
  std::call_once(once_, [&] {
    if (aligned_keys(list.opt_domains_map_index()) && aligned_keys(list.filter_map_index()) &&
        list.filter_map_values() != nullptr && list.opt_domains_map_values() != nullptr) {
      filters_ = std::make_unique<const ListKeyFilters>(NetworkFilterListView(list));
    }
    made_.store(true, std::memory_order_release);
  });
  return filters_.get();
}

}  // namespace veltrosia
