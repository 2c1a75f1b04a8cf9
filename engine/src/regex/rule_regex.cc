#include "regex/rule_regex.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "base/internal_error.h"
#include "regex/regex_translation.h"

namespace veltrosia {

namespace {
// Memory charged for what a compiled part holds outside its RE2 budget:
// parse trees and kept texts, measured at about 10 bytes per expression byte
// (plus the objects themselves); charged with room to spare.
constexpr size_t kPartOverhead = 2048;
constexpr size_t kPartBytesPerExpressionByte = 16;
// Memory charged for a rule without its parts: the object, its kept
// expressions and its required literals.
constexpr size_t kOutlineOverhead = 1024;
constexpr size_t kOutlineBytesPerExpressionByte = 4;
// A pattern text grows at most 13-fold when translated ('^' becomes a class).
constexpr size_t kMaxExpressionBytes = 13 * kMaxRegexPatternBytes;
}  // namespace

// Every part fits the cache many times over, so the cache always holds the
// rule in use and the part being tested: a part is charged at most the
// largest budget and the overhead of its expressions (a set's at most
// `kMaxSetExpressionBytes`, one expression's at most `kMaxExpressionBytes`).
static_assert(kRegexMemoryBudgets.back() + kPartOverhead +
                      kPartBytesPerExpressionByte * kMaxExpressionBytes <=
                  kRegexCacheBudget / 4,
              "the cache holds the largest part");

// One compiled expression, or a set of expressions of which any may match,
// under one RE2 memory budget. Immutable once made; `test` is safe for
// concurrent use.
class RuleRegexPart {
 public:
  RuleRegexPart(std::vector<std::unique_ptr<RE2>> singles, size_t charge)
      : singles_(std::move(singles)), charge_(charge) {}
  RuleRegexPart(std::unique_ptr<RE2::Set> set, std::span<const std::string> members,
                int64_t max_mem, size_t expression_bytes)
      : set_(std::move(set)), members_(members), charge_(charge_of(max_mem, expression_bytes)) {}

