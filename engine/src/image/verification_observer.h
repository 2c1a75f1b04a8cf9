// What the verification walk meets, for tools that study an image's bytes.
//
// `verify_image_root` (verification.h) with an observer walks the payload exactly as
// verification does (every check, limit and error the same) and tells the
// observer about each object once it has passed its own checks: tables with
// their vtables, the fields present in them, vectors and strings, each with
// its position in the payload. The shared objects that the walk checks once
// (verification.h) are reported once, where the walk first reaches them;
// other objects are reported each time they are reached. The walk is always the full walk: the
// quick walk of rule tables and string vectors reports nothing, so it is not taken.
//
// Verification without an observer pays nothing for this: the walk is a
// template on its observer, and the engine's own walk has none.
//
// The reports of a walk that fails stop at its error; a caller that wants
// only sound images drops what it gathered when an error is returned.
#ifndef VELTROSIA_IMAGE_VERIFICATION_OBSERVER_H_
#define VELTROSIA_IMAGE_VERIFICATION_OBSERVER_H_

#include <cstdint>
#include <string_view>

namespace veltrosia {

// What the elements of a vector are.
enum class VectorElements : uint8_t { scalars, strings, tables };

// Called in the walk's order: depth first, the fields of a table in slot
// order, each field's objects before the next field. Type and field names
// are those of the schema (static strings).
class VerificationObserver {
 public:
  virtual ~VerificationObserver() = default;

  // A table of type `type` at `position` (its 4-byte vtable offset), whose
  // vtable at `vtable` is `vtable_size` bytes, all inside the payload. Its
  // fields follow, then `leave_table`.
  virtual void enter_table(std::string_view type, uint64_t position, uint64_t vtable,
                           uint64_t vtable_size) = 0;
  virtual void leave_table() = 0;
  // A present field of the table entered last: its name, and its position
  // and `size` bytes inside the payload: a scalar, or with `reference` the
  // 4-byte offset of the object that follows.
  virtual void field(std::string_view name, uint64_t position, uint64_t size, bool reference) = 0;
  // A vector whose 4-byte count at `position` is followed by `count`
  // elements of `element_size` bytes, all inside the payload. For offsets,
  // the strings or tables they refer to follow; then `leave_vector`.
  virtual void enter_vector(uint64_t position, uint64_t count, uint64_t element_size,
                            VectorElements elements) = 0;
  virtual void leave_vector() = 0;
  // A string whose 4-byte length at `position` is followed by `length`
  // bytes of valid UTF-8 and a NUL, all inside the payload.
  virtual void string(uint64_t position, uint64_t length) = 0;
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFICATION_OBSERVER_H_
