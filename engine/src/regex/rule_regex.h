// Compiled regular expressions of network rules: how one rule's pattern
// texts are compiled and matched.
//
// A rule whose pattern holds '*' or '^', or is a regular expression written
// between two '/', is matched through a `RuleRegex` made from its pattern
// texts (each translated as regex_translation.h describes, with the required
// literals of required_literals.h in front). A rule with many pattern texts
// (a fused rule) is compiled as several sets of bounded size and program,
// each a part of its own, so its cost grows linearly with its texts and a
// cache (regex_manager.h) need not hold all of it at once.
//
// Memory: each compiled expression or set (a part) runs under its own RE2
// memory budget, which holds its program and the automata RE2 builds lazily
// while matching; when an automaton's share runs out, RE2 matches with its
// NFA instead (slower, same answers). A single expression gets the budget
// that holds the automaton of its program size (`automaton_budget`). Each
// part is charged its budget plus what lies outside it (parse trees, kept
// texts), each rule its kept texts and literals; the cache adds up these
// charges.
//
// Expressions are admitted by their program size when lists are read (see
// regex_admission.h); an image from elsewhere was not, so a rule holding an
// expression above `kMaxRegexProgramSize` never matches and is never run.
//
// Ownership and thread-safety: a `RuleRegex` owns its expressions and
// compiled parts. It may be tested from any thread while none of its parts
// is compiled or dropped (its `RegexManager` does that under its lock).
#ifndef VELTROSIA_REGEX_RULE_REGEX_H_
#define VELTROSIA_REGEX_RULE_REGEX_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex_admission.h"
#include "regex/regex_check.h"
#include "regex/required_literals.h"
#include "regex/run_charge.h"

namespace veltrosia {

class RuleRegexPart;

// The memory charged to the compiled forms one `RegexManager` keeps, in
// bytes. Each compiled part is charged its RE2 budget (32 KiB for most real
// expressions) and what lies outside it: that bounds what it holds, the
// automaton RE2 builds while matching included. A check's compiling is
// charged the same amounts within its work ceiling (regex_check.h), which is
// below this, so one check's parts always fit together.
inline constexpr size_t kRegexCacheBudget = size_t{96} << 20;

// The least RE2 budget of a set of expressions: a set has no NFA to fall
// back on, and its automaton's states hold every member.
inline constexpr int64_t kSetLeastBudget = int64_t{128} << 10;

// A rule's pattern texts are compiled in sets of at most this many
// expressions, of at most `kMaxSetExpressionBytes` and `kMaxSetProgramSize`
// instructions together (a longer or larger expression forms a set of its
// own). Keeps the cost of compiling one set, and of each step of its
// automaton, bounded, so a fused rule's cost is linear in its texts.
inline constexpr size_t kMaxSetMembers = 64;
inline constexpr size_t kMaxSetExpressionBytes = 4096;
inline constexpr size_t kMaxSetProgramSize = 1600;

// The limits one `RegexManager` compiles and caches under. Tests use smaller
// ones.
struct RegexLimits {
  size_t cache_budget = kRegexCacheBudget;
  RegexBudgets memory_budgets = kRegexMemoryBudgets;
  size_t set_members = kMaxSetMembers;
  size_t set_expression_bytes = kMaxSetExpressionBytes;
  size_t set_program_size = kMaxSetProgramSize;
  int program_size = kMaxRegexProgramSize;
};

// A rule's pattern texts turned into a matcher. Immutable once made, apart
// from the compiling and dropping of its parts (by its `RegexManager`);
// `test` and `test_part` are safe for concurrent use between such changes.
class RuleRegex {
 public:
  enum class Kind : uint8_t { single_regex = 0, regex_set = 1, match_all = 2, invalid_regex = 3 };

