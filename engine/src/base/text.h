// Small byte-text helpers that several subsystems share: hexadecimal
// digits, replacing every occurrence of a text, and the key form that
// Abseil's heterogeneous lookups take.
//
// All functions are pure and safe to call from any thread.
#ifndef VELTROSIA_BASE_TEXT_H_
#define VELTROSIA_BASE_TEXT_H_

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <absl/strings/string_view.h>

namespace veltrosia {

// '0'-'9', 'a'-'f' and 'A'-'F'.
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// '0'-'9' and 'a'-'f' only.
constexpr bool is_lower_hex_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The value of a hexadecimal digit; requires is_hex_digit(c).
constexpr unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Replaces every occurrence of `from` (not empty) in `text`, left to right,
// by `to`. Returns false, leaving `text` unchanged, when the result would be
// longer than `max_size`. Requires text.size() <= max_size.
bool replace_all(std::string& text, std::string_view from, std::string_view to,
                 std::size_t max_size = std::numeric_limits<std::size_t>::max());

// The Debian build of Abseil has a string_view of its own, which the
// heterogeneous lookups of its maps and sets of std::string take.
inline absl::string_view absl_key(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_TEXT_H_
