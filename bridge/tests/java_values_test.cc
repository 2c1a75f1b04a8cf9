#include "java_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace veltrosia {
namespace {

using namespace std::string_literals;
using Calls = std::vector<std::string>;

// ---- Pure conversions ------------------------------------------------------

const std::string kFffd = "\xEF\xBF\xBD";

TEST(JavaUtf8, TextFromJavaBytes) {
  const struct {
    std::string bytes;  // as GetStringUTFChars gives them, without the final 00
    std::string text;
  } kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {"m\xC3\xBC" "nchen \xE2\x82\xAC", "m\xC3\xBC" "nchen \xE2\x82\xAC"},
      // Valid UTF-8 is taken as it is, a four-byte character included.
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // Modified UTF-8: U+0000 and surrogate pairs.
      {"a\xC0\x80" "b", "a\0b"s},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},                  // U+1F600
      {"\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},                  // U+10000
      {"\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
      {"\xC0\x80\xC3\xBC\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80", "\0\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"s},
      // Anything else is decoded lossily from the start, one U+FFFD per
      // maximal invalid subsequence.
      {"\xED\xA0\xBDx", kFffd + kFffd + kFffd + "x"},                     // lone high surrogate
      {"\xED\xB8\x80", kFffd + kFffd + kFffd},                             // lone low surrogate
      {"\xED\xA0\xBD\xE2\x82\xAC", kFffd + kFffd + kFffd + "\xE2\x82\xAC"},  // high, then no low
      {"\xED\xA0\xBD\xED\xA0\xBD", kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"\xC0\x80\xF0\x9F\x98\x80", kFffd + kFffd + "\xF0\x9F\x98\x80"},  // C0 80 and a four-byte form
      {"\xC0\x81", kFffd + kFffd},
      {"\xE2\x82", kFffd},  // a truncated character is one subsequence
      {"\xC0\x80\xE2\x82", kFffd + kFffd + kFffd},
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},  // overlong
      {"\xF0\x80\x80", kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF4\x8F\xBF", kFffd},
      {"a\xFF" "b\x80", "a" + kFffd + "b" + kFffd},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(text_from_java_utf8(c.bytes), c.text);
  }
}

TEST(JavaUtf8, EncodeForJava) {
  const struct {
    std::string text;
    std::string modified;
    bool as_is;
  } kCases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"m\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD", "m\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD", true},
      {"a\0b"s, "a\xC0\x80" "b", false},
      {"\0"s, "\xC0\x80", false},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80", false},
      {"\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF", false},
      // Bytes that are not UTF-8 leave as U+FFFD, never as they are.
      {"a\xFF", "a" + kFffd, false},
      {"\xE2\x82", kFffd, false},
      {"\xED\xA0\xBD", kFffd + kFffd + kFffd, false},  // a surrogate is not UTF-8
      {"\xC0\x80", kFffd + kFffd, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(encode_modified_utf8(c.text), c.modified);
    EXPECT_EQ(is_modified_utf8_as_is(c.text), c.as_is);
  }
}

TEST(JavaUtf8, OneByteOfNoteAnywhereInALongText) {
  // The ASCII fast path reads eight bytes at a time: the byte that ends it
  // may stand at any place of a word, or in the tail after the last one.
  const struct {
    std::string insert;
    bool as_is;
    std::string from_java;  // what text_from_java_utf8 makes of the insert
  } kCases[] = {
      {"\xC3\xBC", true, "\xC3\xBC"},
      {"\0"s, false, "\0"s},
      {"\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80"},
      {"\xC0\x80", false, "\0"s},
      {"\xFF", false, kFffd},
  };
  for (const auto& c : kCases) {
    for (size_t at = 0; at <= 20; ++at) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.insert) << " at " << at);
      const std::string before(at, 'a'), after(20 - at, 'b');
      EXPECT_EQ(is_modified_utf8_as_is(before + c.insert + after), c.as_is);
      EXPECT_EQ(text_from_java_utf8(before + c.insert + after), before + c.from_java + after);
    }
  }
}

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(JavaUtf8, EveryCharacterGoesToJavaAndBack) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = "a" + utf8_of(c);
    const std::string modified = encode_modified_utf8(text);
    const bool as_is = c != 0 && c <= 0xFFFF;
    const std::u16string utf16 =
        c <= 0xFFFF ? std::u16string{u'a', static_cast<char16_t>(c)}
                    : std::u16string{u'a', static_cast<char16_t>(0xD7C0 + (c >> 10)),
                                     static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
    char16_t units[5];
    const size_t written = write_utf16(text, units);
    if (is_modified_utf8_as_is(text) != as_is || (as_is && modified != text) ||
        text_from_java_utf8(modified) != text || std::u16string(units, written) != utf16) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      return;
    }
  }
}

