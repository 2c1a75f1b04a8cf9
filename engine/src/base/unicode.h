// Text helpers shared by every subsystem: the Unicode White_Space set,
// UTF-8 decoding, and IDNA to-ASCII conversion of hostnames.
//
// All functions are pure and safe to call from any thread; the IDNA converter
// is one process-wide ICU instance created on first use under a one-time guard.
#ifndef VELTROSIA_BASE_UNICODE_H_
#define VELTROSIA_BASE_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace veltrosia {

// True for the 25 code points of Unicode White_Space: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
constexpr bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// One decoded UTF-8 character: its code point and byte length. Malformed
// input decodes as U+FFFD of length 1, so a scan always advances.
struct Utf8Char {
  char32_t code_point;
  size_t length;
};

// Decodes the character that starts at `text[pos]`. REQUIRES: pos < size.
Utf8Char decode_utf8(std::string_view text, size_t pos);

// Decodes the character that ends just before `text[end]`. REQUIRES: end > 0.
Utf8Char decode_utf8_before(std::string_view text, size_t end);

// Appends code point `c` (at most U+10FFFF) as one to four UTF-8 bytes. A
// surrogate is written as its three bytes, as modified UTF-8 needs; callers
// that must write well-formed UTF-8 pass only scalar values.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, no
// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True when byte `pos` of `text` starts a character (or is the end).
inline bool is_char_boundary(std::string_view text, size_t pos) {
  return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// True when `text` holds a White_Space character.
bool contains_white_space(std::string_view text);

// True for the characters of url and pattern tokens: ASCII letters and
// digits, and from U+00AA on every Alphabetic character, and from U+00B2 on
// every character of general category Nd, Nl or No.
bool is_token_char(char32_t c);

// ASCII 'A' to 'Z' lower-cased; every other byte as it is.
// Whether every byte of `text` is below 0x80; eight bytes at a time.
inline bool is_ascii(std::string_view text) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof(word));
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }

// The longest name with a non-ASCII byte that `idna_to_ascii` converts, in
// bytes; a longer one has no ASCII form here. ICU's conversion takes time
// quadratic in the number of labels of such a name (it moves the rest of the
// name for each label it rewrites). A real domain name has at most 253
// characters in its ASCII form, and in Unicode at most four bytes for each
// unless it holds characters that IDNA drops or composes.
inline constexpr size_t kMaxIdnaNameBytes = 1024;

// UTS #46 to-ASCII of a domain name, non-transitional, with the bidi and
// CONTEXTJ checks and without the STD3 and DNS-length checks (the URL
// Standard's non-strict domain-to-ASCII). Lower-cases ASCII letters; a name of
// only 'a'..'z' and '.' comes back unchanged; the empty name gives the empty
// name. Returns nullopt when the name has no ASCII form, or holds a non-ASCII
// byte and is longer than kMaxIdnaNameBytes.
std::optional<std::string> idna_to_ascii(std::string_view name);

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_UNICODE_H_
