// The translation of a network rule's pattern texts into RE2 expressions.
//
// A wildcard pattern (one holding '*' or '^') becomes an expression in which
// every other byte stands for itself; a regular expression written between
// two '/' is taken as written, with "\/" and "\:" unescaped. Rule expressions
// run on RE2 in Latin-1 mode (`rule_options`): byte-oriented, ASCII classes,
// case-sensitive, no look-around, no backreferences. RE2 differs from the
// rule dialect in two ways that the translation closes: it has no nesting
// limit, so an expression nested deeper than `kNestLimit` levels is refused
// here; and its \s lacks the vertical tab, so \s and \S are rewritten as
// ASCII space classes. An expression that is refused here, that RE2 refuses,
// or that does not fit `kMaxRegexMemory` becomes `invalid_regex` and never
// matches.
//
// All functions are pure and safe to call from any thread.
#ifndef VELTROSIA_REGEX_REGEX_TRANSLATION_H_
#define VELTROSIA_REGEX_REGEX_TRANSLATION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

namespace veltrosia {

// Rule expressions may nest this deep and no deeper.
inline constexpr int kNestLimit = 250;

// The largest RE2 memory budget (`max_mem`) an expression or set is compiled
// under: one that does not fit it is refused as too large.
inline constexpr int64_t kMaxRegexMemory = int64_t{10} << 20;

// The rule dialect's RE2 settings, with `max_mem` as the memory budget.
RE2::Options rule_options(int64_t max_mem = kMaxRegexMemory);

// The expression that one pattern text becomes in the rule dialect: the
// anchors and `complete_regex` come from the rule's mask.
std::string expression_for(std::string_view text, bool right_anchor, bool left_anchor,
                           bool complete_regex);

// What RE2 is given for one pattern text: the expression, or the reason the
// text cannot be used.
struct RuleExpression {
  std::string expression;  // empty when refused
  std::string refusal;     // empty unless refused
};

// The expression RE2 compiles for one pattern text (`expression_for` with
// \s and \S rewritten), or a refusal: a text longer than
// `kMaxRegexPatternBytes` (as the list parser refuses it), or an expression
// nested deeper than `kNestLimit` as the rule gives it.
RuleExpression translate_pattern(std::string_view text, bool right_anchor, bool left_anchor,
                                 bool complete_regex);

// The position after the bracketed class opened at `expr[open]` ('['), or
// npos when it does not close. Inside a class an escape is skipped whole,
// and "[:" starts a named class that ends at the first ":]" after it.
size_t class_end(std::string_view expr, size_t open);

// The counted repetition "{n}", "{n,}" or "{n,m}" at `expr[open]` ('{'):
// its bytes (0 when the brace starts none; RE2 then reads it as a byte),
// its bound (its upper bound, or its lower bound and one more when it has
// none; saturating at 2^32, far above RE2's limit of 1,000), and whether it
// has no upper bound.
struct CountedRepetition {
  size_t length = 0;
  uint64_t bound = 0;
  bool open_ended = false;
};
CountedRepetition counted_repetition(std::string_view expr, size_t open);

// What the text of an expression tells of how many threads RE2's matchers
// may hold while running it (see run_charge.h). Conservative where the
// expression is malformed (RE2 then refuses it anyway).
struct ExpressionLayout {
  // One counted repetition of a single character or class ("x{20}",
  // "[a-z0-9]{8,}", ".{84}?"): `text[begin, atom_end)` is the repeated item
  // and `text[begin, end)` the whole repetition; `bound` is its upper bound,
  // or its lower bound and one more when it has none (beyond that many
  // positions, the loop is one).
  // `entry` is the literal text right before the repetition, which every
  // thread in it has matched (empty when another item stands there).
  struct CountedRun {
    size_t begin = 0;
    size_t atom_end = 0;
    size_t end = 0;
    uint64_t bound = 0;
    std::string entry;
  };
  std::vector<CountedRun> runs;  // in text order
  // Whether the expression holds a flag group "(?flags)" or "(?flags:...)",
  // which may change what its classes and anchors match, or quoted text
  // ("\Q...\E"), which this reading does not follow.
  bool flags = false;
  // Whether it is anchored at the text's start (a leading '^', no
  // alternative beside it) and holds no unbounded repetition ('*', '+',
  // "{m,}"): then every match, and every thread, ends within
  // `longest_match` bytes of the start (an upper bound).
  bool anchored_finite = false;
  uint64_t longest_match = 0;
  // Whether it is anchored at the text's start (a leading '^', no
  // alternative beside it, no flag group), and the bytes every match then
  // begins with (the literal characters after the '^', up to the first
  // other item).
  bool anchored = false;
  std::string anchored_prefix;
  // The items of the top level, in order (a character, a class, or a group
  // with its repetition): the most bytes each may take, or whether it loops
  // (then it takes any number of bytes, each matched by one of `atoms`, the
  // characters and classes written in it, as text ranges).
  struct ReachItem {
    uint64_t longest = 0;
    bool loops = false;
    std::vector<std::pair<size_t, size_t>> atoms;
  };
  std::vector<ReachItem> reach;
};
ExpressionLayout expression_layout(std::string_view expression);

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_TRANSLATION_H_
