#include "base/scriptlet_arguments.h"

#include <algorithm>

#include "base/internal_error.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Skips leading white space, but only when something that is not white space
// follows it; a text of only white space is returned unchanged.
std::string_view skip_white_space_before_content(std::string_view text) {
  std::string_view trimmed = trim_white_space_start(text);
  return trimmed.empty() ? text : trimmed;
}

// Resolves "\," to ",", keeps every pair of backslashes as a pair, keeps a
// backslash before any other character, and drops a final unpaired one.
std::string unescape_commas(std::string_view argument) {
  std::string out;
  out.reserve(argument.size());
  bool pending_backslash = false;
  for (char c : argument) {
    if (c == '\\') {
      if (pending_backslash) out.append("\\\\");
      pending_backslash = !pending_backslash;
    } else if (c == ',') {
      out.push_back(',');
      pending_backslash = false;
    } else {
      if (pending_backslash) out.push_back('\\');
      out.push_back(c);
      pending_backslash = false;
    }
  }
  return out;
}

}  // namespace

SeparatorSearch find_unescaped_separator(std::string_view text, char separator) {
  check(separator != '\\', "find_unescaped_separator: backslash as separator");
  SeparatorSearch result;
  std::size_t from = 0;
  while (true) {
    std::size_t pos = text.find(separator, from);
    if (pos == std::string_view::npos) return result;
    std::size_t backslashes = 0;
    while (backslashes < pos && text[pos - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) {
      result.position = pos;
      return result;
    }
    result.passed_escaped = true;
    from = pos + 1;
  }
}

namespace {

// Walks the arguments of a scriptlet call text in order, handing each to
// `visit` with whether it passed an escaped comma (so that it needs
// `unescape_commas`); false when the text does not split.
template <typename Visit>
bool for_each_scriptlet_argument(std::string_view text, Visit visit) {
  if (trim_white_space(text).empty()) return true;
  std::string_view rest = text;
  while (true) {
    rest = skip_white_space_before_content(rest);
    if (rest.empty()) return true;

    std::string_view argument;
    bool passed_escaped = false;
    if (is_quote(rest.front())) {
      std::string_view body = rest.substr(1);
      SeparatorSearch close = find_unescaped_separator(body, rest.front());
      if (!close.position) return false;
      argument = body.substr(0, *close.position);
      passed_escaped = close.passed_escaped;
      std::string_view after = body.substr(*close.position + 1);
      if (after.empty()) {
        rest = after;
      } else {
        after = skip_white_space_before_content(after);
        if (after.front() != ',') return false;
        rest = after.substr(1);
      }
    } else {
      SeparatorSearch comma = find_unescaped_separator(rest, ',');
      passed_escaped = comma.passed_escaped;
      if (comma.position) {
        argument = trim_white_space_end(rest.substr(0, *comma.position));
        rest = rest.substr(*comma.position + 1);
      } else {
        argument = trim_white_space_end(rest);
        rest = {};
      }
    }
    visit(argument, passed_escaped);
  }
}

}  // namespace

std::optional<std::vector<std::string>> split_scriptlet_arguments(std::string_view text) {
  std::vector<std::string> arguments;
  const bool split = for_each_scriptlet_argument(
      text, [&arguments](std::string_view argument, bool passed_escaped) {
        arguments.push_back(passed_escaped ? unescape_commas(argument) : std::string(argument));
      });
  if (!split) return std::nullopt;
  return arguments;
}

bool scriptlet_arguments_split(std::string_view text) {
  // Only a quoted argument can fail to split.
  if (std::none_of(text.begin(), text.end(), [](char c) { return is_quote(c); })) return true;
  return for_each_scriptlet_argument(text, [](std::string_view, bool) {});
}

}  // namespace veltrosia