// Every conversion over arbitrary bytes held in a buffer of exactly their
// size (so the sanitizer build sees any read past them): the text from Java
// is valid UTF-8 and equals the lossy decoding of the bytes that are not
// modified UTF-8; the encoding for Java decodes back to the lossy text.
void check_any_bytes(std::string_view bytes) {
  const std::string lossy = decode_utf8_lossy(bytes);
  ASSERT_TRUE(is_valid_utf8(lossy));
  const std::string from_java = text_from_java_utf8(bytes);
  ASSERT_TRUE(is_valid_utf8(from_java));
  if (!decode_modified_utf8(bytes)) {
    ASSERT_EQ(from_java, lossy);
  }
  const std::string modified = encode_modified_utf8(bytes);
  ASSERT_EQ(modified.find('\0'), std::string::npos);
  ASSERT_EQ(decode_modified_utf8(modified), lossy);
  ASSERT_EQ(text_from_java_utf8(modified), lossy);
  // The UTF-16 form, written into room for exactly bytes.size() units, is
  // that of the lossy text: the String NewStringUTF makes of `modified`.
  const auto units = std::make_unique<char16_t[]>(bytes.size());
  const auto lossy_units = std::make_unique<char16_t[]>(lossy.size());
  ASSERT_EQ(std::u16string_view(units.get(), write_utf16(bytes, units.get())),
            std::u16string_view(lossy_units.get(), write_utf16(lossy, lossy_units.get())));
}

TEST(JavaUtf8, AnyBytesStayInBounds) {
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const auto buffer = std::make_unique<char[]>(2);
      buffer[0] = static_cast<char>(first);
      buffer[1] = static_cast<char>(second);
      SCOPED_TRACE(testing::Message() << std::hex << first << " " << second);
      check_any_bytes(std::string_view(buffer.get(), 1));
      check_any_bytes(std::string_view(buffer.get(), 2));
    }
  }
  // Longer strings made mostly of the bytes that start or continue
  // multi-byte sequences.
  const unsigned char kAlphabet[] = {0x00, 0x41, 0x80, 0x8F, 0x90, 0xA0, 0xAF, 0xB0, 0xBF,
                                     0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xFF};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 1);
  std::uniform_int_distribution<size_t> length_of(3, 14);
  for (int round = 0; round < 100000; ++round) {
    const size_t length = length_of(random);
    const auto buffer = std::make_unique<char[]>(length);
    for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(kAlphabet[pick(random)]);
    const std::string_view bytes(buffer.get(), length);
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    check_any_bytes(bytes);
    if (HasFatalFailure()) return;
  }
}

// ---- A stand-in JVM behind a JNI function table ----------------------------

struct FakeObject {
  std::string class_name;
  std::string utf;                          // a String's modified UTF-8
  std::vector<FakeObject*> elements;        // a String[]
  std::vector<jbyte> bytes;                 // a byte[]
};

// The UTF-16 units of modified UTF-8 (one to three bytes each), as the
// position of each unit's first byte and, last, the end.
std::vector<size_t> unit_starts(std::string_view utf) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < utf.size()) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(utf[i]);
    i += lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  starts.push_back(std::min(i, utf.size()));
  return starts;
}

// Makes the occurrence-th call of one JNI function fail: it returns null
// (false, 0) and, when `raises`, leaves an exception pending.
struct Fault {
  std::string call;
  int occurrence = 1;
  bool raises = true;
};

// The JVM seen through a JNI function table filled with fakes. Records every
// call by name (but DeleteLocalRef, which is counted instead), and whether a
// function that JNI forbids with an exception pending was called with one.
class FakeJvm {
 public:
  FakeJvm() {
    env_.env.functions = &table;
    env_.jvm = this;
    fill_table();
  }
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;
  ~FakeJvm() {
    for (const char* chars : utf_chars_) delete[] chars;
  }

  JNIEnv* env() { return &env_.env; }

  // A native call on this JVM, with the String class cache of this JVM.
  JniCall call() { return JniCall(env(), string_class); }

