/*
 * Collects the slots, from first to last, where a table stores a field.
 */
#include "test_support/table_slots.h"

namespace veltrosia::test_support {

std::vector<flatbuffers::voffset_t> present_slots(const flatbuffers::Table& table,
                                                  flatbuffers::voffset_t first,
                                                  flatbuffers::voffset_t last) {
  std::vector<flatbuffers::voffset_t> slots;
  // Each vtable entry is a 2-byte voffset, so slots advance by two; an entry of 0 means the field
  // is absent.
  for (flatbuffers::voffset_t slot = first; slot <= last; slot += 2) {
    if (table.GetOptionalFieldOffset(slot) != 0) slots.push_back(slot);
  }
  return slots;
}

}  // namespace veltrosia::test_support
