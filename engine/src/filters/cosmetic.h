// The cosmetic rule parser: one list line of the form
//   [hostnames and entities] separator body
// with the separators ##, #@#, #?# and #@?#, and a body that is a CSS
// selector, a selector with an action, or a scriptlet call "+js(...)".
//
// Everything here is a pure function of its arguments (apart from reading the
// process-wide IDNA tables) and may run on any thread. Refused lines are
// values (`CosmeticFilterParseError`); only broken invariants throw
// `InternalError`.
#ifndef VELTROSIA_FILTERS_COSMETIC_H_
#define VELTROSIA_FILTERS_COSMETIC_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/hashes.h"
#include "base/scriptlet_arguments.h"

namespace veltrosia {

// Why a cosmetic line gives no rule. The numeric values are fixed; 4 and 5
// are unused. Engine building counts these; they are never reported further.
enum class CosmeticFilterParseError : uint8_t {
  hostname_idna_failure = 0,
  invalid_action_syntax = 1,
  unsupported_syntax = 2,
  missing_separator = 3,
  exception_without_hostnames = 6,
  generic_scriptlet = 7,
  generic_action = 8,
  exception_with_negated_hostnames = 9,
  empty_selector = 10,
  html_filtering = 11,
  invalid_scriptlet_arguments = 12,
  bracketed_hostnames = 13,
};

// The flag byte of a `CosmeticFilter`.
struct CosmeticFilterFlags {
  static constexpr uint8_t exception = 0x01;      // separator #@# or #@?#
  static constexpr uint8_t script_inject = 0x02;  // body "+js(" ... ")"

  uint8_t bits = 0;

  constexpr bool has(uint8_t flag) const { return (bits & flag) != 0; }
  constexpr void set(uint8_t flag) { bits |= flag; }
  friend constexpr bool operator==(CosmeticFilterFlags, CosmeticFilterFlags) = default;
};

// The kinds of one selector step. Only `css_selector` is produced by the
// parser; the others exist for the procedural JSON writer.
enum class SelectorOperatorKind : uint8_t {
  css_selector = 0,
  has_text = 1,
  matches_attr = 2,
  matches_css = 3,
  matches_css_before = 4,
  matches_css_after = 5,
  matches_path = 6,
  min_text_length = 7,
  upward = 8,
  xpath = 9,
};

// The name under which the procedural JSON writes `kind` ("css-selector", ...).
std::string_view selector_operator_name(SelectorOperatorKind kind);

// One step of a selector: a kind and its text argument.
struct SelectorOperator {
  SelectorOperatorKind kind = SelectorOperatorKind::css_selector;
  std::string text;

  friend bool operator==(const SelectorOperator&, const SelectorOperator&) = default;
};

enum class CosmeticActionKind : uint8_t {
  remove = 0,
  style = 1,
  remove_attr = 2,
  remove_class = 3,
};

// The name of `kind` ("remove", "style", "remove-attr", "remove-class").
std::string_view cosmetic_action_name(CosmeticActionKind kind);

// What to do with the selected elements. `argument` is empty for `remove`.
struct CosmeticAction {
  CosmeticActionKind kind = CosmeticActionKind::remove;
  std::string argument;

  friend bool operator==(const CosmeticAction&, const CosmeticAction&) = default;
};

// The four hash lists of a hostname part. Each list is absent when it has no
// entry; a present list is sorted ascending and may hold duplicates.
struct CosmeticHostnames {
  std::optional<std::vector<Hash>> entity_hashes;
  std::optional<std::vector<Hash>> negated_entity_hashes;
  std::optional<std::vector<Hash>> hostname_hashes;
  std::optional<std::vector<Hash>> negated_hostname_hashes;
};

// One parsed cosmetic rule; owned by whoever holds it.
struct CosmeticFilter {
  // Absent for a plain hiding rule and for a scriptlet rule.
  std::optional<CosmeticAction> action;
  // Never empty: the parser makes exactly one `css_selector` operator (for a
  // scriptlet rule it holds the call text between "+js(" and ")").
  std::vector<SelectorOperator> selector;
  // Entities ("name.*"), hostnames, and their '~' forms; see
  // `CosmeticHostnames` for the invariants.
  std::optional<std::vector<Hash>> entity_hashes;
  std::optional<std::vector<Hash>> hostname_hashes;
  std::optional<std::vector<Hash>> negated_entity_hashes;
  std::optional<std::vector<Hash>> negated_hostname_hashes;
  // The whole line, only when the build keeps debug data.
  std::optional<std::string> raw_line;
  CosmeticFilterFlags flags;
  // The permission of the list the line came from.
  PermissionBits permission{};

  using ParseResult = std::variant<CosmeticFilter, CosmeticFilterParseError>;

  // Parses one trimmed list line. The line is copied only into `raw_line`,
  // and only when `debug` is true.
  static ParseResult from_rule_text(std::string_view line, bool debug, PermissionBits permission);

  // The selector text when `selector` is exactly one `css_selector`; nullopt
  // otherwise. The view points into this record. An empty `selector` is an
  // internal error.
  std::optional<std::string_view> as_css_selector() const;

  bool is_exception() const { return flags.has(CosmeticFilterFlags::exception); }
  bool is_script_inject() const { return flags.has(CosmeticFilterFlags::script_inject); }
};

// Reads the hostname part `line[0, end)`, where `end` is the position of the
// first '#'. Gives `bracketed_hostnames`, `hostname_idna_failure` or
// `unsupported_syntax` on refusal. `end` off a character boundary (or past the
// line) is an internal error.
std::variant<CosmeticHostnames, CosmeticFilterParseError> parse_cosmetic_hostnames(
    std::string_view line, size_t end);

// A rule body split into its selector (a slice of the body) and action.
struct SelectorAction {
  std::string_view selector;
  std::optional<CosmeticAction> action;
};

// Splits a trimmed, non-empty body. Gives `html_filtering`,
// `invalid_action_syntax` or `unsupported_syntax` on refusal.
std::variant<SelectorAction, CosmeticFilterParseError> parse_selector_action(std::string_view body);

// The selector as the record's operator list: one `css_selector` with a copy
// of `selector`.
std::vector<SelectorOperator> css_selector_operators(std::string_view selector);

using ActionArgumentResult = std::variant<CosmeticAction, CosmeticFilterParseError>;

// The argument parsers of the action operators.
ActionArgumentResult parse_style_argument(std::string_view argument);
ActionArgumentResult parse_remove_attr_argument(std::string_view argument);
ActionArgumentResult parse_remove_class_argument(std::string_view argument);

// Accepts an empty argument or one that starts with neither a quote nor '/';
// gives `unsupported_syntax` otherwise.
std::optional<CosmeticFilterParseError> check_action_argument(std::string_view argument);

// One action operator: the text looked for in a body and the parser of the
// text between it and the closing ')'.
struct ActionOperator {
  std::string_view text;
  ActionArgumentResult (*parse_argument)(std::string_view argument);
};

// Tried in this order; the first entry found anywhere in a body decides.
inline constexpr std::array<ActionOperator, 3> action_operator_table = {{
    {":style(", parse_style_argument},
    {":remove-attr(", parse_remove_attr_argument},
    {":remove-class(", parse_remove_class_argument},
}};

}  // namespace veltrosia

#endif  // VELTROSIA_FILTERS_COSMETIC_H_
