// `JniCall`: no JNI call once an exception is pending, and none without an
// environment or a needed function.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_jvm.h"
#include "java_values.h"

namespace veltrosia::bridge_test {
namespace {

// The fault makes GetStringUTFRegion fail on the first conversion. Every later conversion on the
// same JniCall must then return its empty value or null without touching the table.
TEST(JniCall, NoJniCallOnceAnExceptionIsPending) {
  FakeJvm jvm;
  const jstring first = jvm.string("first");
  const jstring second = jvm.string("second");
  const jobjectArray strings = jvm.string_array({jvm.string("x")});
  const jbyteArray bytes = jvm.byte_array({1});
  jvm.fault = Fault{"GetStringUTFRegion"};
  JniCall jni = jvm.call();

  EXPECT_EQ(from_java_string(jni, first), "");
  // Taken after the first conversion, so the calls it made on the way to the fault are left out.
  // From here on, the count must not grow.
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
  // A value-initialised JNIEnv has a null function table. This is the second way a JniCall can
  // have nothing to call, besides a null environment.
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
  // Made after the entries are cleared, so this JniCall sees a table without them.
  JniCall jni = jvm.call();
  EXPECT_EQ(from_java_string(jni, value), "");
  EXPECT_EQ(to_java_byte_array(jni, std::vector<std::uint8_t>{1}), nullptr);
  // An empty log shows that each conversion checks for its missing function before its first call.
  // A string is never fetched when it could not be released.
  EXPECT_EQ(jvm.calls, Calls{});
}

}  // namespace
}  // namespace veltrosia::bridge_test
