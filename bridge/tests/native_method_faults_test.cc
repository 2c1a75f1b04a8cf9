// The neutral value of every native method when its engine steps throw: the
// native methods built with the seam of step_faults.h, called through the
// stand-in JVM, answer each of the two kinds of failure (an InternalError,
// std::bad_alloc) as they answer handle 0.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "com_vuz_veltrosia_web_FilterEngine.h"
#include "fake_jvm.h"
#include "step_faults.h"

namespace veltrosia::bridge_test {
namespace {

// The native methods cache the String class for the whole process, so they
// run on one stand-in JVM that lives as long as the process.
FakeJvm& process_jvm() {
  static FakeJvm* const jvm = new FakeJvm();
  return *jvm;
}

constexpr const char* kList =
    "||ads.example^\n"
    "||media.example^$redirect=noop.txt\n"
    "##.banner\n"
    "site.example##.local\n";

std::string resources_json() {
  return R"([{"name":"noop.txt","kind":{"mime":"text/plain"},"content":")" + base64_encode("") +
         R"("}])";
}

// One native method's call on a live engine, its answer as text: a String's
// modified UTF-8, a byte[] as "bytes:" and its length, a handle as
// "engine" or "0", or "null".
struct MethodCase {
  const char* method;
  std::string neutral;
  std::function<std::string(FakeJvm&, jlong)> call;
};

std::string text_of(jobject answer) {
  if (answer == nullptr) return "null";
  const FakeObject& object = FakeJvm::object(answer);
  if (object.class_name == "[B") return "bytes:" + std::to_string(object.bytes.size());
  return object.utf;
}

std::string handle_text(JNIEnv* env, jlong handle) {
  if (handle == 0) return "0";
  Java_com_vuz_veltrosia_web_FilterEngine_nativeFree(env, nullptr, handle);
  return "engine";
}

jlong create(FakeJvm& jvm) {
  return Java_com_vuz_veltrosia_web_FilterEngine_nativeCreate(
      jvm.env(), nullptr, jvm.string_array({jvm.string(kList)}), jvm.string(resources_json()));
}

// `image` is what nativeSerialize gives for the engine the cases are called with.
std::vector<MethodCase> method_cases(const std::vector<jbyte>& image) {
  return {
      {"nativeCreate", "0",
       [](FakeJvm& jvm, jlong) { return handle_text(jvm.env(), create(jvm)); }},
      {"nativeDeserialize", "0",
       [&image](FakeJvm& jvm, jlong) {
         return handle_text(jvm.env(), Java_com_vuz_veltrosia_web_FilterEngine_nativeDeserialize(
                                           jvm.env(), nullptr, jvm.byte_array(image),
                                           jvm.string(resources_json())));
       }},
      {"nativeSerialize", "bytes:0",
       [](FakeJvm& jvm, jlong handle) {
         return text_of(
             Java_com_vuz_veltrosia_web_FilterEngine_nativeSerialize(jvm.env(), nullptr, handle));
       }},
      {"nativeCheck", "0",
       [](FakeJvm& jvm, jlong handle) {
         return std::to_string(Java_com_vuz_veltrosia_web_FilterEngine_nativeCheck(
             jvm.env(), nullptr, handle, jvm.string("https://ads.example/x.js"),
             jvm.string("https://site.example/"), jvm.string("script")));
       }},
      {"nativeRedirect", "",
       [](FakeJvm& jvm, jlong handle) {
         return text_of(Java_com_vuz_veltrosia_web_FilterEngine_nativeRedirect(
             jvm.env(), nullptr, handle, jvm.string("https://media.example/a.txt"),
             jvm.string("https://site.example/"), jvm.string("xmlhttprequest")));
       }},
      {"nativeCosmetic", "{}",
       [](FakeJvm& jvm, jlong handle) {
         return text_of(Java_com_vuz_veltrosia_web_FilterEngine_nativeCosmetic(
             jvm.env(), nullptr, handle, jvm.string("https://site.example/")));
       }},
      {"nativeHidden", "[]",
       [](FakeJvm& jvm, jlong handle) {
         return text_of(Java_com_vuz_veltrosia_web_FilterEngine_nativeHidden(
             jvm.env(), nullptr, handle, jvm.string_array({jvm.string("banner")}),
             jvm.string_array({}), jvm.string_array({})));
       }},
  };
}

TEST(NativeMethodFaults, EachMethodAnswersItsNeutralValue) {
  FakeJvm& jvm = process_jvm();
  set_step_fault(StepFault::none);
  const jlong engine = create(jvm);
  ASSERT_NE(engine, 0);
  const std::vector<jbyte> image =
      FakeJvm::object(
          Java_com_vuz_veltrosia_web_FilterEngine_nativeSerialize(jvm.env(), nullptr, engine))
          .bytes;

  const struct {
    const char* name;
    StepFault fault;
  } kFaults[] = {
      {"InternalError", StepFault::internal_error},
      {"std::bad_alloc", StepFault::bad_alloc},
  };
  for (const MethodCase& method : method_cases(image)) {
    SCOPED_TRACE(method.method);
    // Without a fault the answer is not the neutral value, so the neutral
    // value below comes from the guard.
    set_step_fault(StepFault::none);
    const std::string answer = method.call(jvm, engine);
    EXPECT_NE(answer, method.neutral);
    for (const auto& fault : kFaults) {
      SCOPED_TRACE(fault.name);
      set_step_fault(fault.fault);
      const int reached = step_fault_reached();
      EXPECT_EQ(method.call(jvm, engine), method.neutral);
      EXPECT_EQ(step_fault_reached(), reached + 1);  // one guarded region per call
      // The engine keeps working once its steps stop failing.
      set_step_fault(StepFault::none);
      EXPECT_EQ(method.call(jvm, engine), answer);
    }
  }
  // nativeFree runs no engine step that can fail: it has no guarded region
  // and frees the engine whatever fault is chosen.
  set_step_fault(StepFault::internal_error);
  const int reached = step_fault_reached();
  Java_com_vuz_veltrosia_web_FilterEngine_nativeFree(jvm.env(), nullptr, engine);
  EXPECT_EQ(step_fault_reached(), reached);
  set_step_fault(StepFault::none);
  EXPECT_FALSE(jvm.exception_pending);
  EXPECT_FALSE(jvm.called_with_exception_pending);
  EXPECT_FALSE(jvm.bad_arguments);
}

}  // namespace
}  // namespace veltrosia::bridge_test
