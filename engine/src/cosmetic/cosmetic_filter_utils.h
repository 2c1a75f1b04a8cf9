// Small helpers of the cosmetic filtering subsystem: the class or id key
// under which a generic hiding selector is filed, and the split of a stored
// scriptlet value into its call text and permission bits.
//
// Both functions are pure and keep no state; they may run on any thread.
#ifndef VELTROSIA_COSMETIC_COSMETIC_FILTER_UTILS_H_
#define VELTROSIA_COSMETIC_COSMETIC_FILTER_UTILS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/scriptlet_arguments.h"

namespace veltrosia {

// The leading ".name" or "#name" of `selector`, with its CSS escapes
// resolved: a backslash with hexadecimal digits and one space stands for the
// code point of the digits, a backslash with any other character (not a line
// feed) for that character. The name is the longest run of Unicode word
// characters, "-" and escapes after the first byte. Gives nullopt when the
// selector does not start with such a name, or when a hexadecimal escape does
// not fit in 32 bits or is not a Unicode scalar value.
std::optional<std::string> leading_class_or_id(std::string_view selector);

// A stored scriptlet value split into its call text (a view into `value`) and
// the permission bits written as its last two lowercase hexadecimal digits.
struct ScriptPermission {
  std::string_view call;
  PermissionBits permission;
};

// Splits one value of `hostname_inject_script_values`. A value that does not
// end in two lowercase hexadecimal digits gives the empty call with bits 0. A
// value of two or more bytes that is one character is an internal error.
ScriptPermission split_script_permission(std::string_view value);

}  // namespace veltrosia

#endif  // VELTROSIA_COSMETIC_COSMETIC_FILTER_UTILS_H_
