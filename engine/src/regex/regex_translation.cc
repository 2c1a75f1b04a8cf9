#include "regex/regex_translation.h"

#include <algorithm>
#include <string>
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

// Whether `c` is ASCII punctuation, which a backslash before makes literal.
bool is_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// The literal characters `expr` begins with, up to its first other item;
// a character that a repetition or '?' follows is left out.
std::string literal_prefix(std::string_view expr) {
  std::string prefix;
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    size_t length = 1;
    char literal = c;
    if (c == '\\') {
      // An escaped punctuation character stands for itself; other escapes
      // (classes, assertions, codes) end the prefix.
      if (i + 1 >= expr.size()) break;
      literal = expr[i + 1];
      if (!is_punctuation(literal)) break;
      length = 2;
    } else if (is_metachar(c) || c == '*' || c == '^' || static_cast<unsigned char>(c) >= 0x80) {
      break;
    }
    const size_t next = i + length;
    if (next < expr.size() &&
        (expr[next] == '?' || expr[next] == '*' || expr[next] == '+' || expr[next] == '{'))
      break;
    prefix += literal;
    i = next;
  }
  return prefix;
}

}  // namespace

size_t class_end(std::string_view expr, size_t open) {
  const size_t n = expr.size();
  size_t j = open + 1;
  if (j < n && expr[j] == '^') ++j;
  if (j < n && expr[j] == ']') ++j;  // a ']' first is a member
  while (j < n) {
    if (expr[j] == '\\') {
      j += escape_length(expr, j);
    } else if (expr[j] == '[' && j + 1 < n && expr[j + 1] == ':') {
      const size_t end = expr.find(":]", j + 2);
      j = end == std::string_view::npos ? j + 1 : end + 2;
    } else if (expr[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

CountedRepetition counted_repetition(std::string_view expr, size_t open) {
  constexpr uint64_t kCap = uint64_t{1} << 32;
  size_t i = open + 1;
  auto number = [&](uint64_t& value) {
    const size_t start = i;
    while (i < expr.size() && expr[i] >= '0' && expr[i] <= '9') {
      value = std::min(kCap, value * 10 + static_cast<uint64_t>(expr[i] - '0'));
      ++i;
    }
    return i > start;
  };
  uint64_t low = 0;
  uint64_t high = 0;
  if (!number(low)) return {};
  bool has_high = true;
  if (i < expr.size() && expr[i] == ',') {
    ++i;
    has_high = number(high);
  } else {
    high = low;
  }
  if (i >= expr.size() || expr[i] != '}') return {};
  return {i + 1 - open, has_high ? high : low + 1, !has_high};
}

ExpressionLayout expression_layout(std::string_view expr) {
  ExpressionLayout layout;
  constexpr uint64_t kCap = uint64_t{1} << 40;
  // The longest match of each open group: its finished alternatives'
  // longest, the current alternative's so far, and its last item's.
  struct Frame {
    uint64_t alternatives = 0;
    uint64_t current = 0;
    uint64_t last = 0;
  };
  std::vector<Frame> stack(1);
  bool top_alternatives = false;
  bool unbounded = false;
  // Where the last item began, and whether it is one character or class
  // (which a counted repetition after it makes a `CountedRun`); the literal
  // characters right before it, and those up to the current point.
  size_t item_begin = 0;
  bool single_item = false;
  std::string before_item;
  std::string literal_tail;
  // `literal` is the character a literal item stands for, else -1.
  auto add_item = [&](size_t begin, uint64_t length, bool single, int literal) {
    Frame& f = stack.back();
    f.current = std::min(kCap, f.current + length);
    f.last = length;
    item_begin = begin;
    single_item = single;
    before_item = literal_tail;
    if (literal < 0) {
      literal_tail.clear();
    } else {
      literal_tail += static_cast<char>(literal);
    }
  };
  // A repetition, a group or an alternative ends the literal characters.
  auto end_literals = [&]() {
    single_item = false;
    literal_tail.clear();
  };
  // The items of the top level (`layout.reach`), and the characters and
  // classes of the group being read there.
  std::vector<std::pair<size_t, size_t>> group_atoms;
  bool group_loops = false;
  auto add_atom = [&](size_t begin, size_t end, uint64_t length) {
    if (stack.size() == 1) {
      layout.reach.push_back({length, false, {{begin, end}}});
    } else {
      group_atoms.emplace_back(begin, end);
    }
  };
  auto add_loop = [&]() {
    if (stack.size() > 1) {
      group_loops = true;
    } else if (!layout.reach.empty()) {
      layout.reach.back().loops = true;
    }
  };
  const size_t n = expr.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = expr[i];
    switch (c) {
      case '\\': {
        size_t length = escape_length(expr, i);
        const char escaped = i + 1 < n ? expr[i + 1] : '\\';
        // Quoted text ("\Q...\E") is not read here: no discount.
        if (escaped == 'Q') layout.flags = true;
        if (escaped >= '0' && escaped <= '9') {
          // An octal code takes up to two more octal digits: one character.
          while (length < 4 && i + length < n && expr[i + length] >= '0' && expr[i + length] <= '7')
            ++length;
        }
        add_item(i, length, true, length == 2 && is_punctuation(escaped) ? escaped : -1);
        add_atom(i, i + length, length);
        i += length - 1;
        break;
      }
      case '[': {
        const size_t end = class_end(expr, i);
        const size_t length = (end == std::string_view::npos ? n : end) - i;
        add_item(i, 1, true, -1);
        add_atom(i, i + length, 1);
        i += length - 1;
        break;
      }
      case '(':
        if (i + 1 < n && expr[i + 1] == '?') {
          size_t j = i + 2;
          while (j < n && expr[j] != ')' && expr[j] != ':' && expr[j] != '<' && expr[j] != '\'' &&
                 expr[j] != 'P')
            ++j;
          if (j > i + 2 || (j < n && expr[j] == ')')) layout.flags = true;
          if (j < n && expr[j] == ')') {
            i = j;
            add_item(i, 0, false, -1);
            break;
          }
          if (j < n && expr[j] != ':') j = expr.find('>', j);
          i = j < n ? j : n - 1;
        }
        if (stack.size() == 1) {
          group_atoms.clear();
          group_loops = false;
        }
        stack.emplace_back();
        end_literals();
        break;
      case ')': {
        if (stack.size() == 1) {
          add_item(i, 1, false, -1);
          break;
        }
        const Frame& f = stack.back();
        const uint64_t length = std::max(f.alternatives, f.current);
        stack.pop_back();
        add_item(i, length, false, -1);
        if (stack.size() == 1) layout.reach.push_back({length, group_loops, group_atoms});
        break;
      }
      case '|': {
        Frame& f = stack.back();
        f.alternatives = std::max(f.alternatives, f.current);
        f.current = 0;
        f.last = 0;
        end_literals();
        if (stack.size() == 1) top_alternatives = true;
        break;
      }
      case '*':
      case '+':
        unbounded = true;
        add_loop();
        end_literals();
        break;
      case '?':
        end_literals();  // an optional item, or a lazy repetition
        break;
      case '{': {
        const CountedRepetition repetition = counted_repetition(expr, i);
        if (repetition.length == 0) {
          add_item(i, 1, true, '{');  // a literal '{'
          add_atom(i, i + 1, 1);
          break;
        }
        const uint64_t bound = std::min(repetition.bound, kCap);
        if (repetition.open_ended) {
          unbounded = true;
          add_loop();
        } else if (stack.size() == 1 && !layout.reach.empty()) {
          uint64_t& longest = layout.reach.back().longest;
          longest = std::min(kCap, longest * bound);
        }
        Frame& f = stack.back();
        // The item counted once so far now counts `bound` times ("{0}" none).
        f.current = std::min(kCap, f.current - f.last + f.last * bound);
        f.last = std::min(kCap, f.last * bound);
        size_t end = i + repetition.length;
        if (end < n && expr[end] == '?') ++end;  // lazy: the same positions
        if (single_item) layout.runs.push_back({item_begin, i, end, bound, before_item});
        end_literals();
        i = end - 1;
        break;
      }
      default: {
        const size_t length = decode_utf8(expr, i).length;
        const bool literal = length == 1 && c != '^' && c != '$' && c != '.';
        add_item(i, length, length == 1 && c != '^' && c != '$', literal ? c : -1);
        if (c != '^' && c != '$') add_atom(i, i + length, length);
        i += length - 1;
      }
    }
  }
  while (stack.size() > 1) {
    const Frame& f = stack.back();
    const uint64_t length = std::max(f.alternatives, f.current);
    stack.pop_back();
    add_item(n, length, false, -1);
  }
  const Frame& top = stack.back();
  layout.anchored = !expr.empty() && expr[0] == '^' && !top_alternatives && !layout.flags;
  layout.anchored_finite = layout.anchored && !unbounded;
  layout.longest_match = std::max(top.alternatives, top.current);
  if (layout.anchored) layout.anchored_prefix = literal_prefix(expr.substr(1));
  return layout;
}

namespace {}  // namespace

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
