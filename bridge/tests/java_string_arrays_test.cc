// A Java String[] into engine texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_jvm.h"
#include "java_values.h"

namespace veltrosia::bridge_test {
namespace {

using namespace std::string_literals;

TEST(FromJavaStringArray, ElementsInOrder) {
  FakeJvm jvm;
  const jobjectArray array = jvm.string_array({jvm.string("a"), nullptr, jvm.string("c\xC0\x80")});
  JniCall jni = jvm.call();
  EXPECT_EQ(from_java_string_array(jni, array), (std::vector<std::string>{"a", "", "c\0"s}));
  // No exception check after the length of a String[]; a null element makes
  // no further call.
  EXPECT_EQ(jvm.calls, concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"},
                               kClassLookup,
                               kStringCalls,
                               {"GetObjectArrayElement", "ExceptionCheck"},
                               {"GetObjectArrayElement", "ExceptionCheck"},
                               kStringCalls}));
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
      {"fetch raises",
       Fault{"GetObjectArrayElement", 2},
       {"a"},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"},
               kClassLookup,
               kStringCalls,
               {"GetObjectArrayElement", "ExceptionCheck"}})},
      // The second element cannot be read: it gives the empty text.
      {"read raises",
       Fault{"GetStringUTFRegion", 2},
       {"a", ""},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"},
               kClassLookup,
               kStringCalls,
               {"GetObjectArrayElement", "ExceptionCheck"},
               kStringCalls})},
      // Without an exception the walk goes on.
      {"not a String",
       Fault{"IsInstanceOf", 2, false},
       {"a", "", "c"},
       concat({{"GetArrayLength", "GetObjectArrayElement", "ExceptionCheck"},
               kClassLookup,
               kStringCalls,
               {"GetObjectArrayElement", "ExceptionCheck", "IsInstanceOf"},
               {"GetObjectArrayElement", "ExceptionCheck"},
               kStringCalls})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJvm jvm;
    const jobjectArray array =
        jvm.string_array({jvm.string("a"), jvm.string("b"), jvm.string("c")});
    jvm.fault = c.fault;
    JniCall jni = jvm.call();
    EXPECT_EQ(from_java_string_array(jni, array), c.texts);
    EXPECT_EQ(jvm.calls, c.calls);
    expect_clean(jvm);
  }
}

}  // namespace
}  // namespace veltrosia::bridge_test
