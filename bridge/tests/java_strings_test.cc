// Strings between Java and the engine: from a String, to a String (the
// modified UTF-8, UTF-16 and ASCII byte[] ways), and the shared String.
#include <string>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "fake_jvm.h"
#include "java_values.h"

namespace veltrosia::bridge_test {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, which each undecodable byte becomes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(FromJavaString, ConvertsAndReleases) {
  // C0 80 decodes to a 00 byte. ED A0 BD ED B8 80 is a surrogate pair and joins into the four
  // bytes F0 9F 98 80. A lone surrogate gives one kFffd for each of its three bytes, while the C3
  // BC after it passes through.
  const struct {
    std::string java;  // the String's modified UTF-8
    std::string text;
  } kCases[] = {
      {"", ""},
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"a\xC0\x80"
       "b",
       "a\0b"s},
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
    // A second call on the same JVM, with no new class lookup.
    JniCall next = jvm.call();
    // Filled with junk to show the output is overwritten, not appended to.
    std::string text = "left over from an earlier call";
    from_java_string(next, value, text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(jvm.calls, string_calls);
    // The single global reference from the first lookup is still held.
    EXPECT_EQ(jvm.live_global_refs, 1);
  }
}

TEST(FromJavaString, LongerStringsAreCountedFirst) {
  // Past kCountlessRegionLength units the bytes are counted, so that the
  // text takes no more room than they need.
  for (const jsize units : {kCountlessRegionLength, kCountlessRegionLength + 1}) {
    SCOPED_TRACE(units);
    // units - 2 ASCII units plus a surrogate pair (two units, six bytes) give exactly `units`
    // UTF-16 units, one test on each side of the threshold.
    const std::string java =
        std::string(units - 2, 'a') + "\xED\xA0\xBD\xED\xB8\x80";  // ends in a pair
    FakeJvm jvm;
    JniCall jni = jvm.call();
    std::string text;
    from_java_string(jni, jvm.string(java), text);
    EXPECT_EQ(text, std::string(units - 2, 'a') + "\xF0\x9F\x98\x80");
    const Calls string_calls = units > kCountlessRegionLength
                                   ? Calls{"IsInstanceOf", "GetStringLength", "GetStringUTFLength",
                                           "GetStringUTFRegion", "ExceptionCheck"}
                                   : kStringCalls;
    EXPECT_EQ(jvm.calls, concat({kClassLookup, string_calls}));
    if (units > kCountlessRegionLength) {
      // The pair shrinks from six bytes to four, and the room kept stays close to the counted
      // bytes.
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
      {"fetched",
       std::nullopt,
       "a\0b"s,
       {"GetStringUTFChars", "ExceptionCheck", "ReleaseStringUTFChars"}},
      {"raises", Fault{"GetStringUTFChars"}, "", {"GetStringUTFChars", "ExceptionCheck"}},
      {"gives null",
       Fault{"GetStringUTFChars", 1, false},
       "",
       {"GetStringUTFChars", "ExceptionCheck"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    // Four bytes that report kMaxRegionLength + 1 units, so the path is chosen by the reported
    // length alone.
    const jstring value = jvm.long_string(
        "a\xC0\x80"
        "b",
        kMaxRegionLength + 1);
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    EXPECT_EQ(from_java_string(jni, value), c.text);
    // Neither GetStringUTFLength nor GetStringUTFRegion is called. When no buffer came back,
    // nothing is released, and expect_clean would flag a release of null as a bad argument.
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
      {"NewGlobalRef raises",
       Fault{"NewGlobalRef"},
       {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck"}},
      {"NewGlobalRef gives null",
       Fault{"NewGlobalRef", 1, false},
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
    // Without a raise, FindClass or NewGlobalRef giving null, or IsInstanceOf giving false, still
    // gives the empty text with no exception pending.
    EXPECT_EQ(jni.exception_pending(), c.fault->raises);
    EXPECT_EQ(jvm.exception_pending, c.fault->raises);  // never cleared
    expect_clean(jvm);
  }
}

// A lookup that failed without an exception is not kept, so the next call runs FindClass again and
// keeps just one global reference.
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
  // A null String makes no JNI call at all.
  EXPECT_EQ(from_java_string(jni, nullptr), "");
  EXPECT_EQ(jvm.calls, Calls{});

  // The fake's IsInstanceOf rejects Integer for the String class, so nothing is read after it.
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
      {"a\0b"s,
       "a\xC0\x80"
       "b"},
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
    // "text" is shorter than kUtf16FromSize and takes NewStringUTF; the other text is long and
    // non-ASCII and takes NewString.
    const char* call = text.size() < kUtf16FromSize ? "NewStringUTF" : "NewString";
    for (const bool raises : {true, false}) {
      SCOPED_TRACE(testing::Message() << call << " raises " << raises);
      FakeJvm jvm;
      jvm.fault = Fault{call, 1, raises};
      JniCall jni = jvm.call();
      EXPECT_EQ(to_java_string(jni, text), nullptr);
      EXPECT_EQ(jvm.calls, (Calls{call, "ExceptionCheck"}));
      // The exception stays pending only when the fault raised; a null result alone leaves none.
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
  // Made through NewStringUTF and kept as a global reference.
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
  // Both made and again are local references handed to the test.
  expect_clean(jvm, /*results=*/2);

  // Deletes the kept global reference and makes the object unready again.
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
  // Fault set after the String is kept, so only the NewLocalRef of the later call fails.
  jvm.fault = Fault{"NewLocalRef"};
  JniCall later = jvm.call();
  EXPECT_EQ(shared.get(later, "{}"), nullptr);
  EXPECT_TRUE(later.exception_pending());
  // release still works with the exception pending, since DeleteGlobalRef may be called then.
  shared.release(jvm.env());
  // The one result left is the local reference from the first get.
  expect_clean(jvm, 1);
}

// A long text of ASCII alone: the class and its constructor looked up once,
// then a byte[] made into a String by Java.
const Calls kAsciiLookup = {"FindClass",      "ExceptionCheck", "NewGlobalRef",
                            "ExceptionCheck", "GetMethodID",    "ExceptionCheck"};
// For each text, a byte[] is made and filled, then handed to the String constructor.
const Calls kAsciiString = {"NewByteArray",   "ExceptionCheck", "SetByteArrayRegion",
                            "ExceptionCheck", "NewObjectA",     "ExceptionCheck"};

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
  // The class and constructor stay cached, so only the per-text calls repeat.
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
      // The last two calls are NewString and its ExceptionCheck.
      EXPECT_EQ(jvm.calls[jvm.calls.size() - 2], "NewString");
      // The text is all ASCII, so its modified UTF-8 is the text itself.
      EXPECT_EQ(jvm.new_string_bytes, text);
    }
    expect_clean(jvm, c.answered ? 1 : 0);
  }
}

}  // namespace
}  // namespace veltrosia::bridge_test
