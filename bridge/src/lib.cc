// The eight native methods of com.vuz.veltrosia.web.FilterEngine: the
// library's only entry points.
//
// Each method converts its Java arguments, runs its engine steps inside one
// guarded region and converts the result back. The region catches every C++
// exception (an `InternalError` from a broken invariant or a poisoned lock,
// `std::bad_alloc`, anything else) and gives the method's neutral value
// instead, so no exception ever crosses into the Java runtime. The
// conversions outside the region fail only as values (java_values.h).
//
// A handle is the address of a heap-allocated `NativeEngine` (an `Engine`
// and the Java String it answers most pages with), owned by the Java
// side from nativeCreate or nativeDeserialize until nativeFree, which must be
// called once per handle, after every other call on it has returned. 0 is
// never a live handle (nativeCreate and nativeDeserialize return it when they
// make no engine): every method answers it with its neutral value, without
// converting its arguments. Nothing else verifies a handle: the application
// must pass only live ones. Several threads may call the other methods on one
// handle at once (see engine.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <jni.h>

#include "com_vuz_veltrosia_web_FilterEngine.h"
#include "engine.h"
#include "java_values.h"
#ifdef VELTROSIA_BRIDGE_STEP_FAULTS
#include "step_faults.h"  // the bridge's tests only; never in the shipped library
#endif

namespace veltrosia {
namespace {

// Runs `steps` and returns their result, or `neutral` when they throw.
template <typename Result, typename Steps>
Result guarded(Result neutral, Steps&& steps) noexcept {
  try {
#ifdef VELTROSIA_BRIDGE_STEP_FAULTS
    bridge_test::raise_step_fault();  // as if the engine steps threw what the test chose
#endif
    return steps();
  } catch (...) {  // InternalError, std::bad_alloc and anything else
    return neutral;
  }
}

// What a handle points to: the engine, and the Java String of its answer to
// every page with nothing of its own (the generic selectors alone), made by
// the first such page query and handed to the later ones.
struct NativeEngine {
  explicit NativeEngine(Engine made) : engine(std::move(made)) {}

  Engine engine;
  SharedJavaString generic_page_answer;
};

NativeEngine& native_of(jlong handle) {
  return *reinterpret_cast<NativeEngine*>(static_cast<intptr_t>(handle));
}

Engine& engine_of(jlong handle) { return native_of(handle).engine; }

jlong handle_of(Engine engine) {
  auto native = std::make_unique<NativeEngine>(std::move(engine));
  return static_cast<jlong>(reinterpret_cast<intptr_t>(native.release()));
}

// The three texts of a request, converted outside the guarded region.
struct RequestTexts {
  std::string url;
  std::string source_url;
  std::string request_type;

  // The calling thread's texts, holding the three arguments. They are reused
  // by the thread's next check (a native call is never re-entered on its
  // thread), so a check allocates nothing for texts that fit what earlier
  // ones left; a buffer that a very long text grew past 64 KiB is released
  // when the thread's next check starts.
  static RequestTexts& from_java(JniCall& jni, jstring url, jstring source_url,
                                 jstring request_type) {
    thread_local RequestTexts texts;
    for (std::string* text : {&texts.url, &texts.source_url, &texts.request_type}) {
      if (text->capacity() > kKeptCapacity) std::string().swap(*text);
    }
    from_java_string(jni, url, texts.url);
    from_java_string(jni, source_url, texts.source_url);
    from_java_string(jni, request_type, texts.request_type);
    return texts;
  }

