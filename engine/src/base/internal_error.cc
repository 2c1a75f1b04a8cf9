/*
 * Throws the InternalError raised by check, copying the message.
 */
#include "base/internal_error.h"

namespace veltrosia {

void internal_error(std::string_view message) { throw InternalError(std::string(message)); }

}  // namespace veltrosia
