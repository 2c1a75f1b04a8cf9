/*
 * Builds test host names by repeating text. name_of_length pads "example.com" with "a." labels,
 * and adds a leading "b" when the padding is odd.
 */
#include "test_support/long_hosts.h"

namespace veltrosia::test_support {

std::string repeated(std::string_view text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out.append(text);
  return out;
}

std::string name_of_length(size_t bytes) {
  constexpr std::string_view kBase = "example.com";
  // For 14 bytes, 3 spare bytes give one "a." label plus "b", so the name is "ba.example.com".
  const size_t labels = (bytes - kBase.size()) / 2;
  const std::string extra = (bytes - kBase.size()) % 2 == 1 ? "b" : "";
  return extra + repeated("a.", labels) + std::string(kBase);
}

}  // namespace veltrosia::test_support
