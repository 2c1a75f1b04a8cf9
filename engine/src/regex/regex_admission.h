// What a rule expression costs to run, and the admission of expressions when
// lists are read.
//
// RE2 runs an expression with a lazily built automaton (DFA) and, when that
// automaton outgrows its memory, with a simulation of the program (NFA),
// whose time per text byte grows with the program. Both therefore cost in
// proportion to the program size (`RE2::ProgramSize`, in instructions), not
// to the expression's length: "[^!]{1000}" is ten bytes and 2,000
// instructions. So each expression is admitted by its program size, at most
// `kMaxRegexProgramSize`, and the expressions of one engine together by
// `kRegexProgramTotal`; a rule refused here gives no rule (its list counts
// it in `parse_error`). Expressions that RE2 refuses for their syntax stay
// admitted at no cost: they never match and are never run.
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
// pattern as translated, or a regular expression). The largest of the real
// lists has 1,482 (a 400-fold repetition of a class); above this bound the
// largest RE2 budget no longer holds the automaton of a counted repetition
// of a broad class, and RE2 falls back to its NFA.
inline constexpr int kMaxRegexProgramSize = 1600;

// The largest total of the program sizes of the expressions one engine
// admits, over all its lists in order. The five large real lists together
// hold 140,000 instructions in 6,147 expressions.
inline constexpr int64_t kRegexProgramTotal = 300'000;

// The RE2 memory budgets (`max_mem`), ascending, tried in turn for one
// expression or set: it is compiled under the first that fits it. A budget
// bounds the program and the lazily built automata together, so a small one
// keeps a typical rule's automata small; the last is `kMaxRegexMemory`.
inline constexpr std::array<int64_t, 3> kRegexMemoryBudgets = {int64_t{128} << 10, int64_t{1} << 20,
                                                               int64_t{10} << 20};

// The automaton of a program of P instructions may hold about P states of up
// to P instructions each (a counted repetition of a broad class does) before
// it stops growing; RE2 gives it about a third of the budget. A single
// expression, and a set by its largest member, is compiled under at least
// this many bytes per squared instruction (within the first and last of
// `budgets`), so that its automaton keeps working instead of falling back to
// the NFA, whose time grows with the program on every byte.
inline constexpr int64_t kBudgetBytesPerSquaredInstruction = 4;
int64_t automaton_budget(int program_size, std::span<const int64_t> budgets);

// What the budgets of one engine's admitted expressions may hold beyond the
// smallest budget, together: half the expression cache, so that the
// expressions with large automata fit in it together. The real lists'
// expressions need 16 MiB.
inline constexpr int64_t kRegexLargeBudgetTotal = int64_t{32} << 20;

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

// The admission of the expressions of one engine's lists, in the order the
// lists and their lines are read. Deterministic: the same lists always admit
// the same rules.
class RegexAdmission {
 public:
  explicit RegexAdmission(int64_t total_limit = kRegexProgramTotal,
                          int program_size_limit = kMaxRegexProgramSize,
                          int64_t large_budget_limit = kRegexLargeBudgetTotal)
      : total_limit_(total_limit),
        program_size_limit_(program_size_limit),
        large_budget_limit_(large_budget_limit) {}

  // Whether `rule` may enter the engine: true for a rule matched without an
  // expression; for one matched through its expression, whether its program
  // fits the per-expression bound, the total so far and the total of large
  // budgets so far, which then grow by it. Only single-pattern rules are
  // read from lists.
  bool admit(const NetworkFilter& rule);

  int64_t total() const { return total_; }
  int64_t large_budgets() const { return large_budgets_; }

 private:
  int64_t total_limit_;
  int program_size_limit_;
  int64_t large_budget_limit_;
  int64_t total_ = 0;
  int64_t large_budgets_ = 0;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_ADMISSION_H_