  bool test(std::string_view text) const {
    // No submatches: RE2 answers from its automaton alone, or from its NFA
    // when the automaton runs out of memory.
    if (!set_) {
      for (const auto& re : singles_) {
        if (re->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return true;
      }
      return false;
    }
    RE2::Set::ErrorInfo info;
    if (set_->Match(text, nullptr, &info)) return true;
    if (info.kind == RE2::Set::kNoError) return false;
    // The set's automaton could not run (out of memory; RE2 checks when
    // compiling that it has room for its largest states, so this is not
    // expected): a set has no other way to match, so the members are asked
    // one by one, each under the largest budget and falling back to RE2's
    // NFA as it needs.
    for (const std::string& member : members_) {
      const RE2 re(member, rule_options());
      if (re.ok() && re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return true;
    }
    return false;
  }

  size_t charge() const { return charge_; }

  static size_t charge_of(int64_t max_mem, size_t expression_bytes) {
    return static_cast<size_t>(max_mem) + kPartOverhead +
           kPartBytesPerExpressionByte * expression_bytes;
  }

 private:
  std::vector<std::unique_ptr<RE2>> singles_;  // expressions any of which may match, or
  std::unique_ptr<RE2::Set> set_;              // a compiled set of `members_`
  std::span<const std::string> members_;       // the rule's texts, for the fallback
  size_t charge_;
};

namespace {

// `least`, then the budgets of `budgets` (ascending) above it.
std::vector<int64_t> budgets_from(int64_t least, std::span<const int64_t> budgets) {
  std::vector<int64_t> out = {least};
  for (const int64_t budget : budgets) {
    if (budget > least) out.push_back(budget);
  }
  return out;
}

size_t total_bytes(std::span<const std::string> expressions) {
  size_t bytes = 0;
  for (const std::string& e : expressions) bytes += e.size();
  return bytes;
}

// Compiles a set of expressions, each of which compiles alone, under the
// first budget that fits it and holds the automaton of its largest member
// (at least `kSetLeastBudget`).
// Null when none does (not expected: a set's program is bounded by
// `RegexLimits::set_program_size`).
std::unique_ptr<RuleRegexPart> compile_set(std::span<const std::string> expressions,
                                           int largest_program, std::span<const int64_t> budgets) {
  const int64_t least = std::max(automaton_budget(largest_program, budgets), kSetLeastBudget);
  for (const int64_t max_mem : budgets_from(least, budgets)) {
    auto set = std::make_unique<RE2::Set>(rule_options(max_mem), RE2::UNANCHORED);
    bool added = true;
    for (const std::string& e : expressions) added = added && set->Add(e, nullptr) >= 0;
    // RE2 also refuses a set whose automaton would not have room to run.
    // A set that did not compile is never matched.
    if (!added || !set->Compile()) continue;
    return std::make_unique<RuleRegexPart>(std::move(set), expressions, max_mem,
                                           total_bytes(expressions));
  }
  return nullptr;
}

// Compiles each expression alone under the budget that holds its automaton
// (each compiled alone before, so each fits the largest budget).
std::unique_ptr<RuleRegexPart> compile_singles(std::span<const std::string> expressions,
                                               std::span<const int64_t> budgets) {
  std::vector<std::unique_ptr<RE2>> singles;
  size_t charge = 0;
  for (const std::string& e : expressions) {
    CompiledExpression compiled = compile_expression(e, budgets);
    check(compiled.re != nullptr, "a checked expression no longer compiles");
    const int64_t wanted = automaton_budget(compiled.re->ProgramSize(), budgets);
    if (compiled.max_mem < wanted) {
      CompiledExpression larger = compile_expression(e, budgets_from(wanted, budgets));
      if (larger.re != nullptr) compiled = std::move(larger);
    }
    charge += RuleRegexPart::charge_of(compiled.max_mem, e.size());
    singles.push_back(std::move(compiled.re));
  }
  return std::make_unique<RuleRegexPart>(std::move(singles), charge);
}

// Whether the program of `expression` is certainly within `limit`
// instructions without compiling it: RE2 makes at most a few instructions of
// each byte of an expression without a counted repetition ("{n,m}", which
// copies what it repeats). For such an expression its length stands for its
// program when sets are cut.
bool small_program_bound(std::string_view expression, int limit) {
  constexpr size_t kInstructionsPerByte = 8;
  return expression.find('{') == std::string_view::npos &&
         kInstructionsPerByte * expression.size() <= static_cast<size_t>(limit);
}

// The program size of the expression `e` translated: exact, or bounded by
// its length when it is small (then only parsed, in `syntax`). Sets
// `e.refusal` when RE2 refuses it for its syntax or size, or its program
// passes `limits.program_size`.
int program_of(RuleExpression& e, RE2::Set& syntax, const RegexLimits& limits) {
  if (!e.refusal.empty()) return 0;
  if (small_program_bound(e.expression, limits.program_size)) {
    std::string error;
    if (syntax.Add(e.expression, &error) < 0) {
      e.refusal = error.empty() ? "invalid expression" : error;
      return 0;
    }
    return static_cast<int>(e.expression.size());
  }
  const CompiledExpression compiled = compile_expression(e.expression, limits.memory_budgets);
  if (compiled.re == nullptr) {
    e.refusal = compiled.too_large ? "expression too large" : compiled.error;
    return 0;
  }
  const int program = compiled.re->ProgramSize();
  if (program > limits.program_size) e.refusal = "program too large";
  return program;
}

// What compiling a part of `count` expressions whose largest program is
// `largest`, of `bytes` together, is charged as work: the memory charge its
// budget implies (the budget that holds its automaton).
uint64_t group_work(size_t count, int largest, size_t bytes, const RegexLimits& limits) {
  int64_t budget = automaton_budget(largest, limits.memory_budgets);
  if (count > 1) budget = std::max(budget, kSetLeastBudget);
  return RuleRegexPart::charge_of(budget, bytes);
}

}  // namespace

RuleRegex::RuleRegex(Kind kind, std::string error)
    : kind_(kind), error_(std::move(error)), outline_charge_(kOutlineOverhead + error_.size()) {}
RuleRegex::RuleRegex(RuleRegex&&) noexcept = default;
RuleRegex& RuleRegex::operator=(RuleRegex&&) noexcept = default;
RuleRegex::~RuleRegex() = default;

RuleRegex RuleRegex::outline(std::span<const std::string_view> texts, bool right_anchor,
                             bool left_anchor, bool complete_regex, TextCase text_case,
                             const RegexLimits& limits) {
  // A rule matches when any of its texts does, so a repeated text adds
  // nothing and is compiled once.
  std::vector<std::string_view> distinct;
  absl::flat_hash_set<std::string_view> seen;
  for (std::string_view text : texts) {
    if (text.empty()) return RuleRegex(Kind::match_all, {});
    if (seen.insert(text).second) distinct.push_back(text);
  }
  if (distinct.empty()) return RuleRegex(Kind::match_all, {});
  RuleRegex result(texts.size() == 1 ? Kind::single_regex : Kind::regex_set, {});
  result.budgets_ = limits.memory_budgets;
  result.expressions_.reserve(distinct.size());
  std::vector<int> programs;
  programs.reserve(distinct.size());
  // Parses (without compiling) the expressions whose program is small.
  RE2::Set syntax(rule_options(), RE2::UNANCHORED);
  // The texts whose expression is kept, and the first refusal of another.
  std::vector<std::string_view> kept;
  kept.reserve(distinct.size());
  std::string first_refusal;
  for (std::string_view text : distinct) {
    RuleExpression e = translate_pattern(text, right_anchor, left_anchor, complete_regex);
    const int program = program_of(e, syntax, limits);
    if (!e.refusal.empty()) {
      // A fused rule holds the texts of many rules: a refused one matches
      // nothing, and the others keep matching.
      if (first_refusal.empty()) first_refusal = std::move(e.refusal);
      continue;
    }
    kept.push_back(text);
    programs.push_back(program);
    result.run_charges_.push_back(RunCharge::of(
        e.expression, program, !small_program_bound(e.expression, limits.program_size),
        limits.memory_budgets));
    result.expressions_.push_back(std::move(e.expression));
  }
  if (kept.empty()) return RuleRegex(Kind::invalid_regex, std::move(first_refusal));
  // Groups, in order, of at most `limits.set_members` expressions with at
  // most `limits.set_expression_bytes` and `limits.set_program_size`
  // together (a longer or larger expression is a group of its own).
  const std::vector<std::string>& expressions = result.expressions_;
  uint32_t first = 0;
  size_t bytes = 0;
  size_t program = 0;
  int largest = 0;
  for (uint32_t i = 0; i <= expressions.size(); ++i) {
    const bool end = i == expressions.size();
    const size_t size = end ? 0 : expressions[i].size();
    const size_t instructions = end ? 0 : static_cast<size_t>(programs[i]);
    const bool full = end || i - first == limits.set_members ||
                      bytes + size > limits.set_expression_bytes ||
                      program + instructions > limits.set_program_size;
    if (i > first && full) {
      result.groups_.push_back({first, i - first, largest, static_cast<int>(program),
                                group_work(i - first, largest, bytes, limits)});
      first = i;
      bytes = 0;
      program = 0;
      largest = 0;
    }
    bytes += size;
    program += instructions;
    if (!end) largest = std::max(largest, programs[i]);
  }
  std::vector<std::span<const std::string>> spans;
  spans.reserve(result.groups_.size());
  for (const Group& g : result.groups_) {
    spans.push_back(std::span<const std::string>(expressions).subspan(g.first, g.count));
  }
  result.literals_ = required_literals_of(kept, spans, complete_regex, text_case);
  result.parts_.resize(result.groups_.size());
  result.outline_charge_ += kOutlineBytesPerExpressionByte * total_bytes(expressions);
  return result;
}

uint64_t RuleRegex::outline_work(std::span<const std::string_view> texts) {
  // About 25 microseconds per text of a fused rule (translating and parsing
  // it, and RE2's prefilter of its literals), and more for long texts;
  // charged at about a nanosecond a unit, as compiling is.
  constexpr uint64_t kOutlineWorkPerText = uint64_t{32} << 10;
  constexpr uint64_t kOutlineWorkPerByte = 256;
  uint64_t work = kOutlineWorkPerText;  // an empty rule is made too
  for (std::string_view text : texts) {
    work += kOutlineWorkPerText + kOutlineWorkPerByte * text.size();
    // A counted repetition may be measured (run_charge.h): the expression
    // compiled once more without it.
    work += kOutlineWorkPerText * static_cast<uint64_t>(std::count(text.begin(), text.end(), '{'));
  }
  return work;
}

RuleRegex RuleRegex::from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                   bool left_anchor, bool complete_regex, TextCase text_case,
                                   const RegexLimits& limits) {
  RuleRegex result = outline(texts, right_anchor, left_anchor, complete_regex, text_case, limits);
  for (size_t i = 0; i < result.part_count(); ++i) result.compile_part(i);
  return result;
}

size_t RuleRegex::compile_part(size_t i) {
  if (parts_[i] != nullptr) return 0;
  const Group& g = groups_[i];
  const std::span<const std::string> members =
      std::span<const std::string>(expressions_).subspan(g.first, g.count);
  if (g.count > 1) parts_[i] = compile_set(members, g.largest_program, budgets_);
  // A single expression, or the members of a set that does not compile (not
  // expected) one by one: each compiled alone when the rule was made.
  if (parts_[i] == nullptr) parts_[i] = compile_singles(members, budgets_);
  return parts_[i]->charge();
}

size_t RuleRegex::drop_part(size_t i) {
  const size_t charge = parts_[i]->charge();
  parts_[i].reset();
  return charge;
}

ExpressionWork RuleRegex::part_work(size_t i, std::string_view text) const {
  const Group& g = groups_[i];
  ExpressionWork work{g.compiling, 0};
  for (uint32_t k = g.first; k < g.first + g.count; ++k) work.run += run_charges_[k].work(text);
  return work;
}

bool RuleRegex::test_part(size_t i, std::string_view text) const { return parts_[i]->test(text); }

size_t RuleRegex::compiled_part_count() const {
  return static_cast<size_t>(std::count_if(parts_.begin(), parts_.end(),
                                           [](const auto& part) { return part != nullptr; }));
}

size_t RuleRegex::memory_charge() const {
  size_t charge = outline_charge_;
  for (const auto& part : parts_) {
    if (part != nullptr) charge += part->charge();
  }
  return charge;
}

bool RuleRegex::test(std::string_view text, const TextBigrams* bigrams) const {
  switch (kind_) {
    case Kind::match_all:
      return true;
    case Kind::invalid_regex:
      return false;
    case Kind::single_regex:
    case Kind::regex_set:
      if (!literals_.may_match(text, bigrams)) return false;
      for (size_t i = 0; i < parts_.size(); ++i) {
        check(parts_[i] != nullptr, "a rule tested with a part not compiled");
        if (parts_[i]->test(text)) return true;
      }
      return false;
  }
  return false;
}

}  // namespace veltrosia
