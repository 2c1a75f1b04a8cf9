// Which fields a written table holds, for the tests of the table writers.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_TABLE_SLOTS_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_TABLE_SLOTS_H_

#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace veltrosia::test_support {

// The slots `table` holds fields in, among `first` to `last`.
std::vector<flatbuffers::voffset_t> present_slots(const flatbuffers::Table& table,
                                                  flatbuffers::voffset_t first,
                                                  flatbuffers::voffset_t last);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_TABLE_SLOTS_H_
