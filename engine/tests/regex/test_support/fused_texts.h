// Pattern texts of many key-less rules, as one fused rule holds them, for
// the tests of rules compiled as several expression sets.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_FUSED_TEXTS_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_FUSED_TEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrosia::test_support {

// The pattern texts "/adsI[0-9]+x/" (or the wildcard "adsI*x^") for I in
// 0..n-1.
std::vector<std::string> numbered_texts(size_t n, bool complete);

// Views of `texts`, which must outlive them.
std::vector<std::string_view> views_of(const std::vector<std::string>& texts);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_FUSED_TEXTS_H_
