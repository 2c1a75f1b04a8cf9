// Strict standard Base64 (RFC 4648, section 4 alphabet, "=" padding).
//
// The decoder accepts only the canonical form: length a multiple of four,
// padding only at the end and only after two or three symbols of the last
// group, zero bits in the unused low bits of the last symbol, and nothing
// else (no white space, no line breaks, no URL-safe symbols). The encoder
// writes that form. Both are pure and thread-safe.
#ifndef VELTROSIA_BASE_BASE64_H_
#define VELTROSIA_BASE_BASE64_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrosia {

// Length of the Base64 text of `byte_count` bytes.
constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

// Appends the Base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::string_view bytes);

// The Base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);

// The bytes of the canonical Base64 text `text`, or nullopt when `text` is
// not canonical Base64. The empty text decodes to no bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_BASE64_H_
