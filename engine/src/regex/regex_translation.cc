#include "regex/regex_translation.h"

#include <vector>

#include "base/text.h"
#include "base/unicode.h"
#include "filters/abstract_network.h"

namespace veltrosia {
namespace {

// The separator class written for '^' inside a pattern, and for a final '^'.
constexpr std::string_view kSeparator = "(?:[^\\w\\d\\._%-])";
constexpr std::string_view kTrailingSeparator = "(?:[^\\w\\d\\._%-]|$)";

bool is_metachar(char c) {
  switch (c) {
    case '|':
    case '.':
    case '$':
    case '+':
    case '?':
    case '{':
    case '}':
    case '(':
    case ')':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// Writes one pattern character as the escaping and '*' passes do.
void append_escaped(std::string& out, char c) {
  if (is_metachar(c)) {
    out += '\\';
    out += c;
  } else if (c == '*') {
    out += ".*";
  } else {
    out += c;
  }
}

// The text of a wildcard pattern as an expression, in one pass that gives
// the same text as these replace-all passes in order: a backslash before each
// of | . $ + ? { } ( ) [ ]; each '*' to ".*"; each '^' followed by a
// character other than a line feed to the separator class followed by that
// character (which is not scanned again for '^'); a final '^' to the
// separator-or-end class.
std::string rewrite_wildcard_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '^') {
      append_escaped(out, c);
      continue;
    }
    if (i + 1 == n) {
      out += kTrailingSeparator;
    } else if (text[i + 1] == '\n') {
      out += '^';
    } else {
      out += kSeparator;
      const char next = text[++i];
      if (next == '^') {
        // Taken by the separator pass as its character; only a final '^'
        // is still rewritten, by the trailing pass.
        if (i + 1 == n) {
          out += kTrailingSeparator;
        } else {
          out += '^';
        }
      } else {
        append_escaped(out, next);
      }
    }
  }
  return out;
}

// RE2's \s lacks the vertical tab that ASCII \s has; [[:space:]] holds it.
// Rewrites \s and \S outside and inside bracketed classes.
std::string with_ascii_space_classes(std::string_view expr) {
  if (expr.find("\\s") == std::string_view::npos && expr.find("\\S") == std::string_view::npos) {
    return std::string(expr);
  }
  std::string out;
  out.reserve(expr.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '\\' && i + 1 < expr.size()) {
      const char e = expr[++i];
      if (e == 's') {
        out += in_class ? "[:space:]" : "[[:space:]]";
      } else if (e == 'S') {
        out += in_class ? "[:^space:]" : "[^[:space:]]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < expr.size() && expr[i + 1] == '^') out += expr[++i];
      if (i + 1 < expr.size() && expr[i + 1] == ']') out += expr[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < expr.size() && expr[i + 1] == ':') {
      const size_t end = expr.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(expr.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

// Bytes taken by the escape at `expr[i]` (a backslash): \p{..}, \P{..} and
// \x{..} up to their '}', \pX and \PX, \x with two hexadecimal digits, else
// the backslash and one character.
size_t escape_length(std::string_view expr, size_t i) {
  const size_t n = expr.size();
  if (i + 1 >= n) return 1;
  const char c = expr[i + 1];
  if ((c == 'p' || c == 'P' || c == 'x') && i + 2 < n && expr[i + 2] == '{') {
    const size_t close = expr.find('}', i + 3);
    return close == std::string_view::npos ? n - i : close + 1 - i;
  }
  if (c == 'p' || c == 'P') return i + 2 < n ? 3 : 2;
  if (c == 'x') {
    size_t j = i + 2;
    while (j < n && j < i + 4 && is_hex_digit(expr[j])) ++j;
    return j - i;
  }
  return 1 + decode_utf8(expr, i + 1).length;
}

// Nesting depth of an expression, counted as the rule dialect's parser nests
// its syntax tree: groups, repetitions, concatenations of two or more items,
// alternations of two or more branches, bracketed classes, and the union of
// a class's members when it has two or more, each add one level; literals,
// escapes, '.', assertions and flag groups are leaves. Conservative where the
// expression is malformed (RE2 then refuses it anyway).
int nesting_depth(std::string_view expr) {
  struct Frame {
    int alt_height = 0;    // greatest height of the finished alternatives
    int alternatives = 1;  // alternatives seen so far
    int item_height = 0;   // greatest height among the current concatenation's items
    int items = 0;         // items in the current concatenation
    int last_item = -1;    // height of the last item (for a repetition), -1 if none
  };
  auto concat_height = [](const Frame& f) {
    return f.items > 1 ? f.item_height + 1 : f.item_height;
  };
  auto add_item = [](Frame& f, int height) {
    f.items++;
    f.last_item = height;
    if (height > f.item_height) f.item_height = height;
  };
  auto repeat_last = [](Frame& f) {
    if (f.last_item < 0) return;
    f.last_item += 1;
    if (f.last_item > f.item_height) f.item_height = f.last_item;
  };
  auto close_frame = [&](const Frame& f) {
    int alt = f.alt_height;
    const int current = concat_height(f);
    if (current > alt) alt = current;
    return f.alternatives > 1 ? alt + 1 : alt;
  };

  std::vector<Frame> stack(1);
  const size_t n = expr.size();
  // Whether the previous token was a repetition operator (a '?' after it
  // makes it lazy instead of repeating it again).
  bool after_repetition = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = expr[i];
    Frame& f = stack.back();
    const bool lazy_mark = after_repetition && c == '?';
    after_repetition = false;
    switch (c) {
      case '\\': {
        i += escape_length(expr, i) - 1;
        add_item(f, 0);
        break;
      }
      case '(': {
        // A flag group "(?flags)" is a leaf; anything else opens a group.
        if (i + 1 < n && expr[i + 1] == '?') {
          size_t j = i + 2;
          while (j < n && expr[j] != ')' && expr[j] != ':' && expr[j] != '<' && expr[j] != '\'')
            ++j;
          if (j < n && expr[j] == ')') {
            i = j;
            add_item(f, 0);
            break;
          }
          // Skip the group's prefix: "?:", "?flags:", "?P<name>", "?<name>".
          if (j < n && expr[j] != ':') j = expr.find('>', j);
          i = j < n ? j : n - 1;
        }
        stack.emplace_back();
        if (static_cast<int>(stack.size()) > kNestLimit + 1) return kNestLimit + 1;
        break;
      }
      case ')': {
        if (stack.size() == 1) {
          add_item(f, 0);
          break;
        }
        const int height = close_frame(f) + 1;  // the group itself
        stack.pop_back();
        add_item(stack.back(), height);
        break;
      }
      case '|': {
        const int current = concat_height(f);
        if (current > f.alt_height) f.alt_height = current;
        f.alternatives++;
        f.items = 0;
        f.item_height = 0;
        f.last_item = -1;
        break;
      }
      case '*':
      case '+':
      case '?': {
        if (lazy_mark) break;  // makes the repetition before it lazy: no new level
        repeat_last(f);
        after_repetition = true;
        break;
      }
      case '{': {
        const size_t close = expr.find('}', i);
        if (close != std::string_view::npos && f.last_item >= 0) {
          repeat_last(f);
          i = close;
          after_repetition = true;
        } else {
          add_item(f, 0);
        }
        break;
      }
      case '[': {
        int height = 1;
        int nested = 1;
        int members = 0;  // members of the outermost class; a range is one
        bool range_open = false;
        size_t j = i + 1;
        if (j < n && expr[j] == '^') ++j;
        if (j < n && expr[j] == ']') {
          ++j;
          ++members;
        }
        while (j < n && nested > 0) {
          const char cj = expr[j];
          if (cj == ']') {
            --nested;
            ++j;
            continue;
          }
          size_t length;
          if (cj == '\\') {
            length = escape_length(expr, j);
          } else if (cj == '[' && j + 1 < n && expr[j + 1] == ':') {
            const size_t end = expr.find(":]", j + 2);
            length = end == std::string_view::npos ? 1 : end + 2 - j;
          } else if (cj == '[') {
            ++nested;
            if (nested > height) height = nested;
            if (nested == 2) ++members;
            ++j;
            continue;
          } else {
            length = decode_utf8(expr, j).length;
          }
          if (nested == 1) {
            if (cj == '-' && members > 0 && !range_open && j + 1 < n && expr[j + 1] != ']') {
              range_open = true;  // the next member ends the range
            } else if (range_open) {
              range_open = false;
            } else {
              ++members;
            }
          }
          j += length;
        }
        i = j - 1;
        add_item(f, members >= 2 ? height + 1 : height);
        break;
      }
      default:
        i += decode_utf8(expr, i).length - 1;
        add_item(f, 0);
    }
  }
  // Groups still open at the end (RE2 refuses them) count as closed there.
  while (stack.size() > 1) {
    const int height = close_frame(stack.back()) + 1;
    stack.pop_back();
    add_item(stack.back(), height);
  }
  return close_frame(stack.back());
}

}  // namespace

RE2::Options rule_options(int64_t max_mem) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  options.set_max_mem(max_mem);
  return options;
}

std::string expression_for(std::string_view text, bool right_anchor, bool left_anchor,
                           bool complete_regex) {
  if (complete_regex) {
    std::string expr(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view());
    replace_all(expr, "\\/", "/");
    replace_all(expr, "\\:", ":");
    return expr;
  }
  std::string expr;
  if (left_anchor) expr += '^';
  expr += rewrite_wildcard_pattern(text);
  if (right_anchor) expr += '$';
  return expr;
}

RuleExpression translate_pattern(std::string_view text, bool right_anchor, bool left_anchor,
                                 bool complete_regex) {
  // Lists refuse such rules when they are read; this keeps images from
  // elsewhere to the same bound.
  if (text.size() > kMaxRegexPatternBytes) return {{}, "pattern too long"};
  const std::string expr = expression_for(text, right_anchor, left_anchor, complete_regex);
  // The nesting limit applies to the expression as the rule gives it,
  // before the \s rewrite that only RE2 needs.
  if (nesting_depth(expr) > kNestLimit) return {{}, "expression nests too deeply"};
  return {with_ascii_space_classes(expr), {}};
}

}  // namespace veltrosia
