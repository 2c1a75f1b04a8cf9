// A stand-in JVM for the conversion tests of the bridge: a JNI function
// table filled with fakes over objects that live as long as the `FakeJvm`.
// It records the calls a conversion makes, and whether it broke a JNI rule
// (a call with an exception pending, a bad argument, a leaked reference or
// unreleased characters). One `FakeJvm` per test; not thread-safe.
#ifndef VELTROSIA_BRIDGE_TESTS_FAKE_JVM_H_
#define VELTROSIA_BRIDGE_TESTS_FAKE_JVM_H_

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <jni.h>

#include "java_values.h"

namespace veltrosia::bridge_test {

// The JNI functions called, by name, in order.
using Calls = std::vector<std::string>;

struct FakeObject {
  std::string class_name;
  std::string utf;                    // a String's modified UTF-8
  std::vector<FakeObject*> elements;  // a String[]
  std::vector<jbyte> bytes;           // a byte[]
};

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
  bool bad_arguments = false;  // a null argument, an index or region out of range
  int live_local_refs = 0;     // made by the fakes, not yet deleted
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
  static Ref to_ref(FakeObject* object) {
    return reinterpret_cast<Ref>(object);
  }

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

// What a conversion must leave behind: every JNI rule kept, every local
// reference it made deleted (but `results` returned ones), every byte
// fetch released.
void expect_clean(const FakeJvm& jvm, int results = 0);

// The String class, looked up by the first conversion of a JVM.
inline const Calls kClassLookup = {"FindClass", "ExceptionCheck", "NewGlobalRef", "ExceptionCheck"};
// One String that is not empty.
inline const Calls kStringCalls = {"IsInstanceOf", "GetStringLength", "GetStringUTFRegion",
                                   "ExceptionCheck"};

// The calls of `parts`, one after the other.
Calls concat(std::initializer_list<Calls> parts);

// The bytes `from_java_byte_array` gives with a prefix of 3, after checking
// where it put them: the payload aligned, right after the prefix.
std::vector<std::uint8_t> bytes_of(JniCall& jni, jbyteArray array);

}  // namespace veltrosia::bridge_test

#endif  // VELTROSIA_BRIDGE_TESTS_FAKE_JVM_H_