  jstring string(std::string_view modified_utf8) {
    return to_ref<jstring>(make({"java/lang/String", std::string(modified_utf8), {}, {}}));
  }
  // A String that tells GetStringLength `length` units, more than its bytes hold.
  jstring long_string(std::string_view modified_utf8, jsize length) {
    FakeObject* string = make({"java/lang/String", std::string(modified_utf8), {}, {}});
    told_lengths_[string] = length;
    return to_ref<jstring>(string);
  }
  jstring object_of_class(std::string class_name) {
    return to_ref<jstring>(make({std::move(class_name), {}, {}, {}}));
  }
  jobjectArray string_array(std::vector<jstring> elements) {
    FakeObject array{"[Ljava/lang/String;", {}, {}, {}};
    for (jstring e : elements) array.elements.push_back(reinterpret_cast<FakeObject*>(e));
    return to_ref<jobjectArray>(make(std::move(array)));
  }
  jbyteArray byte_array(std::vector<jbyte> bytes) {
    return to_ref<jbyteArray>(make({"[B", {}, {}, std::move(bytes)}));
  }
  static const FakeObject& object(jobject ref) { return *reinterpret_cast<FakeObject*>(ref); }

  JNINativeInterface_ table{};
  JavaStringClass string_class;
  std::optional<Fault> fault;
  Calls calls;
  bool exception_pending = false;
  bool called_with_exception_pending = false;
  bool bad_arguments = false;   // a null argument, an index or region out of range
  int live_local_refs = 0;      // made by the fakes, not yet deleted
  int live_global_refs = 0;
  std::string new_string_bytes;  // what NewStringUTF was last given, or NewString as modified UTF-8

  size_t unreleased_chars() const { return utf_chars_.size(); }

 private:
  struct Env {
    JNIEnv env;  // first, so a JNIEnv* is also the Env*
    FakeJvm* jvm;
  };

  static FakeJvm& of(JNIEnv* env) { return *reinterpret_cast<Env*>(env)->jvm; }

  template <typename Ref>
  static Ref to_ref(FakeObject* object) { return reinterpret_cast<Ref>(object); }

  FakeObject* make(FakeObject object) { return &objects_.emplace_back(std::move(object)); }

  // A local reference returned to the caller.
  template <typename Ref>
  Ref local(FakeObject* object) {
    if (object != nullptr) ++live_local_refs;
    return to_ref<Ref>(object);
  }

  // Records a call; true when it is the one that fails.
  bool enter(const char* name) {
    calls.emplace_back(name);
    if (exception_pending) called_with_exception_pending = true;
    if (!fault || fault->call != name) return false;
    int seen = 0;
    for (const std::string& call : calls) seen += call == name;
    if (seen != fault->occurrence) return false;
    if (fault->raises) exception_pending = true;
    return true;
  }

  void fill_table();

  Env env_{};
  std::deque<FakeObject> objects_;
  std::set<const char*> utf_chars_;
  std::map<const FakeObject*, jsize> told_lengths_;  // of `long_string`s
};

void FakeJvm::fill_table() {
  table.FindClass = [](JNIEnv* env, const char* name) -> jclass {
    FakeJvm& jvm = of(env);
    if (jvm.enter("FindClass")) return nullptr;
    if (name == nullptr) jvm.bad_arguments = true;
    return jvm.local<jclass>(jvm.make({"java/lang/Class", name ? name : "", {}, {}}));
  };
  table.NewGlobalRef = [](JNIEnv* env, jobject ref) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewGlobalRef")) return nullptr;
    if (ref == nullptr) jvm.bad_arguments = true;
    ++jvm.live_global_refs;
    return ref;
  };
  table.NewLocalRef = [](JNIEnv* env, jobject ref) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewLocalRef")) return nullptr;
    if (ref == nullptr) jvm.bad_arguments = true;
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
    const std::string& name = object(target).utf;
    return object(ref).class_name == name || name == "java/lang/Object" ||
           name == "java/lang/CharSequence";
  };
  table.GetStringLength = [](JNIEnv* env, jstring ref) -> jsize {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetStringLength")) return 0;
    const FakeObject& string = object(ref);
    if (const auto told = jvm.told_lengths_.find(&string); told != jvm.told_lengths_.end()) {
      return told->second;
    }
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
    jvm.utf_chars_.insert(chars);
    return chars;
  };
  table.ReleaseStringUTFChars = [](JNIEnv* env, jstring, const char* chars) {
    FakeJvm& jvm = of(env);
    jvm.calls.emplace_back("ReleaseStringUTFChars");  // allowed with an exception pending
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
    jvm.new_string_bytes = utf;
    return jvm.local<jstring>(jvm.make({"java/lang/String", utf, {}, {}}));
  };
  table.GetMethodID = [](JNIEnv* env, jclass target, const char* name, const char* signature)
      -> jmethodID {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetMethodID")) return nullptr;
    if (target == nullptr || std::string_view(name) != "<init>" ||
        std::string_view(signature) != "([BIII)V") {
      jvm.bad_arguments = true;
    }
    return reinterpret_cast<jmethodID>(&jvm);
  };
  // String(byte[] ascii, 0, offset, count): the bytes as they are.
  table.NewObjectA = [](JNIEnv* env, jclass target, jmethodID method, const jvalue* args) -> jobject {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewObjectA")) return nullptr;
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
    return jvm.local<jobject>(elements[index]);
  };
  table.GetByteArrayRegion = [](JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                jbyte* out) {
    FakeJvm& jvm = of(env);
    if (jvm.enter("GetByteArrayRegion")) return;
    const auto& bytes = object(array).bytes;
    if (start != 0 || length < 0 || static_cast<size_t>(length) > bytes.size()) {
      jvm.bad_arguments = true;
      return;
    }
    std::copy(bytes.begin(), bytes.begin() + length, out);
  };
  table.NewByteArray = [](JNIEnv* env, jsize length) -> jbyteArray {
    FakeJvm& jvm = of(env);
    if (jvm.enter("NewByteArray")) return nullptr;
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
    jvm.calls.emplace_back("ExceptionCheck");
    return jvm.exception_pending;
  };
  table.DeleteLocalRef = [](JNIEnv* env, jobject ref) {
    FakeJvm& jvm = of(env);
    if (ref == nullptr) jvm.bad_arguments = true;
    --jvm.live_local_refs;
  };
}

