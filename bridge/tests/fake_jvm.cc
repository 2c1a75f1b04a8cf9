/*
 * Fills the fake JNI function table and provides the helpers that check what a conversion left
 * behind. Every table entry first finds its FakeJvm from the JNIEnv through of(). Most entries
 * then record their name through enter(), which sets called_with_exception_pending and fires the
 * configured Fault; an entry whose fault fires returns null, false or 0 at once. Entries flag null
 * or out-of-range arguments in bad_arguments rather than failing. Strings are held as modified
 * UTF-8 and measured in UTF-16 units by unit_starts. The reference counters and the set of
 * outstanding character buffers are the state expect_clean reads after a conversion.
 */
#include "fake_jvm.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <gtest/gtest.h>

namespace veltrosia::bridge_test {
namespace {

// The UTF-16 units of modified UTF-8 (one to three bytes each), as the
// position of each unit's first byte and, last, the end.
std::vector<size_t> unit_starts(std::string_view utf) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < utf.size()) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(utf[i]);
    // A lead byte from 0xE0 up takes three bytes and one from 0xC0 up takes two. For example,
    // "a\xC0\x80b" gives starts {0, 1, 3, 4}, which is three units.
    i += lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  // A unit cut short at the end would push i past the size. Clamping keeps the last entry a real
  // end position, so the vector always holds one entry more than there are units.
  starts.push_back(std::min(i, utf.size()));
  return starts;
}

}  // namespace

