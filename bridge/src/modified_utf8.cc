#include "modified_utf8.h"

#include <cstdint>
#include <cstring>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/unicode.h"

namespace veltrosia {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

inline unsigned char byte_at(std::string_view bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// When `bytes` holds a well-formed three-byte sequence at `i` (a surrogate
// included, an overlong form not), its code point.
std::optional<char32_t> three_byte_at(std::string_view bytes, size_t i) {
  if (bytes.size() - i < 3) return std::nullopt;
  const unsigned char lead = byte_at(bytes, i);
  const unsigned char t1 = byte_at(bytes, i + 1);
  const unsigned char t2 = byte_at(bytes, i + 2);
  if ((lead & 0xF0) != 0xE0 || !is_continuation(t1) || !is_continuation(t2)) return std::nullopt;
  const char32_t c = (static_cast<char32_t>(lead & 0x0F) << 12) |
                     (static_cast<char32_t>(t1 & 0x3F) << 6) | (t2 & 0x3F);
  if (c < 0x800) return std::nullopt;
  return c;
}

// Calls `visit(code_point, raw)` for each character of `bytes` in order,
// `raw` being its bytes; each maximal invalid subsequence comes as U+FFFD
// with the bytes it covers.
template <typename Visit>
void for_each_character(std::string_view bytes, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);  // advances i by one to four bytes, never past length
    visit(static_cast<char32_t>(c), bytes.substr(start, i - start));
  }
}

// The length of the leading run of bytes 01..7F, the whole of most texts;
// looked at eight bytes at a time.
size_t nonzero_ascii_prefix(std::string_view bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  size_t i = 0;
  for (; bytes.size() - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof(word));
    // A high bit of the result is set for a byte >= 80, and for a 00 byte.
    if (((word | ((word - kOnes) & ~word)) & kHighBits) != 0) break;
  }
  while (i < bytes.size() && bytes[i] != 0 && byte_at(bytes, i) < 0x80) ++i;
  return i;
}

inline bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks modified UTF-8 from the start, calling `emit` with the UTF-8 of each
// piece in order: a run of bytes 01..7F, a copied sequence (both views into
// `bytes`), U+0000, or the four-byte form of a surrogate pair (both views of
// a small buffer). `emit` is called only after the piece's bytes were read,
// and never with more bytes than they, so it may write the text over
// `bytes` itself. False at the first sequence it does not accept (a lone
// surrogate, a four-byte sequence, a malformed one); nothing is emitted
// for that sequence or after it.
template <typename Emit>
bool walk_modified_utf8(std::string_view bytes, Emit emit) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of bytes 01..7F, the bulk of most texts, go whole.
    if (const size_t run = nonzero_ascii_prefix(bytes.substr(i)); run > 0) {
      emit(bytes.substr(i, run));
      i += run;
      continue;
    }
    const unsigned char lead = byte_at(bytes, i);
    const size_t left = bytes.size() - i;
    if (lead < 0x80) {
      emit(bytes.substr(i, 1));
      i += 1;
    } else if (lead == 0xC0 && left >= 2 && byte_at(bytes, i + 1) == 0x80) {
      emit(std::string_view("\0", 1));
      i += 2;
    } else if (lead >= 0xC2 && lead <= 0xDF && left >= 2 &&
               is_continuation(byte_at(bytes, i + 1))) {
      emit(bytes.substr(i, 2));
      i += 2;
    } else if (const auto c = three_byte_at(bytes, i)) {
      if (is_low_surrogate(*c)) return false;
      if (is_high_surrogate(*c)) {
        const auto low = three_byte_at(bytes, i + 3);  // i + 3 <= size: *c took three bytes
        if (!low || !is_low_surrogate(*low)) return false;
        std::string pair;
        append_utf8(pair, 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00));
        emit(std::string_view(pair));  // four bytes, kept inline by std::string
        i += 6;
      } else {
        emit(bytes.substr(i, 3));
        i += 3;
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> decode_modified_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());  // decoding never lengthens
  if (!walk_modified_utf8(bytes, [&text](std::string_view piece) { text.append(piece); })) {
    return std::nullopt;
  }
  return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for_each_character(bytes, [&text](char32_t c, std::string_view raw) {
    text.append(c == 0xFFFD ? kReplacementCharacter : raw);
  });
  return text;
}

void text_from_java_utf8_in_place(std::string& bytes) {
  const std::string_view view = bytes;
  if (is_valid_utf8(view.substr(nonzero_ascii_prefix(view)))) return;
  if (!walk_modified_utf8(view, [](std::string_view) {})) {
    bytes = decode_utf8_lossy(view);
    return;
  }
  // Decoding never lengthens: the text is written over the bytes, behind
  // the walk (a long text is not held twice).
  size_t written = 0;
  walk_modified_utf8(view, [&](std::string_view piece) {
    std::memmove(bytes.data() + written, piece.data(), piece.size());
    written += piece.size();
  });
  bytes.resize(written);
}

std::string text_from_java_utf8(std::string_view bytes) {
  std::string text(bytes);
  text_from_java_utf8_in_place(text);
  return text;
}

bool is_modified_utf8_as_is(std::string_view text) {
  const std::string_view rest = text.substr(nonzero_ascii_prefix(text));
  for (char b : rest) {
    const auto u = static_cast<unsigned char>(b);
    if (u == 0 || u >= 0xF0) return false;
  }
  return is_valid_utf8(rest);
}

std::string encode_modified_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&out](char32_t c, std::string_view raw) {
    if (c == 0) {
      out.append("\xC0\x80");
    } else if (c > 0xFFFF) {
      const char32_t offset = c - 0x10000;
      append_utf8(out, 0xD800 + (offset >> 10));
      append_utf8(out, 0xDC00 + (offset & 0x3FF));
    } else {
      out.append(c == 0xFFFD ? kReplacementCharacter : raw);
    }
  });
  return out;
}

size_t write_utf16(std::string_view text, char16_t* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  size_t written = 0;
  while (i < length) {
    // Runs of ASCII, the bulk of most texts, eight bytes at a time.
    for (; length - i >= 8; i += 8, written += 8) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof(word));
      if ((word & 0x8080808080808080) != 0) break;
      for (size_t k = 0; k < 8; ++k) out[written + k] = s[i + k];
    }
    if (i == length) break;
    if (s[i] < 0x80) {
      out[written++] = s[i++];
      continue;
    }
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);  // advances i by one to four bytes, never past length
    if (c > 0xFFFF) {
      out[written++] = static_cast<char16_t>(U16_LEAD(c));
      out[written++] = static_cast<char16_t>(U16_TRAIL(c));  // a four-byte character: 2 units
    } else {
      out[written++] = static_cast<char16_t>(c);
    }
  }
  return written;
}

}  // namespace veltrosia
