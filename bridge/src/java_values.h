// Conversions between the Java values that the native methods receive and
// return (String, String[], byte[]) and the engine's own values (UTF-8 texts,
// lists of texts, byte lists).
//
// Every conversion fails only as a value: the empty text, the empty list, the
// empty byte list or a null Java reference. None raises, clears or reports a
// Java exception; one that a JNI call leaves pending reaches the Java caller
// when the native method returns. No C++ exception leaves a conversion.
//
// The results are the caller's: texts, lists and buffers by value, Java
// references as new local references of the calling native method's frame.
// A conversion runs on the thread of its JniCall; the JavaStringClass and
// SharedJavaString below are shared between threads, as each states.
//
// The byte conversions between Java's modified UTF-8 and UTF-8 are the pure
// functions of modified_utf8.h; these only make the JNI calls around them.
#ifndef VELTROSIA_BRIDGE_JAVA_VALUES_H_
#define VELTROSIA_BRIDGE_JAVA_VALUES_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jni.h>

#include "image/aligned_image_buffer.h"

namespace veltrosia {

class JniCall;

// The class java/lang/String as a global reference, looked up by the first
// conversion that needs it and kept from then on (the class is never
// unloaded; the reference is never deleted). A failed look-up is tried again
// by the next conversion. Safe for concurrent use: threads that race on the
// first look-up each make a reference, and all but the one kept delete theirs.
class JavaStringClass {
 public:
  JavaStringClass() = default;
  JavaStringClass(const JavaStringClass&) = delete;
  JavaStringClass& operator=(const JavaStringClass&) = delete;

  // The one the native methods share, for the process's one Java VM.
  static JavaStringClass& of_process();

  // The class, or null when it cannot be had (FindClass or NewGlobalRef gave
  // null or left an exception pending, or the table lacks one of them).
  jclass get(JniCall& jni);

  // String's constructor String(byte[], int, int, int), or null when it
  // cannot be had (GetMethodID gave null or left an exception pending, or the
  // table lacks it). Kept, like the class, once found.
  jmethodID ascii_constructor(JniCall& jni);

 private:
  std::atomic<jclass> class_{nullptr};
  std::atomic<jmethodID> ascii_constructor_{nullptr};
};

// One Java String made once and handed, as a new local reference, to every
// call that answers with the same text (for a page query: the answer of each
// page with nothing of its own, the engine's generic selectors alone, tens of
// kilobytes with large lists). Kept as a global reference from the first
// `get` that makes it until `release`. Safe for concurrent use as
// JavaStringClass is; `release` is for the one call after which no other
// uses the object.
class SharedJavaString {
 public:
  SharedJavaString() = default;
  SharedJavaString(const SharedJavaString&) = delete;
  SharedJavaString& operator=(const SharedJavaString&) = delete;

  // Whether a String is kept; once true, it stays true until `release`.
  bool ready() const { return string_.load(std::memory_order_acquire) != nullptr; }

  // A new local reference to the kept String; when none is kept yet, the
  // String of `text` (as to_java_string makes it), which is kept if a global
  // reference to it can be had. Null on failure, as to_java_string. Once
  // `ready`, `text` is not read.
  jstring get(JniCall& jni, const std::string& text);

  // Deletes the kept reference, if any.
  void release(JNIEnv* env);

 private:
  std::atomic<jstring> string_{nullptr};
};

// The JNIEnv of one native method call, and whether one of the conversions
// has seen a JNI call leave a Java exception pending. Once one has, the
// conversions make no further JNI call (JNI forbids calls with an exception
// pending, other than releases) and give their failure values at once.
//
// A null JNIEnv, or one without a function table, makes every conversion fail;
// so does a table that lacks a function the conversion needs.
// Not thread-safe: one per native call, on the calling thread. The String
// class comes from `string_class` (tests give each stand-in JVM its own).
class JniCall {
 public:
  explicit JniCall(JNIEnv* env, JavaStringClass& string_class = JavaStringClass::of_process())
      : env_(env), string_class_(string_class) {}

  JNIEnv* env() const { return env_; }
  bool exception_pending() const { return exception_pending_; }