 private:
  static constexpr size_t kKeptCapacity = size_t{1} << 16;
};

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace
}  // namespace veltrosia

using veltrosia::Engine;
using veltrosia::JniCall;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeCreate(
    JNIEnv* env, jclass, jobjectArray lists, jstring resources_json) {
  JniCall jni(env);
  std::vector<std::string> texts = veltrosia::from_java_string_array(jni, lists);
  const std::string resources = veltrosia::from_java_string(jni, resources_json);
  return veltrosia::guarded<jlong>(0, [&] {
    Engine engine = Engine::from_lists(std::move(texts));
    engine.load_resources(resources);
    return veltrosia::handle_of(std::move(engine));
  });
}

JNIEXPORT jlong JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeDeserialize(
    JNIEnv* env, jclass, jbyteArray image, jstring resources_json) {
  JniCall jni(env);
  // The bytes go once, straight from the Java array into the image's aligned
  // buffer.
  veltrosia::AlignedImageBuffer bytes =
      veltrosia::from_java_byte_array(jni, image, Engine::kImageHeaderSize);
  const std::string resources = veltrosia::from_java_string(jni, resources_json);
  return veltrosia::guarded<jlong>(0, [&]() -> jlong {
    std::optional<Engine> engine = Engine::load_image(std::move(bytes));
    if (!engine) return 0;
    engine->load_resources(resources);
    return veltrosia::handle_of(std::move(*engine));
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeSerialize(JNIEnv* env,
                                                                                     jclass,
                                                                                     jlong handle) {
  JniCall jni(env);
  if (handle == 0) return veltrosia::to_java_byte_array(jni, {});
  const std::vector<uint8_t> bytes = veltrosia::guarded<std::vector<uint8_t>>(
      {}, [&] { return veltrosia::engine_of(handle).write_image(); });
  return veltrosia::to_java_byte_array(jni, bytes);
}

JNIEXPORT void JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeFree(JNIEnv* env, jclass,
                                                                          jlong handle) {
  if (handle == 0) return;
  veltrosia::NativeEngine* native = &veltrosia::native_of(handle);
  native->generic_page_answer.release(env);
  delete native;
}

JNIEXPORT jint JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeCheck(
    JNIEnv* env, jclass, jlong handle, jstring url, jstring source_url, jstring request_type) {
  if (handle == 0) return 0;
  JniCall jni(env);
  const auto& texts = veltrosia::RequestTexts::from_java(jni, url, source_url, request_type);
  return veltrosia::guarded<jint>(0, [&] {
    return static_cast<jint>(
        veltrosia::engine_of(handle).check(texts.url, texts.source_url, texts.request_type));
  });
}

JNIEXPORT jstring JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeRedirect(
    JNIEnv* env, jclass, jlong handle, jstring url, jstring source_url, jstring request_type) {
  JniCall jni(env);
  if (handle == 0) return veltrosia::to_java_string(jni, "");
  const auto& texts = veltrosia::RequestTexts::from_java(jni, url, source_url, request_type);
  const std::string redirect = veltrosia::guarded<std::string>({}, [&] {
    return veltrosia::engine_of(handle).redirect(texts.url, texts.source_url, texts.request_type);
  });
  return veltrosia::to_java_string(jni, redirect);
}

JNIEXPORT jstring JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeCosmetic(JNIEnv* env,
                                                                                 jclass,
                                                                                 jlong handle,
                                                                                 jstring url) {
  JniCall jni(env);
  if (handle == 0) return veltrosia::to_java_string(jni, "{}");
  const std::string url_text = veltrosia::from_java_string(jni, url);
  veltrosia::NativeEngine& native = veltrosia::native_of(handle);
  const veltrosia::PageAnswer answer = veltrosia::guarded<veltrosia::PageAnswer>(
      {false, "{}"},
      [&] { return native.engine.page_answer(url_text, native.generic_page_answer.ready()); });
  // Most pages have nothing of their own: their answer, the same for all of
  // them, is made into a Java String once.
  if (answer.only_generic) return native.generic_page_answer.get(jni, answer.json);
  return veltrosia::to_java_string(jni, answer.json);
}

JNIEXPORT jstring JNICALL Java_com_vuz_veltrosia_web_FilterEngine_nativeHidden(
    JNIEnv* env, jclass, jlong handle, jobjectArray classes, jobjectArray ids,
    jobjectArray exceptions) {
  JniCall jni(env);
  if (handle == 0) return veltrosia::to_java_string(jni, "[]");
  const std::vector<std::string> class_texts = veltrosia::from_java_string_array(jni, classes);
  const std::vector<std::string> id_texts = veltrosia::from_java_string_array(jni, ids);
  std::vector<std::string> exception_texts = veltrosia::from_java_string_array(jni, exceptions);
  const std::string json = veltrosia::guarded<std::string>("[]", [&] {
    const std::vector<std::string_view> class_views = veltrosia::views_of(class_texts);
    const std::vector<std::string_view> id_views = veltrosia::views_of(id_texts);
    return veltrosia::engine_of(handle).hidden_selectors(class_views, id_views,
                                                         std::move(exception_texts));
  });
  return veltrosia::to_java_string(jni, json);
}

}  // extern "C"
