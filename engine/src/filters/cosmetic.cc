/*
 * Parses one cosmetic list line into a `CosmeticFilter`. `from_rule_text` first finds the
 * separator: the first '#', the second '#', and the marker between them. It reads the hostname
 * part before the separator into four sorted hash lists. It then takes the body after the
 * separator either as a "+js(...)" scriptlet call or, through `parse_selector_action`, as a
 * selector with an optional action. That function tries a declaration block, then
 * `action_operator_table`, then a ":remove()" suffix. Each refusal comes back as a
 * `CosmeticFilterParseError` value, and the first one met decides.
 */
#include "filters/cosmetic.h"

#include <algorithm>
#include <utility>

#include "base/internal_error.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

using Error = CosmeticFilterParseError;

// Sorts `hashes` (duplicates stay) and moves it into `out`, or leaves `out`
// absent when it is empty.
void finish_hash_list(std::vector<Hash>& hashes, std::optional<std::vector<Hash>>& out) {
  // Leaving `out` untouched on empty is what keeps a list absent rather than present and empty.
  if (hashes.empty()) return;
  std::sort(hashes.begin(), hashes.end());
  out = std::move(hashes);
}

// The hash of one hostname or entity name: ASCII names as written, others in
// their IDNA ASCII form, which must exist and not be empty.
std::optional<Hash> hash_cosmetic_name(std::string_view name) {
  // ASCII names skip the IDNA conversion and go to `hash_text` unchanged.
  if (is_ascii(name)) return hash_text(name);
  const std::optional<std::string> ascii = idna_to_ascii(name);
  // A failed or empty conversion gives nullopt, which `parse_cosmetic_hostnames` turns into
  // `hostname_idna_failure`.
  if (!ascii || ascii->empty()) return std::nullopt;
  return hash_text(*ascii);
}

// The separator of a line: where its first '#' is, where the body starts,
// and whether it is an exception.
struct Separator {
  size_t start;  // position of the first '#'
  size_t body;   // position after the second '#'
  bool exception;
};

// Worked cases: "a.com#@?#div" gives start 5, body 9 and exception; "##div" gives start 0 and body
// 2; a line with one '#' gives `unsupported_syntax`; a line with none gives `missing_separator`; a
// marker such as "$" gives `unsupported_syntax`.
std::variant<Separator, Error> find_separator(std::string_view line) {
  const size_t p = line.find('#');
  if (p == std::string_view::npos) return Error::missing_separator;
  const size_t q = line.find('#', p + 1);
  if (q == std::string_view::npos) return Error::unsupported_syntax;
  const std::string_view marker = line.substr(p + 1, q - p - 1);
  bool exception = false;
  if (!marker.empty() && marker.front() == '@') {
    // This check runs before the marker shape is checked, so "#@x#div" at line start gives
    // `exception_without_hostnames`, not `unsupported_syntax`.
    if (p == 0) return Error::exception_without_hostnames;
    if (marker != "@" && marker != "@?") return Error::unsupported_syntax;
    exception = true;
  } else if (!marker.empty() && marker != "?") {
    return Error::unsupported_syntax;
  }
  return Separator{p, q + 1, exception};
}

// The block body of "selector { declarations }": `remove` for a "remove: true"
// declaration, refused for "remove: false", else `style` with the whole body.
std::variant<CosmeticAction, Error> declaration_block_action(std::string_view block) {
  // Only the text before the first ':' is compared with "remove". So "remove: true;" gives
  // `remove`, while "remove: true; color: red" has the value "true; color: red" and falls through
  // to `style` with the whole block.
  const size_t colon = block.find(':');
  if (colon != std::string_view::npos && trim_white_space(block.substr(0, colon)) == "remove") {
    std::string_view value = trim_white_space(block.substr(colon + 1));
    if (!value.empty() && value.back() == ';') value.remove_suffix(1);
    if (value == "true") return CosmeticAction{CosmeticActionKind::remove, {}};
    if (value == "false") return Error::invalid_action_syntax;
  }
  return CosmeticAction{CosmeticActionKind::style, std::string(block)};
}

// A body ending in '}': the selector before the last '{' and the block's action.
std::variant<SelectorAction, Error> parse_declaration_block(std::string_view body) {
  // The last '{' is taken, so a '{' inside the selector stays part of it. The caller guarantees
  // that the body ends in '}'.
  const size_t open = body.rfind('{');
  if (open == std::string_view::npos) return Error::invalid_action_syntax;
  const std::string_view selector = trim_white_space_end(body.substr(0, open));
  // A block with nothing before it, such as "{ color: red }", is refused.
  if (selector.empty()) return Error::invalid_action_syntax;
  // The length drops the '{' and the final '}'. For example, "div { color: red }" has open 4 and
  // size 18, so substr(5, 12) gives " color: red ", which trims to "color: red".
  const std::string_view block = trim_white_space(body.substr(open + 1, body.size() - open - 2));
  auto action = declaration_block_action(block);
  if (auto* error = std::get_if<Error>(&action)) return *error;
  return SelectorAction{selector, std::move(std::get<CosmeticAction>(action))};
}

