// Bytes between a Java byte[] and the engine (image payloads both ways).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fake_jvm.h"
#include "java_values.h"

namespace veltrosia::bridge_test {
namespace {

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

}  // namespace
}  // namespace veltrosia::bridge_test
