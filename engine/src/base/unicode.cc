/*
 * Implements the shared Unicode helpers over raw UTF-8 bytes. A hand-written decoder maps each
 * malformed sequence to U+FFFD of length 1, and validation, trimming and white-space search all
 * build on it. Character classes and IDNA go to ICU, whose UTS #46 converter is opened once and
 * shared.
 */
#include "base/unicode.h"

#include <limits>

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include "base/internal_error.h"

namespace veltrosia {
namespace {

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

const UIDNA* uts46() {
  // A function-local static: the converter is opened on first use, once per process, and never
  // closed.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    check(U_SUCCESS(status) && idna != nullptr, "cannot open the IDNA converter");
    return idna;
  }();
  return instance;
}

// Errors that the non-strict domain-to-ASCII ignores: no DNS length check and
// no hyphen check.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The fast path of idna_to_ascii: such a name needs no conversion. The empty name passes too,
// which is how the empty name comes back empty.
bool is_plain_lower_ascii_name(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '.')) return false;
  }
  return true;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char c0 = s[pos];
  if (c0 < 0x80) return {c0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only
  // values past U+10FFFF, so they fall to the last branch.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + len > n) return {0xFFFD, 1};
  for (size_t i = 1; i < len; ++i) {
    if (!is_continuation(s[pos + i])) return {0xFFFD, 1};
    cp = (cp << 6) | (s[pos + i] & 0x3F);
  }
  // Rejects overlong forms and surrogates: E0 80 80 builds 0, below the minimum 0x800, and decodes
  // as U+FFFD of length 1.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

Utf8Char decode_utf8_before(std::string_view text, size_t end) {
  size_t start = end - 1;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
  const Utf8Char c = decode_utf8(text, start);
  // A character that does not end exactly at `end` is malformed here: for "a\x80" the walk lands
  // on 'a', which ends at 1, not 2, so the stray byte alone becomes U+FFFD of length 1 and a
  // backward trim moves by one byte.
  if (start + c.length == end) return c;
  return {0xFFFD, 1};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    // Length 1 marks an error: a well-formed U+FFFD in the text decodes with length 3 and passes.
    if (c.code_point == 0xFFFD && c.length == 1) return false;
    i += c.length;
  }
  return true;
}

std::string_view trim_white_space_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!is_white_space(c.code_point)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const unsigned char b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!is_white_space(b)) break;
      --end;
      continue;
    }
    const Utf8Char c = decode_utf8_before(text, end);
    if (!is_white_space(c.code_point)) break;
    end -= c.length;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool contains_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (is_white_space(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

bool is_token_char(char32_t c) {
  // OR with 0x20 folds 'A'-'Z' onto 'a'-'z'; no other ASCII byte lands in that range.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const auto code_point = static_cast<UChar32>(c);
  if (c >= 0xAA && u_isUAlphabetic(code_point)) return true;
  return c >= 0xB2 &&
         (U_GET_GC_MASK(code_point) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

std::optional<std::string> idna_to_ascii(std::string_view name) {
  if (is_plain_lower_ascii_name(name)) return std::string(name);
  if (name.size() > kMaxIdnaNameBytes && !is_ascii(name)) return std::nullopt;
  // Keeps name.size() * 2 + 16 and every int32_t cast below within range.
  if (name.size() > std::numeric_limits<int32_t>::max() / 4) return std::nullopt;
  std::string out(name.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(uts46(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs; the second attempt gets that plus one byte, and
    // if that still overflows the loop ends and nullopt is returned.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace veltrosia