// The scriptlet call text of a body "+js(...)" that directly follows the
// separator and closes the line, or nullopt when the body is no such call.
std::optional<std::string_view> scriptlet_call(std::string_view line, size_t body) {
  // `rest` is taken before any trimming, so white space between the separator and "+js(" means the
  // body is not a scriptlet call. Example: "a.com##+js(f, x)" has body 7 and size 16, so
  // substr(11, 4) gives "f, x".
  const std::string_view rest = line.substr(body);
  if (rest.size() < 5 || !rest.starts_with("+js(") || !line.ends_with(')')) return std::nullopt;
  // "+js(" is 4 bytes and the final ')' is not among them, since rest >= 5.
  return line.substr(body + 4, line.size() - body - 5);
}

}  // namespace

std::string_view selector_operator_name(SelectorOperatorKind kind) {
  switch (kind) {
    case SelectorOperatorKind::css_selector:
      return "css-selector";
    case SelectorOperatorKind::has_text:
      return "has-text";
    case SelectorOperatorKind::matches_attr:
      return "matches-attr";
    case SelectorOperatorKind::matches_css:
      return "matches-css";
    case SelectorOperatorKind::matches_css_before:
      return "matches-css-before";
    case SelectorOperatorKind::matches_css_after:
      return "matches-css-after";
    case SelectorOperatorKind::matches_path:
      return "matches-path";
    case SelectorOperatorKind::min_text_length:
      return "min-text-length";
    case SelectorOperatorKind::upward:
      return "upward";
    case SelectorOperatorKind::xpath:
      return "xpath";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray byte.
  internal_error("unknown selector operator kind");
}

std::string_view cosmetic_action_name(CosmeticActionKind kind) {
  switch (kind) {
    case CosmeticActionKind::remove:
      return "remove";
    case CosmeticActionKind::style:
      return "style";
    case CosmeticActionKind::remove_attr:
      return "remove-attr";
    case CosmeticActionKind::remove_class:
      return "remove-class";
  }
  // Reached only for a value outside the enumerators.
  internal_error("unknown cosmetic action kind");
}

std::variant<CosmeticHostnames, CosmeticFilterParseError> parse_cosmetic_hostnames(
    std::string_view line, size_t end) {
  check(end <= line.size() && is_char_boundary(line, end),
        "hostname part does not end on a character boundary");
  // A line starting with '[' is refused before any splitting.
  if (line.starts_with('[')) return Error::bracketed_hostnames;

  std::vector<Hash> entities, negated_entities, hostnames, negated_hostnames;
  bool saw_regex = false;
  // The part is split at commas. Empty items, from ",," or from a leading or trailing comma, add
  // nothing.
  std::string_view rest = line.substr(0, end);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (!item.empty()) {
      const bool negated = item.front() == '~';
      std::string_view name = negated ? item.substr(1) : item;
      // "~shop.*" is read as a negated entity with the name "shop", and "~a.com" as a negated
      // hostname.
      const bool entity = item.size() > 1 && item.ends_with(".*");
      if (entity) name.remove_suffix(2);
      // Regex items ("/.../") are not hashed, and they are dropped when other names are present.
      if (!name.empty() && name.front() == '/') {
        saw_regex = true;
      } else {
        const std::optional<Hash> hash = hash_cosmetic_name(name);
        // The first name that fails conversion refuses the whole line.
        if (!hash) return Error::hostname_idna_failure;
        auto& list = entity ? (negated ? negated_entities : entities)
                            : (negated ? negated_hostnames : hostnames);
        list.push_back(*hash);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A part made only of regex items gives no usable name and is refused.
  if (saw_regex && entities.empty() && negated_entities.empty() && hostnames.empty() &&
      negated_hostnames.empty()) {
    return Error::unsupported_syntax;
  }

  CosmeticHostnames result;
  finish_hash_list(entities, result.entity_hashes);
  finish_hash_list(negated_entities, result.negated_entity_hashes);
  finish_hash_list(hostnames, result.hostname_hashes);
  finish_hash_list(negated_hostnames, result.negated_hostname_hashes);
  return result;
}

std::optional<CosmeticFilterParseError> check_action_argument(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  const char first = argument.front();
  // Only the first character is checked. For example, "foo'bar" is accepted, while "'foo'" and
  // "/re/" are refused.
  if (first == '"' || first == '\'' || first == '/') return Error::unsupported_syntax;
  return std::nullopt;
}

ActionArgumentResult parse_style_argument(std::string_view argument) {
  // `style` arguments are not passed through `check_action_argument`.
  return CosmeticAction{CosmeticActionKind::style, std::string(argument)};
}

ActionArgumentResult parse_remove_attr_argument(std::string_view argument) {
  if (auto error = check_action_argument(argument)) return *error;
  return CosmeticAction{CosmeticActionKind::remove_attr, std::string(argument)};
}

ActionArgumentResult parse_remove_class_argument(std::string_view argument) {
  if (auto error = check_action_argument(argument)) return *error;
  return CosmeticAction{CosmeticActionKind::remove_class, std::string(argument)};
}

std::variant<SelectorAction, CosmeticFilterParseError> parse_selector_action(
    std::string_view body) {
  check(!body.empty(), "cosmetic rule body is empty");
  // The checks run in a fixed order: '^' first, then a trailing '}', then the operator table, then
  // ":remove()".
  if (body.front() == '^') return Error::html_filtering;
  if (body.back() == '}') return parse_declaration_block(body);

  // Each entry is searched for anywhere in the body, and table order, not position, decides. For
  // example, "div:remove-attr(x):style(y)" matches ":style(", giving the selector
  // "div:remove-attr(x)" and the argument "y".
  for (const ActionOperator& op : action_operator_table) {
    const size_t at = body.find(op.text);
    if (at == std::string_view::npos) continue;
    // An operator that is found in a body not ending in ')' refuses the line rather than trying
    // the next entry.
    if (body.back() != ')') return Error::invalid_action_syntax;
    // The operator ends in '(' and the body in ')', so the argument range
    // [at + size, size - 1) is never reversed.
    const size_t start = at + op.text.size();
    auto action = op.parse_argument(body.substr(start, body.size() - 1 - start));
    if (auto* error = std::get_if<Error>(&action)) return *error;
    // For "a:style(color: red)" the operator is at 1 and start is 8, giving the selector "a" and
    // the argument "color: red".
    return SelectorAction{body.substr(0, at), std::move(std::get<CosmeticAction>(action))};
  }

  constexpr std::string_view kRemove = ":remove()";
  if (body.ends_with(kRemove)) {
    return SelectorAction{body.substr(0, body.size() - kRemove.size()),
                          CosmeticAction{CosmeticActionKind::remove, {}}};
  }
  // With no action found, the body is a plain hiding selector.
  return SelectorAction{body, std::nullopt};
}

std::vector<SelectorOperator> css_selector_operators(std::string_view selector) {
  std::vector<SelectorOperator> operators;
  operators.push_back(SelectorOperator{SelectorOperatorKind::css_selector, std::string(selector)});
  return operators;
}

CosmeticFilter::ParseResult CosmeticFilter::from_rule_text(std::string_view line, bool debug,
                                                           PermissionBits permission) {
  const auto separator_or = find_separator(line);
  if (auto* error = std::get_if<Error>(&separator_or)) return *error;
  const Separator separator = std::get<Separator>(separator_or);
  // The separator at position 0 means no hostname part: a generic rule.
  const bool generic = separator.start == 0;

  CosmeticFilter filter;
  if (separator.exception) filter.flags.set(CosmeticFilterFlags::exception);
  if (!generic) {
    auto hostnames_or = parse_cosmetic_hostnames(line, separator.start);
    if (auto* error = std::get_if<Error>(&hostnames_or)) return *error;
    CosmeticHostnames& hostnames = std::get<CosmeticHostnames>(hostnames_or);
    filter.entity_hashes = std::move(hostnames.entity_hashes);
    filter.hostname_hashes = std::move(hostnames.hostname_hashes);
    filter.negated_entity_hashes = std::move(hostnames.negated_entity_hashes);
    filter.negated_hostname_hashes = std::move(hostnames.negated_hostname_hashes);
  }

  // The body is trimmed here, but `scriptlet_call` below reads the untrimmed line.
  const std::string_view body = trim_white_space(line.substr(separator.body));
  if (body.empty()) return Error::empty_selector;

  if (const auto call = scriptlet_call(line, separator.body)) {
    // Scriptlet rules need a hostname part.
    if (generic) return Error::generic_scriptlet;
    // Splitting only decides whether the call is acceptable; the rule keeps
    // the unsplit text, which the scriptlet assembly splits again.
    if (!split_scriptlet_arguments(*call)) return Error::invalid_scriptlet_arguments;
    // For a scriptlet rule the one `css_selector` operator holds the call text, and `action` stays
    // absent.
    filter.selector = css_selector_operators(*call);
    filter.flags.set(CosmeticFilterFlags::script_inject);
  } else {
    auto selector_action_or = parse_selector_action(body);
    if (auto* error = std::get_if<Error>(&selector_action_or)) return *error;
    SelectorAction& selector_action = std::get<SelectorAction>(selector_action_or);
    filter.selector = css_selector_operators(selector_action.selector);
    filter.action = std::move(selector_action.action);
    // Checked after parsing, so a body error in a generic rule wins over `generic_action`.
    if (generic && filter.action) return Error::generic_action;
  }

  // This comes after the body checks, so a body error is reported first.
  if (filter.is_exception() && (filter.negated_hostname_hashes || filter.negated_entity_hashes)) {
    return Error::exception_with_negated_hostnames;
  }
  if (debug) filter.raw_line = std::string(line);
  filter.permission = permission;
  return filter;
}

std::optional<std::string_view> CosmeticFilter::as_css_selector() const {
  // The parser always leaves exactly one operator, so an empty list here means a record built some
  // other way.
  check(!selector.empty(), "assertion failed: !self.selector.is_empty()");
  if (selector.size() == 1 && selector.front().kind == SelectorOperatorKind::css_selector) {
    return std::string_view(selector.front().text);
  }
  return std::nullopt;
}

}  // namespace veltrosia
