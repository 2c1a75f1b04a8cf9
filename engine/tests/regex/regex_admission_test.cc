#include "regex/regex_admission.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

NetworkFilter rule(const char* line) {
  NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
  EXPECT_TRUE(std::holds_alternative<NetworkFilter>(parsed)) << line;
  return std::get<NetworkFilter>(std::move(parsed));
}

int program_size(const char* expression) { return RE2(expression, rule_options()).ProgramSize(); }

// Each expression is taken while the total of program sizes and the total of
// large budgets hold it, in order; a refused one adds nothing, and rules
// matched without an expression (or that RE2 refuses) cost nothing.
TEST(RegexAdmission, AdmitsInOrderWithinBothTotals) {
  const int ads = program_size("ads[0-9]+x");
  const int wide = program_size("(?:[^!]{500}!)|q1q");
  const int64_t wide_large = automaton_budget(wide, kRegexMemoryBudgets) - kRegexMemoryBudgets[0];
  ASSERT_GT(wide_large, 0);
  RegexAdmission admission(/*total_limit=*/3 * ads + wide, kMaxRegexProgramSize,
                           /*large_budget_limit=*/wide_large);
  const struct {
    const char* line;
    bool admitted;
    int64_t total;  // afterwards
  } kSteps[] = {
      {"/ads[0-9]+x/", true, ads},
      {"||a.com^", true, ads},
      {"/(?=x)/", true, ads},
      {"/(?:[^!]{500}!)|q1q/", true, ads + wide},
      {"/(?:[^!]{500}!)|q2q/", false, ads + wide},   // no large budget left
      {"/(?:[^!]{1000}!)|q1q/", false, ads + wide},  // past the bound of one
      {"/ads[0-9]+x/", true, 2 * ads + wide},
      {"/ads[0-9]+x/", true, 3 * ads + wide},
      {"/ads[0-9]+x/", false, 3 * ads + wide},  // past the total
      {"ads.js", true, 3 * ads + wide},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(admission.admit(rule(step.line)), step.admitted);
    EXPECT_EQ(admission.total(), step.total);
  }
  EXPECT_EQ(admission.large_budgets(), wide_large);
}

}  // namespace
}  // namespace veltrosia
