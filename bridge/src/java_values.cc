#include "java_values.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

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

// Appends a code point of at most U+FFFF as one to three UTF-8 bytes (also a
// surrogate, as modified UTF-8 writes them).
void append_bmp_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x10000) return append_bmp_utf8(out, c);
  out.push_back(static_cast<char>(0xF0 | (c >> 18)));
  out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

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

// Releases the bytes of GetStringUTFChars when it goes out of scope.
class StringUtfCharsRelease {
 public:
  StringUtfCharsRelease(JniCall& jni, jstring value, const char* chars)
      : jni_(jni), value_(value), chars_(chars) {}
  StringUtfCharsRelease(const StringUtfCharsRelease&) = delete;
  StringUtfCharsRelease& operator=(const StringUtfCharsRelease&) = delete;
  ~StringUtfCharsRelease() {
    jni_.env()->functions->ReleaseStringUTFChars(jni_.env(), value_, chars_);
  }

 private:
  JniCall& jni_;
  jstring value_;
  const char* chars_;
};

// Deletes a local reference when it goes out of scope.
class LocalRef {
 public:
  LocalRef(JniCall& jni, jobject ref) : jni_(jni), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() { jni_.delete_local_ref(ref_); }

 private:
  JniCall& jni_;
  jobject ref_;
};

// The modified UTF-8 bytes of `value`, a java/lang/String, as
// GetStringUTFChars gives them (without its final 00); false on failure.
// REQUIRES: `f` has every function used.
bool read_modified_utf8(JniCall& jni, const JNINativeInterface_& f, jstring value,
                        std::string& bytes) {
  JNIEnv* env = jni.env();
  const jsize units = f.GetStringLength(env, value);
  if (units < 0) return false;
  if (units == 0) return true;
  if (units <= kCountlessRegionLength) {
    // Room for the most bytes the units can take; modified UTF-8 holds no 00
    // byte, so the 00 that the VM writes after them ends them.
    bytes.resize(3 * static_cast<size_t>(units) + 1);
    f.GetStringUTFRegion(env, value, 0, units, bytes.data());
    if (jni.check_exception()) return false;
    bytes.resize(std::strlen(bytes.c_str()));
    return true;
  }
  if (units <= kMaxRegionLength) {
    const jsize length = f.GetStringUTFLength(env, value);
    if (length < 0) return false;
    // Room for the 00 that the VM writes after the bytes.
    bytes.resize(static_cast<size_t>(length) + 1);
    f.GetStringUTFRegion(env, value, 0, units, bytes.data());
    if (jni.check_exception()) return false;
    bytes.resize(static_cast<size_t>(length));
    return true;
  }
  const char* chars = f.GetStringUTFChars(env, value, nullptr);
  if (jni.check_exception()) {
    // A JVM that both raised and gave bytes still expects them back.
    if (chars != nullptr) f.ReleaseStringUTFChars(env, value, chars);
    return false;
  }
  if (chars == nullptr) return false;
  const StringUtfCharsRelease release(jni, value, chars);
  bytes.assign(chars, std::strlen(chars));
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
      append_bmp_utf8(out, 0xD800 + (offset >> 10));
      append_bmp_utf8(out, 0xDC00 + (offset & 0x3FF));
    } else {
      out.append(c == 0xFFFD ? kReplacementCharacter : raw);
    }
  });
  return out;
}

JavaStringClass& JavaStringClass::of_process() {
  static JavaStringClass string_class;
  return string_class;
}

jclass JavaStringClass::get(JniCall& jni) {
  if (const jclass known = class_.load(std::memory_order_acquire)) return known;
  const JNINativeInterface_* f = jni.functions();
  if (f == nullptr || f->FindClass == nullptr || f->NewGlobalRef == nullptr ||
      f->DeleteGlobalRef == nullptr || f->ExceptionCheck == nullptr) {
    return nullptr;
  }
  JNIEnv* env = jni.env();
  const jclass local = f->FindClass(env, "java/lang/String");
  const LocalRef local_ref(jni, local);
  if (jni.check_exception() || local == nullptr) return nullptr;
  const auto global = static_cast<jclass>(f->NewGlobalRef(env, local));
  if (jni.check_exception() || global == nullptr) {
    if (global != nullptr) f->DeleteGlobalRef(env, global);
    return nullptr;
  }
  jclass kept = nullptr;
  if (class_.compare_exchange_strong(kept, global, std::memory_order_acq_rel)) return global;
  f->DeleteGlobalRef(env, global);  // another thread's reference is kept
  return kept;
}

