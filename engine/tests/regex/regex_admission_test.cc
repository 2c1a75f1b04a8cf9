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

// Each rule is judged by its own program alone: the bound itself is
// admitted and one instruction more is refused, whatever came before; rules
// matched without an expression, or that RE2 refuses, cost nothing.
TEST(RegexAdmission, AdmitsEachExpressionUpToTheBoundItself) {
  const int wide = program_size("(?:[^!]{500}!)|q1q");
  const RegexAdmission at_bound(wide);
  const RegexAdmission below(wide - 1);
  const struct {
    const char* line;
    bool at_bound;
    bool below;
  } kCases[] = {
      {"/(?:[^!]{500}!)|q1q/", true, false},
      {"/(?:[^!]{500}!)|q2q/", true, false},  // as many again: each alone
      {"/ads[0-9]+x/", true, true},
      {"||a.com^", true, true},
      {"ads.js", true, true},
      {"/(?=x)/", true, true},
      {"/(?:[^!]{1000}!)|q1q/", false, false},
  };
  for (int round = 0; round < 2; ++round) {  // the same answers again
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(at_bound.admit(rule(c.line)), c.at_bound);
      EXPECT_EQ(below.admit(rule(c.line)), c.below);
    }
  }
  // The default bound holds the largest real expressions (4,412
  // instructions).
  EXPECT_TRUE(RegexAdmission().admit(rule("/(?:[^!]{1000}!)|(?:[^?]{1000}?)|q1q/")));
}

}  // namespace
}  // namespace veltrosia