// What a conversion must leave behind: every JNI rule kept, every local
// reference it made deleted (but `results` returned ones), every byte
// fetch released.
void expect_clean(const FakeJvm& jvm, int results = 0) {
  EXPECT_FALSE(jvm.called_with_exception_pending);
  EXPECT_FALSE(jvm.bad_arguments);
  EXPECT_EQ(jvm.live_local_refs, results);
  EXPECT_EQ(jvm.unreleased_chars(), 0u);
}

// The String class, looked up by the first conversion of a JVM.
const Calls kClassLookup = {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck"};
// One String that is not empty.
const Calls kStringCalls = {"IsInstanceOf", "GetStringLength", "GetStringUTFRegion",
                            "ExceptionCheck"};

Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FromJavaString, ConvertsAndReleases) {
  const struct {
    std::string java;  // the String's modified UTF-8
    std::string text;
  } kCases[] = {
      {"", ""},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"a\xC0\x80" "b", "a\0b"s},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\xBD", kFffd + kFffd + kFffd},
      {"x\xED\xB8\x80\xC3\xBC", "x" + kFffd + kFffd + kFffd + "\xC3\xBC"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.java));
    FakeJvm jvm;
    const jstring value = jvm.string(c.java);
    JniCall jni = jvm.call();
    EXPECT_EQ(from_java_string(jni, value), c.text);
    // An empty String has no bytes to fetch.
    const Calls string_calls =
        c.java.empty() ? Calls{"IsInstanceOf", "GetStringLength"} : kStringCalls;
    EXPECT_EQ(jvm.calls, concat({kClassLookup, string_calls}));
    EXPECT_FALSE(jni.exception_pending());
    expect_clean(jvm);

    // The class is looked up once per JVM; the texts of a thread are reused.
    jvm.calls.clear();
    JniCall next = jvm.call();
    std::string text = "left over from an earlier call";
    from_java_string(next, value, text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(jvm.calls, string_calls);
    EXPECT_EQ(jvm.live_global_refs, 1);
  }
}

TEST(FromJavaString, LongerStringsAreCountedFirst) {
  // Past kCountlessRegionLength units the bytes are counted, so that the
  // text takes no more room than they need.
  for (const jsize units : {kCountlessRegionLength, kCountlessRegionLength + 1}) {
    SCOPED_TRACE(units);
    const std::string java =
        std::string(units - 2, 'a') + "\xED\xA0\xBD\xED\xB8\x80";  // ends in a pair
    FakeJvm jvm;
    JniCall jni = jvm.call();
    std::string text;
    from_java_string(jni, jvm.string(java), text);
    EXPECT_EQ(text, std::string(units - 2, 'a') + "\xF0\x9F\x98\x80");
    const Calls string_calls =
        units > kCountlessRegionLength
            ? Calls{"IsInstanceOf", "GetStringLength", "GetStringUTFLength", "GetStringUTFRegion",
                    "ExceptionCheck"}
            : kStringCalls;
    EXPECT_EQ(jvm.calls, concat({kClassLookup, string_calls}));
    if (units > kCountlessRegionLength) {
      EXPECT_LT(text.capacity(), java.size() + 64);
    }
    expect_clean(jvm);
  }
}