  // `texts` are the rule's pattern texts in stored order (none for an empty
  // pattern). The anchors and `complete_regex` come from the rule's mask.
  // `text_case` is what the texts later given to `test` may hold; it only
  // decides how the required literals are searched. Repeated texts are
  // compiled once. A text longer than `kMaxRegexPatternBytes` is refused, as
  // the list parser refuses it, and so is an expression whose program passes
  // `limits.program_size`. A rule of one text so refused is
  // `invalid_regex`; a fused rule of many keeps its other texts, and is
  // `invalid_regex` only when every text is refused. Every part is compiled.
  static RuleRegex from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                 bool left_anchor, bool complete_regex,
                                 TextCase text_case = TextCase::any,
                                 const RegexLimits& limits = RegexLimits());
  // The same with no part compiled: the kind, the parts' expressions and the
  // required literals (each expression is compiled alone once to check it).
  static RuleRegex outline(std::span<const std::string_view> texts, bool right_anchor,
                           bool left_anchor, bool complete_regex, TextCase text_case,
                           const RegexLimits& limits);

  // The work charged to a check for making the outline of a rule of
  // `texts` (translating, parsing, finding its literals; see regex_check.h),
  // whether or not it is made: never 0.
  static uint64_t outline_work(std::span<const std::string_view> texts);

  // Whether the expression (any member of a set) matches anywhere in `text`.
  // The expression runs only on texts that hold its required literals.
  // REQUIRES: every part compiled (`from_patterns`).
  bool test(std::string_view text) const { return test(text, nullptr); }
  // The same, with the bigrams of `text` (or null) for the literal check.
  bool test(std::string_view text, const TextBigrams* bigrams) const;

  Kind kind() const { return kind_; }
  // The literals a text must hold to match (inactive for `match_all`,
  // `invalid_regex` and expressions without usable literals).
  const RequiredLiterals& required_literals() const { return literals_; }
  // The regular-expression engine's message for `invalid_regex`; never shown.
  const std::string& error() const { return error_; }
  // The memory charged to this rule and its compiled parts, in bytes: an
  // upper bound of what it holds now and may grow to while matching.
  size_t memory_charge() const;
  // The parts (expressions and sets) it is compiled into, and how many of
  // them are compiled now.
  size_t part_count() const { return groups_.size(); }
  size_t compiled_part_count() const;

  // Compiles part `i` when it is not compiled, and returns the charge this
  // added (0 when it was compiled).
  size_t compile_part(size_t i);
  // Drops part `i` (compiled) and returns its charge.
  size_t drop_part(size_t i);
  bool part_compiled(size_t i) const { return parts_[i] != nullptr; }
  // The work charged to a check for testing part `i` on `text` (see
  // regex_check.h): compiling it, whether or not it is compiled now (the
  // memory charge of the budget that holds its automaton), plus running its
  // expressions over the text (`RunCharge::work`, at most their programs
  // times the text). Known before the part is compiled, so that what a check
  // is charged never depends on what the cache holds.
  ExpressionWork part_work(size_t i, std::string_view text) const;
  // Whether compiled part `i` matches anywhere in `text`.
  bool test_part(size_t i, std::string_view text) const;
  // The charge of the rule without its parts.
  size_t outline_charge() const { return outline_charge_; }

  RuleRegex(RuleRegex&&) noexcept;
  RuleRegex& operator=(RuleRegex&&) noexcept;
  ~RuleRegex();

 private:
  RuleRegex(Kind kind, std::string error);

  // The expressions of one part: `count` of `expressions_` from `first`, and
  // the largest program among them.
  struct Group {
    uint32_t first;
    uint32_t count;
    int largest_program;
    int program;         // the members' programs together (bounded by length when small)
    uint64_t compiling;  // the work charged for compiling it (`part_work`)
  };

  Kind kind_;
  std::string error_;
  // `single_regex` and `regex_set`: the distinct expressions, cut into
  // `groups_`, one part each; `parts_[i]` is part i compiled, or null.
  std::vector<std::string> expressions_;
  std::vector<RunCharge> run_charges_;  // one per expression
  std::vector<Group> groups_;
  std::vector<std::unique_ptr<RuleRegexPart>> parts_;
  RegexBudgets budgets_ = kRegexMemoryBudgets;
  RequiredLiterals literals_;
  size_t outline_charge_ = 0;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_RULE_REGEX_H_
