/*
 * Builds numbered pattern texts for the fused-rule tests, in complete-regex or wildcard form, plus
 * string views over them.
 */
#include "test_support/fused_texts.h"

namespace veltrosia::test_support {

std::vector<std::string> numbered_texts(size_t n, bool complete) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    // For i = 3 this gives "/ads3[0-9]+x/" when complete and "ads3*x^" otherwise.
    texts.push_back(complete ? "/ads" + number + "[0-9]+x/" : "ads" + number + "*x^");
  }
  return texts;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace veltrosia::test_support
