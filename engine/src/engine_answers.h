// The plain values an `Engine` answers the app with: part of the engine's
// boundary with engine.h, standard types only, so that the engine's own
// layers can make them without reaching up to the facade.
#ifndef VELTROSIA_ENGINE_ANSWERS_H_
#define VELTROSIA_ENGINE_ANSWERS_H_

#include <cstdint>
#include <string>

namespace veltrosia {

// The verdict of `nativeCheck`.
enum class CheckVerdict : int32_t {
  allow = 0,
  block = 1,
  block_with_redirect = 2,
};

// The answer to a page query.
struct PageAnswer {
  // True when the page has nothing of its own, so that its answer is the
  // one every such page of the engine gets (the generic selectors alone).
  bool only_generic = false;
  // The answer's JSON text; left empty for an only-generic page when the
  // caller said it keeps that answer already.
  std::string json;
};

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_ANSWERS_H_