jmethodID JavaStringClass::ascii_constructor(JniCall& jni) {
  if (const jmethodID known = ascii_constructor_.load(std::memory_order_acquire)) return known;
  const jclass string_class = get(jni);
  const JNINativeInterface_* f = jni.functions();
  if (string_class == nullptr || f == nullptr || f->GetMethodID == nullptr) return nullptr;
  const jmethodID method = f->GetMethodID(jni.env(), string_class, "<init>", "([BIII)V");
  if (jni.check_exception() || method == nullptr) return nullptr;
  // Method ids stay valid while the class is loaded, and String never unloads.
  ascii_constructor_.store(method, std::memory_order_release);
  return method;
}

jstring SharedJavaString::get(JniCall& jni, const std::string& text) {
  const JNINativeInterface_* f = jni.functions();
  if (f == nullptr || f->NewLocalRef == nullptr || f->NewGlobalRef == nullptr ||
      f->DeleteGlobalRef == nullptr || f->ExceptionCheck == nullptr) {
    return ready() ? nullptr : to_java_string(jni, text);
  }
  JNIEnv* env = jni.env();
  if (const jstring kept = string_.load(std::memory_order_acquire)) {
    const auto local = static_cast<jstring>(f->NewLocalRef(env, kept));
    if (jni.check_exception()) {
      jni.delete_local_ref(local);
      return nullptr;
    }
    return local;
  }
  const jstring local = to_java_string(jni, text);
  if (local == nullptr) return nullptr;
  const auto global = static_cast<jstring>(f->NewGlobalRef(env, local));
  if (jni.check_exception() || global == nullptr) {
    // The answer stands; only keeping it failed.
    if (global != nullptr) f->DeleteGlobalRef(env, global);
    if (jni.exception_pending()) {
      jni.delete_local_ref(local);
      return nullptr;
    }
    return local;
  }
  jstring none = nullptr;
  if (!string_.compare_exchange_strong(none, global, std::memory_order_acq_rel)) {
    f->DeleteGlobalRef(env, global);  // another thread's String is kept
  }
  return local;
}

void SharedJavaString::release(JNIEnv* env) {
  const jstring kept = string_.exchange(nullptr, std::memory_order_acq_rel);
  if (kept != nullptr && env != nullptr && env->functions != nullptr &&
      env->functions->DeleteGlobalRef != nullptr) {
    env->functions->DeleteGlobalRef(env, kept);
  }
}

const JNINativeInterface_* JniCall::functions() const {
  if (exception_pending_ || env_ == nullptr) return nullptr;
  return env_->functions;
}

bool JniCall::check_exception() {
  if (env_->functions->ExceptionCheck(env_)) exception_pending_ = true;
  return exception_pending_;
}

void JniCall::delete_local_ref(jobject ref) {
  if (ref == nullptr || env_ == nullptr || env_->functions == nullptr) return;
  if (env_->functions->DeleteLocalRef != nullptr) env_->functions->DeleteLocalRef(env_, ref);
}

void from_java_string(JniCall& jni, jstring value, std::string& text) {
  text.clear();
  if (value == nullptr) return;
  const JNINativeInterface_* f = jni.functions();
  if (f == nullptr || f->IsInstanceOf == nullptr || f->GetStringLength == nullptr ||
      f->GetStringUTFLength == nullptr || f->GetStringUTFRegion == nullptr ||
      f->GetStringUTFChars == nullptr || f->ReleaseStringUTFChars == nullptr ||
      f->ExceptionCheck == nullptr) {
    return;
  }
  try {
    const jclass string_class = jni.string_class();
    if (string_class == nullptr || !f->IsInstanceOf(jni.env(), value, string_class)) return;
    if (!read_modified_utf8(jni, *f, value, text)) {
      text.clear();
      return;
    }
    text_from_java_utf8_in_place(text);
  } catch (const std::exception&) {  // heap exhaustion while copying
    text.clear();
  }
}