TEST(FromJavaString, LongStringsAreFetchedWhole) {
  // A String whose modified UTF-8 might not be counted in a jsize is fetched
  // with GetStringUTFChars, whose bytes run up to their 00 and are released.
  const struct {
    const char* name;
    std::optional<Fault> fault;
    std::string text;
    Calls tail;
  } kCases[] = {
      {"fetched", std::nullopt, "a\0b"s,
       {"GetStringUTFChars", "ExceptionCheck", "ReleaseStringUTFChars"}},
      {"raises", Fault{"GetStringUTFChars"}, "", {"GetStringUTFChars", "ExceptionCheck"}},
      {"gives null", Fault{"GetStringUTFChars", 1, false}, "",
       {"GetStringUTFChars", "ExceptionCheck"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    const jstring value = jvm.long_string("a\xC0\x80" "b", kMaxRegionLength + 1);
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    EXPECT_EQ(from_java_string(jni, value), c.text);
    EXPECT_EQ(jvm.calls, concat({kClassLookup, {"IsInstanceOf", "GetStringLength"}, c.tail}));
    expect_clean(jvm);
  }
}

TEST(FromJavaString, FailuresGiveTheEmptyText) {
  const struct {
    const char* name;
    std::optional<Fault> fault;
    Calls calls;
  } kCases[] = {
      {"FindClass raises", Fault{"FindClass"}, {"FindClass", "ExceptionCheck"}},
      {"FindClass gives null", Fault{"FindClass", 1, false}, {"FindClass", "ExceptionCheck"}},
      {"NewGlobalRef raises", Fault{"NewGlobalRef"},
       {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck"}},
      {"NewGlobalRef gives null", Fault{"NewGlobalRef", 1, false},
       {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck"}},
      {"IsInstanceOf false", Fault{"IsInstanceOf", 1, false},
       concat({kClassLookup, {"IsInstanceOf"}})},
      {"GetStringUTFRegion raises", Fault{"GetStringUTFRegion"},
       concat({kClassLookup, kStringCalls})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    const jstring value = jvm.string("text");
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    std::string text = "reused";
    from_java_string(jni, value, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(jvm.calls, c.calls);
    EXPECT_EQ(jni.exception_pending(), c.fault->raises);
    EXPECT_EQ(jvm.exception_pending, c.fault->raises);  // never cleared
    expect_clean(jvm);
  }
}

TEST(FromJavaString, AFailedClassLookupIsTriedAgain) {
  FakeJvm jvm;
  const jstring value = jvm.string("text");
  jvm.fault = Fault{"FindClass", 1, false};
  JniCall first = jvm.call();
  EXPECT_EQ(from_java_string(first, value), "");
  JniCall second = jvm.call();
  EXPECT_EQ(from_java_string(second, value), "text");
  EXPECT_EQ(jvm.calls, concat({{"FindClass", "ExceptionCheck"}, kClassLookup, kStringCalls}));
  EXPECT_EQ(jvm.live_global_refs, 1);
  expect_clean(jvm);
}

TEST(FromJavaString, NullAndObjectsOfOtherClasses) {
  FakeJvm jvm;
  JniCall jni = jvm.call();
  EXPECT_EQ(from_java_string(jni, nullptr), "");
  EXPECT_EQ(jvm.calls, Calls{});

  EXPECT_EQ(from_java_string(jni, jvm.object_of_class("java/lang/Integer")), "");
  EXPECT_EQ(jvm.calls.back(), "IsInstanceOf");
  expect_clean(jvm);
}

TEST(ToJavaString, EncodesOnlyWhatNeedsIt) {
  const struct {
    std::string text;
    std::string java;  // the bytes NewStringUTF is given
  } kCases[] = {
      {"", ""},
      {"{\"hide\":[]}", "{\"hide\":[]}"},
      {"a\0b"s, "a\xC0\x80" "b"},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {"\xFF", kFffd},
  };
  // A long text that is not all ASCII goes as UTF-16 to NewString, and makes
  // the same String.
  const std::string long_prefix = "\xC3\xA9" + std::string(kUtf16FromSize, 'a');
  for (const auto& c : kCases) {
    for (const bool long_text : {false, true}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " long " << long_text);
      const std::string prefix = long_text ? long_prefix : "";
      FakeJvm jvm;
      JniCall jni = jvm.call();
      const jstring result = to_java_string(jni, prefix + c.text);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(jvm.calls, (Calls{long_text ? "NewString" : "NewStringUTF", "ExceptionCheck"}));
      EXPECT_EQ(jvm.new_string_bytes, prefix + c.java);
      expect_clean(jvm, 1);
      // Valid texts come back unchanged.
      if (is_valid_utf8(c.text)) {
        EXPECT_EQ(from_java_string(jni, result), prefix + c.text);
      }
    }
  }
}

TEST(ToJavaString, FailuresGiveNull) {
  for (const std::string& text : {"text"s, "\xC3\xA9" + std::string(kUtf16FromSize, 'a')}) {
    const char* call = text.size() < kUtf16FromSize ? "NewStringUTF" : "NewString";
    for (const bool raises : {true, false}) {
      SCOPED_TRACE(testing::Message() << call << " raises " << raises);
      FakeJvm jvm;
      jvm.fault = Fault{call, 1, raises};
      JniCall jni = jvm.call();
      EXPECT_EQ(to_java_string(jni, text), nullptr);
      EXPECT_EQ(jvm.calls, (Calls{call, "ExceptionCheck"}));
      EXPECT_EQ(jni.exception_pending(), raises);
      expect_clean(jvm);
    }
  }
}

TEST(SharedJavaString, MadeOnceThenHandedOutAsNewLocalReferences) {
  FakeJvm jvm;
  SharedJavaString shared;
  EXPECT_FALSE(shared.ready());
  JniCall first = jvm.call();
  const jstring made = shared.get(first, "{}");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(jvm.new_string_bytes, "{}");
  EXPECT_TRUE(shared.ready());
  EXPECT_EQ(jvm.live_global_refs, 1);

  jvm.calls.clear();
  JniCall later = jvm.call();
  const jstring again = shared.get(later, "");  // the text is not read once kept
  EXPECT_EQ(FakeJvm::object(again).utf, "{}");
  EXPECT_EQ(jvm.calls, (Calls{"NewLocalRef", "ExceptionCheck"}));
  expect_clean(jvm, /*results=*/2);

  shared.release(jvm.env());
  EXPECT_FALSE(shared.ready());
  EXPECT_EQ(jvm.live_global_refs, 0);
}

TEST(SharedJavaString, FailuresKeepNothingOrGiveNull) {
  const struct {
    const char* name;
    Fault fault;
    bool answered;  // the String is still handed to the caller
  } kCases[] = {
      {"NewStringUTF raises", Fault{"NewStringUTF"}, false},
      {"NewGlobalRef raises", Fault{"NewGlobalRef"}, false},
      {"NewGlobalRef gives null", Fault{"NewGlobalRef", 1, false}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    jvm.fault = c.fault;
    SharedJavaString shared;
    JniCall jni = jvm.call();
    EXPECT_EQ(shared.get(jni, "{}") != nullptr, c.answered);
    EXPECT_FALSE(shared.ready());
    EXPECT_EQ(jvm.live_global_refs, 0);
    expect_clean(jvm, c.answered ? 1 : 0);
  }
  // A failed local reference to a kept String gives null.
  FakeJvm jvm;
  SharedJavaString shared;
  JniCall first = jvm.call();
  ASSERT_NE(shared.get(first, "{}"), nullptr);
  jvm.fault = Fault{"NewLocalRef"};
  JniCall later = jvm.call();
  EXPECT_EQ(shared.get(later, "{}"), nullptr);
  EXPECT_TRUE(later.exception_pending());
  shared.release(jvm.env());
  expect_clean(jvm, 1);
}

// A long text of ASCII alone: the class and its constructor looked up once,
// then a byte[] made into a String by Java.
const Calls kAsciiLookup = {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck",
                            "GetMethodID", "ExceptionCheck"};
const Calls kAsciiString = {"NewByteArray",       "ExceptionCheck", "SetByteArrayRegion",
                            "ExceptionCheck",     "NewObjectA",     "ExceptionCheck"};

TEST(ToJavaString, LongAsciiTextsGoAsBytes) {
  FakeJvm jvm;
  const std::string text = "{\"hide\":[" + std::string(kUtf16FromSize, 'a') + "\\u0000]}";
  JniCall first = jvm.call();
  const jstring made = to_java_string(first, text);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(FakeJvm::object(made).utf, text);
  EXPECT_EQ(jvm.calls, concat({kAsciiLookup, kAsciiString}));
  expect_clean(jvm, 1);  // the byte[] is deleted
  jvm.calls.clear();
  JniCall later = jvm.call();
  ASSERT_NE(to_java_string(later, text), nullptr);
  EXPECT_EQ(jvm.calls, kAsciiString);
}

TEST(ToJavaString, FailuresOfTheAsciiWay) {
  const std::string text(kUtf16FromSize, 'a');
  const struct {
    const char* name;
    Fault fault;
    bool answered;  // by NewString instead
  } kCases[] = {
      {"GetMethodID gives null", Fault{"GetMethodID", 1, false}, true},
      {"GetMethodID raises", Fault{"GetMethodID"}, false},
      {"NewByteArray raises", Fault{"NewByteArray"}, false},
      {"NewByteArray gives null", Fault{"NewByteArray", 1, false}, false},
      {"SetByteArrayRegion raises", Fault{"SetByteArrayRegion"}, false},
      {"NewObjectA raises", Fault{"NewObjectA"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    const jstring result = to_java_string(jni, text);
    EXPECT_EQ(result != nullptr, c.answered);
    if (c.answered) {
      EXPECT_EQ(jvm.calls[jvm.calls.size() - 2], "NewString");
      EXPECT_EQ(jvm.new_string_bytes, text);
    }
    expect_clean(jvm, c.answered ? 1 : 0);
  }
}

TEST(FromJavaStringArray, ElementsInOrder) {
  FakeJvm jvm;
  const jobjectArray array =
      jvm.string_array({jvm.string("a"), nullptr, jvm.string("c\xC0\x80")});
  JniCall jni = jvm.call();
  EXPECT_EQ(from_java_string_array(jni, array), (std::vector<std::string>{"a", "", "c\0"s}));
  // No exception check after the length of a String[]; a null element makes
  // no further call.
  EXPECT_EQ(jvm.calls,
            concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"}, kClassLookup,
                    kStringCalls, {"GetObjectArrayElement", "ExceptionCheck"},
                    {"GetObjectArrayElement", "ExceptionCheck"}, kStringCalls}));
  expect_clean(jvm);

  jvm.calls.clear();
  EXPECT_EQ(from_java_string_array(jni, nullptr), std::vector<std::string>{});
  EXPECT_EQ(from_java_string_array(jni, jvm.string_array({})), std::vector<std::string>{});
  EXPECT_EQ(jvm.calls, Calls{"GetArrayLength"});
}

TEST(FromJavaStringArray, AFailedElementEndsTheJniCalls) {
  const struct {
    const char* name;
    Fault fault;
    std::vector<std::string> texts;
    Calls calls;
  } kCases[] = {
      // The second fetch raises: that element is skipped, and so is every
      // later one, since no JNI call may follow.
      {"fetch raises", Fault{"GetObjectArrayElement", 2},
       {"a"},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"}, kClassLookup,
               kStringCalls, {"GetObjectArrayElement", "ExceptionCheck"}})},
      // The second element cannot be read: it gives the empty text.
      {"read raises", Fault{"GetStringUTFRegion", 2},
       {"a", ""},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"}, kClassLookup,
               kStringCalls, {"GetObjectArrayElement", "ExceptionCheck"}, kStringCalls})},
      // Without an exception the walk goes on.
      {"not a String", Fault{"IsInstanceOf", 2, false},
       {"a", "", "c"},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"}, kClassLookup,
               kStringCalls, {"GetObjectArrayElement", "ExceptionCheck", "IsInstanceOf"},
               {"GetObjectArrayElement", "ExceptionCheck"}, kStringCalls})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    const jobjectArray array = jvm.string_array({jvm.string("a"), jvm.string("b"), jvm.string("c")});
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    EXPECT_EQ(from_java_string_array(jni, array), c.texts);
    EXPECT_EQ(jvm.calls, c.calls);
    expect_clean(jvm);
  }
}

// The bytes `from_java_byte_array` gives with a prefix of 3, after checking
// where it put them: the payload aligned, right after the prefix.
std::vector<std::uint8_t> bytes_of(JniCall& jni, jbyteArray array) {
  const AlignedImageBuffer buffer = from_java_byte_array(jni, array, 3);
  const std::span<const std::uint8_t> all = buffer.with_prefix();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data().data()) % kMinAlignment, 0u);
  EXPECT_EQ(buffer.data().data(), all.data() + std::min<size_t>(3, all.size()));
  return {all.begin(), all.end()};
}

TEST(JavaByteArrays, BothWays) {
  const std::vector<std::uint8_t> kBytes = {0x00, 0xD1, 0xD9, 0x3A, 0xAF, 0x08, 0xFF};
  FakeJvm jvm;
  JniCall jni = jvm.call();

  const jbyteArray array = to_java_byte_array(jni, kBytes);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(jvm.calls, (Calls{"NewByteArray", "ExceptionCheck", "SetByteArrayRegion"}));
  jvm.calls.clear();
  EXPECT_EQ(bytes_of(jni, array), kBytes);
  EXPECT_EQ(jvm.calls, (Calls{"GetArrayLength", "ExceptionCheck", "GetByteArrayRegion"}));
  // Fewer bytes than the prefix: all of them are the prefix.
  EXPECT_EQ(bytes_of(jni, jvm.byte_array({1, 2})), (std::vector<std::uint8_t>{1, 2}));
  expect_clean(jvm, 1);

  // Empty bytes give an array of length 0, not null.
  const jbyteArray empty = to_java_byte_array(jni, {});
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(FakeJvm::object(empty).bytes.empty());
  EXPECT_EQ(bytes_of(jni, empty), std::vector<std::uint8_t>{});
  EXPECT_EQ(bytes_of(jni, nullptr), std::vector<std::uint8_t>{});
  expect_clean(jvm, 2);
}

TEST(JavaByteArrays, Failures) {
  for (const bool raises : {true, false}) {
    SCOPED_TRACE(raises);
    FakeJvm jvm;
    jvm.fault = Fault{"NewByteArray", 1, raises};
    JniCall jni = jvm.call();
    EXPECT_EQ(to_java_byte_array(jni, std::vector<std::uint8_t>{1, 2}), nullptr);
    EXPECT_EQ(jvm.calls, (Calls{"NewByteArray", "ExceptionCheck"}));
    expect_clean(jvm);
  }
  FakeJvm jvm;
  const jbyteArray array = jvm.byte_array({1, 2, 3});
  jvm.fault = Fault{"GetArrayLength"};
  JniCall jni = jvm.call();
  EXPECT_EQ(bytes_of(jni, array), std::vector<std::uint8_t>{});
  EXPECT_EQ(jvm.calls, (Calls{"GetArrayLength", "ExceptionCheck"}));
  expect_clean(jvm);
}

TEST(JniCall, NoJniCallOnceAnExceptionIsPending) {
  FakeJvm jvm;
  const jstring first = jvm.string("first");
  const jstring second = jvm.string("second");
  const jobjectArray strings = jvm.string_array({jvm.string("x")});
  const jbyteArray bytes = jvm.byte_array({1});
  jvm.fault = Fault{"GetStringUTFRegion"};
  JniCall jni = jvm.call();

  EXPECT_EQ(from_java_string(jni, first), "");
  const size_t calls_so_far = jvm.calls.size();
  EXPECT_EQ(from_java_string(jni, second), "");
  EXPECT_EQ(from_java_string_array(jni, strings), std::vector<std::string>{});
  EXPECT_EQ(bytes_of(jni, bytes), std::vector<std::uint8_t>{});
  EXPECT_EQ(to_java_string(jni, "text"), nullptr);
  EXPECT_EQ(to_java_byte_array(jni, std::vector<std::uint8_t>{1}), nullptr);
  EXPECT_EQ(jvm.calls.size(), calls_so_far);
  expect_clean(jvm);
}

TEST(JniCall, MissingEnvironmentOrFunctions) {
  FakeJvm jvm;
  const jstring value = jvm.string("text");
  const jobjectArray strings = jvm.string_array({value});
  const jbyteArray bytes = jvm.byte_array({1});

  JniCall no_env(nullptr);
  JNIEnv no_table{};
  JniCall no_functions(&no_table);
  for (JniCall* jni : {&no_env, &no_functions}) {
    EXPECT_EQ(from_java_string(*jni, value), "");
    EXPECT_EQ(from_java_string_array(*jni, strings), std::vector<std::string>{});
    EXPECT_EQ(bytes_of(*jni, bytes), std::vector<std::uint8_t>{});
    EXPECT_EQ(to_java_string(*jni, "text"), nullptr);
    EXPECT_EQ(to_java_byte_array(*jni, std::vector<std::uint8_t>{1}), nullptr);
  }

  // A table without one needed function: the conversion makes no call.
  jvm.table.ReleaseStringUTFChars = nullptr;
  jvm.table.SetByteArrayRegion = nullptr;
  JniCall jni = jvm.call();
  EXPECT_EQ(from_java_string(jni, value), "");
  EXPECT_EQ(to_java_byte_array(jni, std::vector<std::uint8_t>{1}), nullptr);
  EXPECT_EQ(jvm.calls, Calls{});
}

}  // namespace
}  // namespace veltrosia
