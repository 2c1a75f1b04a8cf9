// Compile-time check of the Java declaration: javac writes the C declarations
// of FilterEngine's native methods from FilterEngine.java, and each must have
// the parameters and result the native side implements.
#include <type_traits>

#include <jni.h>

#include "com_vuz_veltrosia_web_FilterEngine.h"

namespace {

// Comparing the whole function-pointer type makes any difference in a parameter, in its order or
// in the result fail the build.
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeCreate),
                             jlong (*)(JNIEnv*, jclass, jobjectArray, jstring)>);
// nativeCreate and nativeDeserialize give a jlong, and the methods below take it back as their
// third parameter, after JNIEnv* and jclass.
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeDeserialize),
                             jlong (*)(JNIEnv*, jclass, jbyteArray, jstring)>);
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeSerialize),
                             jbyteArray (*)(JNIEnv*, jclass, jlong)>);
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeFree),
                             void (*)(JNIEnv*, jclass, jlong)>);
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeCheck),
                             jint (*)(JNIEnv*, jclass, jlong, jstring, jstring, jstring)>);
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeRedirect),
                             jstring (*)(JNIEnv*, jclass, jlong, jstring, jstring, jstring)>);
static_assert(std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeCosmetic),
                             jstring (*)(JNIEnv*, jclass, jlong, jstring)>);
// nativeHidden takes the handle and then three String arrays, and answers with a String.
static_assert(
    std::is_same_v<decltype(&Java_com_vuz_veltrosia_web_FilterEngine_nativeHidden),
                   jstring (*)(JNIEnv*, jclass, jlong, jobjectArray, jobjectArray, jobjectArray)>);

}  // namespace