  // The function table, or null when no JNI call may be made.
  const JNINativeInterface_* functions() const;

  // Calls ExceptionCheck and remembers a pending exception. REQUIRES: the
  // table has ExceptionCheck.
  bool check_exception();

  // Deletes a local reference made by a conversion (null is ignored); allowed
  // with an exception pending.
  void delete_local_ref(jobject ref);

  // The class java/lang/String, or null (see JavaStringClass::get).
  jclass string_class() { return string_class_.get(*this); }
  // String(byte[], int, int, int), or null (see JavaStringClass).
  jmethodID ascii_string_constructor() { return string_class_.ascii_constructor(*this); }

 private:
  JNIEnv* env_;
  JavaStringClass& string_class_;
  bool exception_pending_ = false;
};

// The text of a Java String; the empty text for null and on any failure.
//
// The String must be an instance of java/lang/String (IsInstanceOf). Its
// modified UTF-8 bytes are read with GetStringUTFRegion straight into the
// text, without a copy made by the Java VM (counted first with
// GetStringUTFLength when it is longer than `kCountlessRegionLength` units);
// a String too long for GetStringUTFLength to count in a jsize (over
// `kMaxRegionLength` units) is read with GetStringUTFChars instead. All give
// the same bytes, which `text_from_java_utf8` turns into the text.
std::string from_java_string(JniCall& jni, jstring value);

// The same, into `text`, whose capacity is reused.
void from_java_string(JniCall& jni, jstring value, std::string& text);

// The longest String read with GetStringUTFRegion: its modified UTF-8 (at
// most three bytes per UTF-16 unit) and the final 00 fit in a jsize.
inline constexpr jsize kMaxRegionLength = (0x7FFFFFFF - 1) / 3;

// The longest String read into room for three bytes per unit, without
// GetStringUTFLength (the texts of a request, most class names): the bytes
// end at the 00 the VM writes after them. Longer ones are counted first, so
// that a long text takes no more room than its bytes.
inline constexpr jsize kCountlessRegionLength = 4096;

// A new Java String holding `text`; null on failure. A text shorter than
// `kUtf16FromSize` goes to NewStringUTF as modified UTF-8 (itself, without a
// copy, when it needs no re-encoding); a longer one goes to NewString as
// UTF-16 (`write_utf16`, into a buffer the thread reuses), which spares the
// Java VM a count and a decoding of modified UTF-8; and a longer one of ASCII
// alone (most answers) goes as a byte[] to String(byte[], 0, 0, length),
// which Java copies as it is. All make the same String.
jstring to_java_string(JniCall& jni, const std::string& text);

inline constexpr size_t kUtf16FromSize = 1024;

// A walk over the elements of a Java String[]. An element whose fetch leaves
// an exception pending is skipped; a null element gives the empty text.
class JavaStringArrayCursor {
 public:
  // A null array has no elements.
  JavaStringArrayCursor(JniCall& jni, jobjectArray array);

  // The next element's text, or nullopt after the last one.
  std::optional<std::string> next();

 private:
  JniCall& jni_;
  jobjectArray array_;
  jint next_index_ = 0;
  jint length_ = 0;
};

// The texts of a Java String[] in array order; empty for null, and on heap
// exhaustion.
std::vector<std::string> from_java_string_array(JniCall& jni, jobjectArray array);

// The bytes of a Java byte[], copied once, straight into an aligned buffer
// (GetByteArrayRegion into its storage): the first `prefix_size` of them (all,
// when there are fewer) as its prefix and the rest as its payload; see
// `AlignedImageBuffer::with_prefix`. No bytes for null and on any failure.
AlignedImageBuffer from_java_byte_array(JniCall& jni, jbyteArray array, size_t prefix_size);

// A new Java byte[] holding `bytes`; null on failure, and for more bytes than
// the largest Java array holds (2^31 - 1).
jbyteArray to_java_byte_array(JniCall& jni, std::span<const std::uint8_t> bytes);

}  // namespace veltrosia

#endif  // VELTROSIA_BRIDGE_JAVA_VALUES_H_
