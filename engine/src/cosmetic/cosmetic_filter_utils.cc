#include "cosmetic/cosmetic_filter_utils.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "base/internal_error.h"
#include "base/text.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

// The selector patterns of the class and id keys are defined with Unicode
// `\w` (Alphabetic, marks, decimal digits, connector punctuation and
// Join_Control) and a dot that takes any character but a line feed. They are
// matched here by hand-written scanners over ICU's properties; each scanner
// follows the leftmost-first, greedy path of the pattern it stands for.
// Malformed UTF-8 bytes are taken one at a time as U+FFFD.

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  constexpr uint32_t kWordCategories = U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kWordCategories) != 0 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_JOIN_CONTROL);
}

bool starts_key(std::string_view selector) {
  return !selector.empty() && (selector[0] == '.' || selector[0] == '#');
}

// Length of "^[#.][\w\\-]+" matched at the start of `selector`; 0 when it
// does not match.
size_t plain_key_length(std::string_view selector) {
  if (!starts_key(selector)) return 0;
  size_t pos = 1;
  while (pos < selector.size()) {
    const char b = selector[pos];
    if (b == '\\' || b == '-') {
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(selector, pos);
    if (!is_word_char(c.code_point)) break;
    pos += c.length;
  }
  return pos > 1 ? pos : 0;
}

// The kinds of CSS escape that start at a backslash.
struct Escape {
  enum Kind { none, hex, single } kind = none;
  size_t length = 0;  // bytes, the backslash included
};

// The escape "\\([0-9A-Fa-f]+ |.)" at `text[pos]`, which is a backslash. The
// hexadecimal form comes first: a maximal run of digits followed by a space.
Escape escape_at(std::string_view text, size_t pos) {
  size_t end = pos + 1;
  while (end < text.size() && is_hex_digit(text[end])) ++end;
  if (end > pos + 1 && end < text.size() && text[end] == ' ') return {Escape::hex, end + 1 - pos};
  if (pos + 1 < text.size() && text[pos + 1] != '\n') {
    return {Escape::single, 1 + decode_utf8(text, pos + 1).length};
  }
  return {};
}

// Length of "^[#.](?:\\[0-9A-Fa-f]+ |\\.|\w|-)+" matched at the start of
// `selector`; 0 when it does not match.
size_t escaped_key_length(std::string_view selector) {
  if (!starts_key(selector)) return 0;
  size_t pos = 1;
  while (pos < selector.size()) {
    const char b = selector[pos];
    if (b == '\\') {
      const Escape escape = escape_at(selector, pos);
      if (escape.kind == Escape::none) break;
      pos += escape.length;
    } else if (b == '-') {
      ++pos;
    } else {
      const Utf8Char c = decode_utf8(selector, pos);
      if (!is_word_char(c.code_point)) break;
      pos += c.length;
    }
  }
  return pos > 1 ? pos : 0;
}

// Appends the character of the hexadecimal digits `digits`; false when the
// value does not fit in 32 bits or is not a Unicode scalar value.
bool append_hex_escape(std::string& out, std::string_view digits) {
  uint64_t value = 0;
  for (char d : digits) {
    value = (value << 4) | hex_value(d);
    if (value > UINT32_MAX) return false;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  append_utf8(out, static_cast<char32_t>(value));
  return true;
}

// `name` with every escape replaced by what it stands for.
std::optional<std::string> unescape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t backslash = name.find('\\', pos);
    if (backslash == std::string_view::npos) break;
    out.append(name.substr(pos, backslash - pos));
    const Escape escape = escape_at(name, backslash);
    switch (escape.kind) {
      case Escape::none:  // cannot happen inside a matched key; copied as is
        out.push_back('\\');
        pos = backslash + 1;
        continue;
      case Escape::single:
        out.append(name.substr(backslash + 1, escape.length - 1));
        break;
      case Escape::hex:
        if (!append_hex_escape(out, name.substr(backslash + 1, escape.length - 2))) {
          return std::nullopt;
        }
        break;
    }
    pos = backslash + escape.length;
  }
  out.append(name.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string> leading_class_or_id(std::string_view selector) {
  const size_t plain = plain_key_length(selector);
  if (plain == 0) return std::nullopt;
  const std::string_view key = selector.substr(0, plain);
  if (key.find('\\') == std::string_view::npos) return std::string(key);
  const size_t escaped = escaped_key_length(selector);
  if (escaped == 0) return std::nullopt;
  return unescape(selector.substr(0, escaped));
}

ScriptPermission split_script_permission(std::string_view value) {
  if (value.empty()) return {};
  const Utf8Char last = decode_utf8_before(value, value.size());
  if (last.length == value.size()) {
    check(value.size() < 2, "a stored scriptlet value of two or more bytes is one character");
    return {};
  }
  const Utf8Char before = decode_utf8_before(value, value.size() - last.length);
  if (!is_lower_hex_digit(last.code_point) || !is_lower_hex_digit(before.code_point)) return {};
  const std::string_view digits = value.substr(value.size() - 2);
  const auto bits = static_cast<uint8_t>(hex_value(digits[0]) * 16 + hex_value(digits[1]));
  return {value.substr(0, value.size() - 2), PermissionBits{bits}};
}

}  // namespace veltrosia