std::string from_java_string(JniCall& jni, jstring value) {
  std::string text;
  from_java_string(jni, value, text);
  return text;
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

namespace {

// NewString with the UTF-16 form of `text`, written into a buffer that the
// calling thread keeps for its next long text (up to 1 MiB of it).
// REQUIRES: `f` has NewString and ExceptionCheck.
jstring new_string_utf16(JniCall& jni, const JNINativeInterface_& f, std::string_view text) {
  constexpr size_t kKeptUnits = size_t{1} << 19;
  thread_local std::unique_ptr<char16_t[]> kept;
  thread_local size_t kept_units = 0;
  std::unique_ptr<char16_t[]> once;
  char16_t* units = kept.get();
  if (text.size() > kept_units) {
    if (text.size() <= kKeptUnits) {
      kept = std::unique_ptr<char16_t[]>(new char16_t[text.size()]);
      kept_units = text.size();
      units = kept.get();
    } else {
      once = std::unique_ptr<char16_t[]>(new char16_t[text.size()]);
      units = once.get();
    }
  }
  const size_t count = write_utf16(text, units);
  if (count > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  static_assert(sizeof(jchar) == sizeof(char16_t));
  const jstring result =
      f.NewString(jni.env(), reinterpret_cast<const jchar*>(units), static_cast<jsize>(count));
  if (jni.check_exception()) {
    jni.delete_local_ref(result);
    return nullptr;
  }
  return result;
}

// The String of an ASCII `text`, made by Java from a byte[] of its bytes with
// the String(byte[] ascii, int hibyte, int offset, int count) constructor
// (hibyte 0: each byte is one Latin-1 character). Java copies the bytes as
// they are, where the VM's NewString and NewStringUTF convert character by
// character: for a 50,000-character answer, a few microseconds instead of
// tens. Null when a step fails; `handled` is false, and only the look-ups were
// made, when the constructor cannot be had without an exception.
jstring new_string_from_ascii(JniCall& jni, const JNINativeInterface_& f, std::string_view text,
                              bool& handled) {
  handled = false;
  if (f.NewObjectA == nullptr || f.NewByteArray == nullptr || f.SetByteArrayRegion == nullptr ||
      text.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    return nullptr;
  }
  const jmethodID constructor = jni.ascii_string_constructor();
  if (jni.exception_pending()) handled = true;
  if (constructor == nullptr) return nullptr;
  handled = true;
  JNIEnv* env = jni.env();
  const auto length = static_cast<jsize>(text.size());
  const jbyteArray bytes = f.NewByteArray(env, length);
  const LocalRef bytes_ref(jni, bytes);
  if (jni.check_exception() || bytes == nullptr) return nullptr;
  f.SetByteArrayRegion(env, bytes, 0, length, reinterpret_cast<const jbyte*>(text.data()));
  if (jni.check_exception()) return nullptr;
  jvalue arguments[4];
  arguments[0].l = bytes;
  arguments[1].i = 0;
  arguments[2].i = 0;
  arguments[3].i = length;
  const auto result =
      static_cast<jstring>(f.NewObjectA(env, jni.string_class(), constructor, arguments));
  if (jni.check_exception()) {
    jni.delete_local_ref(result);
    return nullptr;
  }
  return result;
}

}  // namespace

jstring to_java_string(JniCall& jni, const std::string& text) {
  const JNINativeInterface_* f = jni.functions();
  if (f == nullptr || f->NewStringUTF == nullptr || f->NewString == nullptr ||
      f->ExceptionCheck == nullptr) {
    return nullptr;
  }
  try {
    if (text.size() >= kUtf16FromSize) {
      if (is_ascii(text)) {
        bool handled = false;
        const jstring made = new_string_from_ascii(jni, *f, text, handled);
        if (handled) return made;
      }
      return new_string_utf16(jni, *f, text);
    }
    std::string encoded;
    const char* bytes = text.c_str();
    if (!is_modified_utf8_as_is(text)) {
      encoded = encode_modified_utf8(text);
      bytes = encoded.c_str();
    }
    const jstring result = f->NewStringUTF(jni.env(), bytes);
    if (jni.check_exception()) {
      jni.delete_local_ref(result);
      return nullptr;
    }
    return result;
  } catch (const std::exception&) {  // heap exhaustion while encoding
    return nullptr;
  }
}

JavaStringArrayCursor::JavaStringArrayCursor(JniCall& jni, jobjectArray array)
    : jni_(jni), array_(array) {
  const JNINativeInterface_* f = jni.functions();
  if (array == nullptr || f == nullptr || f->GetArrayLength == nullptr) return;
  length_ = f->GetArrayLength(jni.env(), array);  // no exception check for a String[]
}

std::optional<std::string> JavaStringArrayCursor::next() {
  while (next_index_ < length_) {
    const jint index = next_index_++;
    const JNINativeInterface_* f = jni_.functions();
    if (f == nullptr || f->GetObjectArrayElement == nullptr || f->ExceptionCheck == nullptr) {
      // No element can be fetched any more (an exception is pending, or the
      // table lacks a function): every remaining element is skipped.
      next_index_ = length_;
      return std::nullopt;
    }
    const jobject element = f->GetObjectArrayElement(jni_.env(), array_, index);
    const LocalRef element_ref(jni_, element);
    if (jni_.check_exception()) continue;
    return from_java_string(jni_, static_cast<jstring>(element));
  }
  return std::nullopt;
}

std::vector<std::string> from_java_string_array(JniCall& jni, jobjectArray array) {
  std::vector<std::string> texts;
  JavaStringArrayCursor cursor(jni, array);
  try {
    while (std::optional<std::string> text = cursor.next()) {
      if (texts.empty()) texts.reserve(4);
      texts.push_back(std::move(*text));
    }
  } catch (const std::exception&) {  // heap exhaustion while collecting
    return {};
  }
  return texts;
}

AlignedImageBuffer from_java_byte_array(JniCall& jni, jbyteArray array, size_t prefix_size) {
  const JNINativeInterface_* f = jni.functions();
  if (array == nullptr || f == nullptr || f->GetArrayLength == nullptr ||
      f->ExceptionCheck == nullptr || f->GetByteArrayRegion == nullptr) {
    return AlignedImageBuffer::unwritten(0, 0);
  }
  const jsize length = f->GetArrayLength(jni.env(), array);
  if (jni.check_exception() || length <= 0) return AlignedImageBuffer::unwritten(0, 0);
  const size_t prefix = std::min(prefix_size, static_cast<size_t>(length));
  try {
    AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, length - prefix);
    f->GetByteArrayRegion(jni.env(), array, 0, length,
                          reinterpret_cast<jbyte*>(buffer.writable().data()));
    return buffer;
  } catch (const std::exception&) {  // heap exhaustion
    return AlignedImageBuffer::unwritten(0, 0);
  }
}

jbyteArray to_java_byte_array(JniCall& jni, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  const JNINativeInterface_* f = jni.functions();
  if (f == nullptr || f->NewByteArray == nullptr || f->ExceptionCheck == nullptr ||
      f->SetByteArrayRegion == nullptr) {
    return nullptr;
  }
  const auto length = static_cast<jsize>(bytes.size());
  const jbyteArray array = f->NewByteArray(jni.env(), length);
  if (jni.check_exception()) {
    jni.delete_local_ref(array);
    return nullptr;
  }
  if (array == nullptr) return nullptr;
  if (length > 0) {
    f->SetByteArrayRegion(jni.env(), array, 0, length,
                          reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return array;
}

}  // namespace veltrosia
