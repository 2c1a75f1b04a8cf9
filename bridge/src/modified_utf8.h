// The byte conversions between Java's modified UTF-8 (the bytes of
// GetStringUTFChars and NewStringUTF) and the engine's UTF-8 texts, and the
// UTF-16 form of a text (the units of NewString).
//
// Pure functions over bytes: no JNI, no state, so safe to call from any
// thread. They accept any bytes and never read or write outside the views
// and buffers they are given; each takes time linear in its input. The
// results are owned by the caller.
#ifndef VELTROSIA_BRIDGE_MODIFIED_UTF8_H_
#define VELTROSIA_BRIDGE_MODIFIED_UTF8_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrosia {

// The text of the bytes that GetStringUTFChars gave (without its final 00):
// the bytes themselves when they are valid UTF-8; else their modified UTF-8
// decoding; else, when that meets a sequence it does not accept, the lossy
// UTF-8 decoding of the bytes. The result is always valid UTF-8.
std::string text_from_java_utf8(std::string_view bytes);

// `text_from_java_utf8` in place: `bytes` is left as it is when it is valid
// UTF-8 (the common case: no copy), and replaced by its decoding otherwise.
void text_from_java_utf8_in_place(std::string& bytes);

// Decodes modified UTF-8: C0 80 becomes U+0000, a high surrogate ED A0..AF xx
// followed at once by a low surrogate ED B0..BF xx becomes the four-byte form
// of the character they encode, other well-formed sequences of one to three
// bytes are copied. nullopt at the first sequence of any other kind (a lone
// surrogate, a four-byte sequence, a malformed one).
std::optional<std::string> decode_modified_utf8(std::string_view bytes);

// Lossy UTF-8 decoding: valid characters are copied and each maximal invalid
// subsequence becomes one U+FFFD, as the Unicode Standard recommends.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `text` is already modified UTF-8, so NewStringUTF can take it as
// it is: valid UTF-8 with neither U+0000 nor a character above U+FFFF.
bool is_modified_utf8_as_is(std::string_view text);

// The modified UTF-8 form of `text`, without a terminating 00: U+0000 becomes
// C0 80, a character above U+FFFF its surrogate pair of two three-byte
// sequences. Bytes that are not valid UTF-8 are encoded as U+FFFD, one per
// maximal invalid subsequence, so the result is always valid for NewStringUTF.
std::string encode_modified_utf8(std::string_view text);

// Writes the UTF-16 form of `text` to `out` and returns the number of units
// written: each character as one unit, or as a surrogate pair above U+FFFF,
// and each maximal invalid subsequence as U+FFFD. These are the characters
// of the String that NewStringUTF makes from `encode_modified_utf8(text)`.
// REQUIRES: `out` has room for text.size() units (never more are written).
size_t write_utf16(std::string_view text, char16_t* out);

}  // namespace veltrosia

#endif  // VELTROSIA_BRIDGE_MODIFIED_UTF8_H_
