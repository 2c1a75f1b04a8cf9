// Internal errors: broken invariants that end the current native call.
//
// Expected failures (a rule that does not parse, a url that does not parse, a
// refused image) are values and never use this. An internal error is thrown
// as `InternalError`; nothing inside the engine catches it, and the bridge
// turns it into the neutral value of the native method that was running.
#ifndef VELTROSIA_BASE_INTERNAL_ERROR_H_
#define VELTROSIA_BASE_INTERNAL_ERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrosia {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

// Throws `InternalError` with `message`.
[[noreturn]] void internal_error(std::string_view message);

// Throws `InternalError` with `message` unless `condition` holds.
inline void check(bool condition, std::string_view message) {
  if (!condition) [[unlikely]]
    internal_error(message);
}

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_INTERNAL_ERROR_H_
