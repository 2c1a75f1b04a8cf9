// Host names of chosen lengths and label counts, for the tests of hosts
// around and beyond the length of a domain name.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_LONG_HOSTS_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_LONG_HOSTS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrosia::test_support {

// `text` written `count` times in a row.
std::string repeated(std::string_view text, size_t count);

// A name of exactly `bytes` bytes that ends with "example.com": "a." labels
// in front of it, the first one "ba." when the length is even.
// REQUIRES: bytes >= 11.
std::string name_of_length(size_t bytes);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_LONG_HOSTS_H_
