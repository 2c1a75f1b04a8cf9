// The reader's side of the schema's required fields. Generated accessors
// return null for an absent field and do not check bounds; the views read
// required fields through `required_field`, so that an image that skipped
// verification and lacks one ends the call with an internal error instead of
// a null dereference. Pure; safe on any thread.
#ifndef VELTROSIA_IMAGE_REQUIRED_FIELD_H_
#define VELTROSIA_IMAGE_REQUIRED_FIELD_H_

#include <string>
#include <string_view>

#include "base/internal_error.h"

namespace veltrosia {

// `field`, which the schema marks required; absent is an internal error
// "missing required field <name>".
template <typename T>
const T& required_field(const T* field, std::string_view name) {
  if (field == nullptr) [[unlikely]] {
    internal_error(std::string("missing required field ") + std::string(name));
  }
  return *field;
}

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_REQUIRED_FIELD_H_
