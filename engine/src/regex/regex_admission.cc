/*
 * Admits expression rules by program size, and compiles one expression under an ascending ladder
 * of RE2 memory budgets. compile_expression stops at the first budget that compiles and gives up
 * at once on any error other than a too-large pattern. admit translates a rule's pattern, runs it
 * through that ladder, and refuses it only when no budget fits or its program exceeds the limit.
 */
#include "regex/regex_admission.h"

#include <algorithm>

#include "regex/regex_translation.h"

namespace veltrosia {

static_assert(kRegexMemoryBudgets.back() == kMaxRegexMemory,
              "the largest budget decides which expressions are too large");

namespace {

namespace m = network_mask;

// Whether the matcher runs the rule's pattern through its expression (else
// it compares the pattern texts themselves).
bool matched_by_expression(NetworkFilterMask mask) {
  // For a hostname-anchored rule only a wildcard pattern goes through an expression;
  // complete_regex alone does not.
  if (mask & m::hostname_anchor) return (mask & m::wildcard_regex) != 0;
  return (mask & (m::wildcard_regex | m::complete_regex)) != 0;
}

}  // namespace

int64_t automaton_budget(int program_size, std::span<const int64_t> budgets) {
  // Example: 100 instructions want 4 * 100 * 100 = 40,000 bytes, above 32 KiB and below 10 MiB, so
  // kept; int64_t keeps the product from overflowing int.
  const int64_t wanted =
      kBudgetBytesPerSquaredInstruction * int64_t{program_size} * int64_t{program_size};
  return std::clamp(wanted, budgets.front(), budgets.back());
}

CompiledExpression compile_expression(const std::string& expression,
                                      std::span<const int64_t> budgets) {
  CompiledExpression out;
  for (const int64_t max_mem : budgets) {
    auto re = std::make_unique<RE2>(expression, rule_options(max_mem));
    if (re->ok()) {
      out.re = std::move(re);
      out.max_mem = max_mem;
      return out;
    }
    out.error = re->error().empty() ? "invalid expression" : re->error();
    // Only a too-large refusal tries the next budget; a syntax error returns here with its message
    // kept.
    if (re->error_code() != RE2::ErrorPatternTooLarge) return out;
  }
  out.too_large = true;
  return out;
}

bool RegexAdmission::admit(const NetworkFilter& rule) const {
  if (!matched_by_expression(rule.mask) || rule.pattern.kind() != FilterPattern::Kind::single) {
    return true;
  }
  const RuleExpression e = translate_pattern(rule.pattern.single_text(), rule.has(m::right_anchor),
                                             rule.has(m::left_anchor), rule.has(m::complete_regex));
  // A refused translation or syntax never matches and is never run.
  if (!e.refusal.empty()) return true;
  const CompiledExpression compiled = compile_expression(e.expression, kRegexMemoryBudgets);
  // No budget fits: refused for cost, while a syntax failure (null re) stays admitted.
  if (compiled.too_large) return false;
  if (compiled.re == nullptr) return true;
  return compiled.re->ProgramSize() <= program_size_limit_;
}

}  // namespace veltrosia
