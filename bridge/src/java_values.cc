#include "java_values.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "base/unicode.h"
#include "modified_utf8.h"

namespace veltrosia {
namespace {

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
