// The scriptlet call as a rule writes it: the splitter of the text between
// "+js(" and ")" into its arguments, which the cosmetic rule parser uses to
// accept a rule, the scriptlet assembly to build a page's script and image
// verification to check a stored call, and the permission mask that a list
// gives its scriptlet rules.
//
// Thread-safety: free functions, pure.
#ifndef VELTROSIA_BASE_SCRIPTLET_ARGUMENTS_H_
#define VELTROSIA_BASE_SCRIPTLET_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrosia {

// The 8-bit permission mask of a resource and of the rules that may use it.
// A resource with bits P serves a rule holding mask M only when P has no bit
// outside M; a resource with no bits serves every rule.
struct PermissionBits {
  std::uint8_t bits = 0;

  friend constexpr bool operator==(PermissionBits, PermissionBits) = default;

  constexpr PermissionBits operator|(PermissionBits other) const {
    return PermissionBits{static_cast<std::uint8_t>(bits | other.bits)};
  }

  // True when a resource holding these bits may serve a rule holding `mask`.
  constexpr bool is_allowed_by(PermissionBits mask) const { return (bits & ~mask.bits) == 0; }
};

// The outcome of `find_unescaped_separator`.
struct SeparatorSearch {
  // Byte position of the first separator not escaped by a backslash.
  std::optional<std::size_t> position;
  // Set when an escaped separator was passed on the way (also when none was
  // found).
  bool passed_escaped = false;
};

// Finds the first `separator` in `text` preceded by an even number (zero
// included) of backslashes. `separator` must be ASCII and not a backslash (a
// backslash is an internal error).
SeparatorSearch find_unescaped_separator(std::string_view text, char separator);

// Splits the text between a scriptlet rule's "+js(" and ")" into its
// comma-separated arguments, each optionally quoted with ", ' or `; the
// first argument is the scriptlet's name. White space around unquoted
// arguments is dropped; "\," in an argument stands for a comma. Returns
// nullopt when a quoted argument is not closed, or its closing quote is
// followed by anything but optional white space and a comma.
std::optional<std::vector<std::string>> split_scriptlet_arguments(std::string_view text);
// Whether `split_scriptlet_arguments` of `text` gives arguments, decided
// without making them.
bool scriptlet_arguments_split(std::string_view text);

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_SCRIPTLET_ARGUMENTS_H_