void FakeJvm::fill_table() {
  table.FindClass = [](JNIEnv* env, const char* name) -> jclass {
    FakeJvm& jvm = of(env);
    if (jvm.enter("FindClass")) return nullptr;
    if (name == nullptr) jvm.bad_arguments = true;
    // Each call makes a new Class object and keeps the class name in its utf field, which
    // IsInstanceOf compares against.
    return jvm.local<jclass>(jvm.make({"java/lang/Class", name ? name : "", {}, {}}));
  };
  table.NewGlobalRef = [](JNIEnv* env, jobject ref) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewGlobalRef")) return nullptr;
    if (ref == nullptr) jvm.bad_arguments = true;
    ++jvm.live_global_refs;
    // A global reference is the object pointer itself, so only this counter tells it apart from a
    // local one.
    return ref;
  };
  table.NewLocalRef = [](JNIEnv* env, jobject ref) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewLocalRef")) return nullptr;
    if (ref == nullptr) jvm.bad_arguments = true;
    // The same object comes back, counted as one more live local reference.
    return jvm.local<jobject>(reinterpret_cast<FakeObject*>(ref));
  };
  table.DeleteGlobalRef = [](JNIEnv* env, jobject ref) {
    FakeJvm& jvm = of(env);
    jvm.calls.emplace_back("DeleteGlobalRef");  // allowed with an exception pending
    if (ref == nullptr) jvm.bad_arguments = true;
    --jvm.live_global_refs;
  };
  table.IsInstanceOf = [](JNIEnv* env, jobject ref, jclass target) -> jboolean {
    FakeJvm& jvm = of(env);
    if (jvm.enter("IsInstanceOf")) return JNI_FALSE;
    if (ref == nullptr || target == nullptr) jvm.bad_arguments = true;
    // The target's name is in utf because FindClass put it there. An object answers true for its
    // own class and for Object and CharSequence, so any other target fails unless the names match.
    const std::string& name = object(target).utf;
    return object(ref).class_name == name || name == "java/lang/Object" ||
           name == "java/lang/CharSequence";
  };
  table.GetStringLength = [](JNIEnv* env, jstring ref) -> jsize {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetStringLength")) return 0;
    const FakeObject& string = object(ref);
    // A long_string answers with the length it was told, so a few bytes can stand for a String too
    // long for the region path.
    if (const auto told = jvm.told_lengths_.find(&string); told != jvm.told_lengths_.end()) {
      return told->second;
    }
    // One less than the number of starts, since the last entry is the end position.
    return static_cast<jsize>(unit_starts(string.utf).size() - 1);
  };
  table.GetStringUTFLength = [](JNIEnv* env, jstring ref) -> jsize {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetStringUTFLength")) return 0;
    return static_cast<jsize>(object(ref).utf.size());
  };
  // Writes the units' bytes and a 00 after them, as HotSpot does.
  table.GetStringUTFRegion = [](JNIEnv* env, jstring ref, jsize start, jsize length, char* out) {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetStringUTFRegion")) return;
    const std::string& utf = object(ref).utf;
    const std::vector<size_t> starts = unit_starts(utf);
    // start + length must not exceed the unit count, which is starts.size() - 1. For "a\xC0\x80b",
    // start 1 and length 2 pass (3 < 4), so bytes 1 to 3 and a 00 are written. out therefore needs
    // one byte more than the region.
    if (start < 0 || length < 0 || static_cast<size_t>(start) + length >= starts.size()) {
      jvm.bad_arguments = true;
      return;
    }
    const size_t begin = starts[start], end = starts[start + length];
    std::memcpy(out, utf.data() + begin, end - begin);
    out[end - begin] = '\0';
  };
  table.GetStringUTFChars = [](JNIEnv* env, jstring ref, jboolean*) -> const char* {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetStringUTFChars")) return nullptr;
    const std::string& utf = object(ref).utf;
    char* chars = new char[utf.size() + 1];
    std::memcpy(chars, utf.c_str(), utf.size() + 1);
    // Each buffer is a fresh copy tracked here until it is released. The destructor frees any that
    // are left, and unreleased_chars counts them.
    jvm.utf_chars_.insert(chars);
    return chars;
  };
  table.ReleaseStringUTFChars = [](JNIEnv* env, jstring, const char* chars) {
    FakeJvm& jvm = of(env);
    jvm.calls.emplace_back("ReleaseStringUTFChars");  // allowed with an exception pending
    // Releasing a pointer that was never handed out, or releasing one twice, flags bad_arguments
    // and frees nothing.
    if (jvm.utf_chars_.erase(chars) != 1) {
      jvm.bad_arguments = true;
      return;
    }
    delete[] chars;
  };
  // Keeps the String as modified UTF-8, each unit as one to three bytes.
  table.NewString = [](JNIEnv* env, const jchar* units, jsize length) -> jstring {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewString")) return nullptr;
    std::string utf;
    for (jsize i = 0; i < length; ++i) {
      const jchar u = units[i];
      // Unit 0 becomes C0 80 so the bytes never hold a 00. Each surrogate is encoded on its own as
      // three bytes; for example, 0xD83D gives ED A0 BD.
      if (u == 0) {
        utf += "\xC0\x80";
      } else if (u < 0x80) {
        utf += static_cast<char>(u);
      } else if (u < 0x800) {
        utf += static_cast<char>(0xC0 | (u >> 6));
        utf += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        utf += static_cast<char>(0xE0 | (u >> 12));
        utf += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    // Recorded so tests can check NewString and NewStringUTF against the same bytes.
    jvm.new_string_bytes = utf;
    return jvm.local<jstring>(jvm.make({"java/lang/String", utf, {}, {}}));
  };
  table.GetMethodID = [](JNIEnv* env, jclass target, const char* name,
                         const char* signature) -> jmethodID {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetMethodID")) return nullptr;
    // Only the constructor with signature ([BIII)V is accepted. The jvm's own address serves as
    // its method ID, which NewObjectA checks.
    if (target == nullptr || std::string_view(name) != "<init>" ||
        std::string_view(signature) != "([BIII)V") {
      jvm.bad_arguments = true;
    }
    return reinterpret_cast<jmethodID>(&jvm);
  };
  // String(byte[] ascii, 0, offset, count): the bytes as they are.
  table.NewObjectA = [](JNIEnv* env, jclass target, jmethodID method,
                        const jvalue* args) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewObjectA")) return nullptr;
    // args[0] is the byte[]; args[1] and args[2] must be 0 and args[3] the whole array length. The
    // bytes become the String's contents unchanged.
    const std::vector<jbyte>& bytes = object(args[0].l).bytes;
    if (target == nullptr || method != reinterpret_cast<jmethodID>(&jvm) || args[1].i != 0 ||
        args[2].i != 0 || static_cast<size_t>(args[3].i) != bytes.size()) {
      jvm.bad_arguments = true;
    }
    jvm.new_string_bytes.assign(bytes.begin(), bytes.end());
    return jvm.local<jobject>(jvm.make({"java/lang/String", jvm.new_string_bytes, {}, {}}));
  };
  table.NewStringUTF = [](JNIEnv* env, const char* bytes) -> jstring {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewStringUTF")) return nullptr;
    jvm.new_string_bytes = bytes;
    return jvm.local<jstring>(jvm.make({"java/lang/String", bytes, {}, {}}));
  };
  table.GetArrayLength = [](JNIEnv* env, jarray array) -> jsize {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetArrayLength")) return 0;
    const FakeObject& a = object(array);
    // A byte[] is recognised by its class name "[B"; any other array counts its elements.
    return static_cast<jsize>(a.class_name == "[B" ? a.bytes.size() : a.elements.size());
  };
  table.GetObjectArrayElement = [](JNIEnv* env, jobjectArray array, jsize index) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetObjectArrayElement")) return nullptr;
    const auto& elements = object(array).elements;
    if (index < 0 || static_cast<size_t>(index) >= elements.size()) {
      jvm.bad_arguments = true;
      return nullptr;
    }
    // Each fetched element is a new local reference the caller must delete; a null element gives
    // null without being counted.
    return jvm.local<jobject>(elements[index]);
  };
  table.GetByteArrayRegion = [](JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                jbyte* out) {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetByteArrayRegion")) return;
    const auto& bytes = object(array).bytes;
    // A region must start at 0 and may cover only a leading part of the array.
    if (start != 0 || length < 0 || static_cast<size_t>(length) > bytes.size()) {
      jvm.bad_arguments = true;
      return;
    }
    std::copy(bytes.begin(), bytes.begin() + length, out);
  };
  table.NewByteArray = [](JNIEnv* env, jsize length) -> jbyteArray {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewByteArray")) return nullptr;
    // The new array is zero-filled to the requested length.
    return jvm.local<jbyteArray>(
        jvm.make({"[B", {}, {}, std::vector<jbyte>(static_cast<size_t>(length))}));
  };
  table.SetByteArrayRegion = [](JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                const jbyte* in) {
    FakeJvm& jvm = of(env);
    if (jvm.enter("SetByteArrayRegion")) return;
    auto& bytes = reinterpret_cast<FakeObject*>(array)->bytes;
    if (start != 0 || length < 0 || static_cast<size_t>(length) > bytes.size()) {
      jvm.bad_arguments = true;
      return;
    }
    std::copy(in, in + length, bytes.begin());
  };
  table.ExceptionCheck = [](JNIEnv* env) -> jboolean {
    FakeJvm& jvm = of(env);
    // Not routed through enter, so it may be called with an exception pending and never faults.
    jvm.calls.emplace_back("ExceptionCheck");
    return jvm.exception_pending;
  };
  table.DeleteLocalRef = [](JNIEnv* env, jobject ref) {
    FakeJvm& jvm = of(env);
    if (ref == nullptr) jvm.bad_arguments = true;
    // Counted but not recorded in calls, so the call lists in tests leave deletions out.
    --jvm.live_local_refs;
  };
}

// What a conversion must leave behind: every JNI rule kept, every local
// reference it made deleted (but `results` returned ones), every byte

void expect_clean(const FakeJvm& jvm, int results) {
  EXPECT_FALSE(jvm.called_with_exception_pending);
  EXPECT_FALSE(jvm.bad_arguments);
  // live_local_refs rises with every object a fake returns and falls with DeleteLocalRef, so only
  // the returned results may remain.
  EXPECT_EQ(jvm.live_local_refs, results);
  EXPECT_EQ(jvm.unreleased_chars(), 0u);
}

Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::uint8_t> bytes_of(JniCall& jni, jbyteArray array) {
  const AlignedImageBuffer buffer = from_java_byte_array(jni, array, 3);
  const std::span<const std::uint8_t> all = buffer.with_prefix();
  // The payload must start at a multiple of kMinAlignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data().data()) % kMinAlignment, 0u);
  // The payload follows the 3-byte prefix, or sits at the very end when fewer bytes came. For {1,
  // 2}, both bytes are prefix and the payload is empty at all.data() + 2.
  EXPECT_EQ(buffer.data().data(), all.data() + std::min<size_t>(3, all.size()));
  return {all.begin(), all.end()};
}

}  // namespace veltrosia::bridge_test
