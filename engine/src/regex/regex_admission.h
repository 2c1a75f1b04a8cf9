// What a rule expression costs to run, and the admission of expressions when
// lists are read.
//
// RE2 runs an expression with a lazily built automaton (DFA) and, when that
// automaton outgrows its memory, with a simulation of the program (NFA),
// whose time per text byte grows with the program. Both therefore cost in
// proportion to the program size (`RE2::ProgramSize`, in instructions), not
// to the expression's length: "[^!]{1000}" is ten bytes and 2,000
// instructions. Each expression is admitted by its program size alone, at
// most `kMaxRegexProgramSize`, whatever the other rules and lists hold: what
// one request check may spend on expressions is bounded at check time
// instead (see regex_check.h), so no real rule is refused for what others
// cost and the rules kept never depend on the order of the lists. A rule
// refused here gives no rule, and is counted apart from the lines that give
// none (`refused_for_cost`). Expressions that RE2 refuses for their syntax
// stay admitted at no cost: they never match and are never run.
//
// Thread-safety: the functions are pure; a `RegexAdmission` belongs to one
// engine build.
#ifndef VELTROSIA_REGEX_REGEX_ADMISSION_H_
#define VELTROSIA_REGEX_REGEX_ADMISSION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "filters/network.h"

namespace veltrosia {

// The largest program, in RE2 instructions, of one expression (a wildcard
// pattern as translated, or a regular expression): refused above it. The
// largest of the 49 real lists of the ruleset package has 4,412 (a rule of
// the Polish list); the bound leaves room for twice that. What a check may
// spend on such programs is bounded by its work ceiling (regex_check.h).
inline constexpr int kMaxRegexProgramSize = 10'000;

// The RE2 memory budgets (`max_mem`), ascending, tried in turn for one
// expression or set: it is compiled under the first that fits it. A budget
// bounds the program and the lazily built automata together, so a small one
// keeps a typical rule's automata small (32 KiB holds the automaton of a
// program of up to about 90 instructions; below it RE2's automaton does not
// start); the last is `kMaxRegexMemory`.
using RegexBudgets = std::array<int64_t, 4>;
inline constexpr RegexBudgets kRegexMemoryBudgets = {int64_t{32} << 10, int64_t{128} << 10,
                                                     int64_t{1} << 20, int64_t{10} << 20};

// The automaton of a program of P instructions may hold about P states of up
// to P instructions each (a counted repetition of a broad class does) before
// it stops growing; RE2 gives it about a third of the budget. A single
// expression, and a set by its largest member, is compiled under at least
// this many bytes per squared instruction (within the first and last of
// `budgets`), so that its automaton keeps working instead of falling back to
// the NFA, whose time grows with the program on every byte.
inline constexpr int64_t kBudgetBytesPerSquaredInstruction = 4;
int64_t automaton_budget(int program_size, std::span<const int64_t> budgets);

// One expression compiled alone under the first budget of `budgets` that
// fits its program. `re` is null when RE2 refuses it: `too_large` when no
// budget fits it, else for its syntax (`error`).
struct CompiledExpression {
  std::unique_ptr<RE2> re;
  int64_t max_mem = 0;
  bool too_large = false;
  std::string error;
};
CompiledExpression compile_expression(const std::string& expression,
                                      std::span<const int64_t> budgets);

// The admission of the expressions of one engine's lists. Each rule is
// judged alone: the same rule is admitted or refused in any list and order.
class RegexAdmission {
 public:
  explicit RegexAdmission(int program_size_limit = kMaxRegexProgramSize)
      : program_size_limit_(program_size_limit) {}

  // Whether `rule` may enter the engine: true for a rule matched without an
  // expression; for one matched through its expression, whether its program
  // has at most `program_size_limit` instructions. Only single-pattern rules
  // are read from lists.
  bool admit(const NetworkFilter& rule) const;

 private:
  int program_size_limit_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_ADMISSION_H_
