// Sorted copies of text collections, for tests that compare sets of no fixed
// order.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_SORTED_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_SORTED_H_

#include <algorithm>
#include <string>
#include <vector>

namespace veltrosia::test_support {

// The texts copied and sorted, for comparing sets of no fixed order.
template <typename Texts>
std::vector<std::string> sorted(const Texts& texts) {
  std::vector<std::string> out(texts.begin(), texts.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_SORTED_H_
