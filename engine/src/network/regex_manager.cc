#include "network/regex_manager.h"

#include <absl/container/flat_hash_set.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <time.h>

#include "base/internal_error.h"
#include "network/regex_translation.h"

namespace veltrosia {

static_assert(kRegexMemoryBudgets.back() == kMaxRegexMemory,
              "the largest budget decides which expressions are too large");

namespace {
// Memory charged for what a compiled part holds outside its RE2 budget:
// parse trees and kept texts, measured at about 10 bytes per expression byte
// (plus the objects themselves); charged with room to spare.
constexpr size_t kPartOverhead = 2048;
constexpr size_t kPartBytesPerExpressionByte = 16;
}  // namespace

// One compiled expression, or a set of expressions of which any may match,
// under one RE2 memory budget. Immutable once made; `test` is safe for
// concurrent use.
class RuleRegexPart {
 public:
  RuleRegexPart(std::unique_ptr<RE2> single, int64_t max_mem, size_t expression_bytes)
      : single_(std::move(single)), charge_(charge_of(max_mem, expression_bytes)) {}
  RuleRegexPart(std::unique_ptr<RE2::Set> set, std::vector<std::string> members, int64_t max_mem,
                size_t expression_bytes)
      : set_(std::move(set)),
        members_(std::move(members)),
        charge_(charge_of(max_mem, expression_bytes)) {}

  bool test(std::string_view text) const {
    // No submatches: RE2 answers from its automaton alone, or from its NFA
    // when the automaton runs out of memory.
    if (single_) return single_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
    RE2::Set::ErrorInfo info;
    if (set_->Match(text, nullptr, &info)) return true;
    if (info.kind == RE2::Set::kNoError) return false;
    // The set's automaton could not run (out of memory; RE2 checks at
    // compile time that it has room, so this is not expected): a set has no
    // other way to match, so the members are asked one by one, each under
    // the largest budget and falling back to RE2's NFA as it needs.
    for (const std::string& member : members_) {
      const RE2 re(member, rule_options());
      if (re.ok() && re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return true;
    }
    return false;
  }

  size_t charge() const { return charge_; }

 private:
  static size_t charge_of(int64_t max_mem, size_t expression_bytes) {
    return static_cast<size_t>(max_mem) + kPartOverhead +
           kPartBytesPerExpressionByte * expression_bytes;
  }

  std::unique_ptr<RE2> single_;       // one expression, or
  std::unique_ptr<RE2::Set> set_;     // a compiled set of `members_`
  std::vector<std::string> members_;  // kept for the out-of-memory fallback
  size_t charge_;
};

namespace {

size_t total_bytes(std::span<const std::string> expressions) {
  size_t bytes = 0;
  for (const std::string& e : expressions) bytes += e.size();
  return bytes;
}

// Compiles expressions into parts, each under the first memory budget that
// fits it.
class PartCompiler {
 public:
  PartCompiler(const RegexLimits& limits, std::vector<RuleRegexPart>& parts)
      : limits_(limits), parts_(parts) {}

  // Compiles `expressions` (not empty) as one part, or, when they do not
  // fit one set under the largest budget, as parts made of their halves.
  // Returns the engine's message when a member is refused on its own (its
  // syntax, or too large alone), else the empty text.
  std::string add(std::span<const std::string> expressions) {
    if (expressions.size() == 1) return add_single(expressions[0]);
    for (const int64_t max_mem : limits_.memory_budgets) {
      auto set = std::make_unique<RE2::Set>(rule_options(max_mem), RE2::UNANCHORED);
      for (const std::string& e : expressions) {
        std::string error;
        if (set->Add(e, &error) < 0) return error.empty() ? "invalid expression" : error;
      }
      // RE2 also refuses a set whose automaton would not have room to run.
      // A set that did not compile is never matched.
      if (!set->Compile()) continue;
      parts_.emplace_back(std::move(set),
                          std::vector<std::string>(expressions.begin(), expressions.end()), max_mem,
                          total_bytes(expressions));
      return {};
    }
    const size_t half = expressions.size() / 2;
    std::string error = add(expressions.first(half));
    if (error.empty()) error = add(expressions.subspan(half));
    return error;
  }

 private:
  std::string add_single(const std::string& expression) {
    std::string error;
    for (const int64_t max_mem : limits_.memory_budgets) {
      auto re = std::make_unique<RE2>(expression, rule_options(max_mem));
      if (re->ok()) {
        parts_.emplace_back(std::move(re), max_mem, expression.size());
        return {};
      }
      error = re->error();
      if (re->error_code() != RE2::ErrorPatternTooLarge) break;
    }
    return error.empty() ? "invalid expression" : error;
  }

  const RegexLimits& limits_;
  std::vector<RuleRegexPart>& parts_;
};

// The expressions cut, in order, into groups of at most `limits.set_members`
// with at most `limits.set_expression_bytes` together (a longer expression
// is a group of its own).
std::vector<std::span<const std::string>> set_groups(std::span<const std::string> expressions,
                                                     const RegexLimits& limits) {
  std::vector<std::span<const std::string>> groups;
  size_t first = 0;
  size_t bytes = 0;
  for (size_t i = 0; i < expressions.size(); ++i) {
    const size_t size = expressions[i].size();
    const bool full = i - first == limits.set_members || bytes + size > limits.set_expression_bytes;
    if (i > first && full) {
      groups.push_back(expressions.subspan(first, i - first));
      first = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (first < expressions.size()) groups.push_back(expressions.subspan(first));
  return groups;
}

}  // namespace

RuleRegex::RuleRegex(Kind kind, std::string error)
    : kind_(kind), error_(std::move(error)), charge_(sizeof(RuleRegex) + error_.size()) {}
RuleRegex::RuleRegex(RuleRegex&&) noexcept = default;
RuleRegex& RuleRegex::operator=(RuleRegex&&) noexcept = default;
RuleRegex::~RuleRegex() = default;

RuleRegex RuleRegex::from_patterns(std::span<const std::string_view> texts, bool right_anchor,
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
  std::vector<std::string> expressions;
  expressions.reserve(distinct.size());
  for (std::string_view text : distinct) {
    RuleExpression e = translate_pattern(text, right_anchor, left_anchor, complete_regex);
    if (!e.refusal.empty()) return RuleRegex(Kind::invalid_regex, std::move(e.refusal));
    expressions.push_back(std::move(e.expression));
  }
  const std::vector<std::span<const std::string>> groups = set_groups(expressions, limits);
  RuleRegex result(texts.size() == 1 ? Kind::single_regex : Kind::regex_set, {});
  PartCompiler compiler(limits, result.parts_);
  for (std::span<const std::string> group : groups) {
    std::string error = compiler.add(group);
    if (!error.empty()) return RuleRegex(Kind::invalid_regex, std::move(error));
  }
  result.literals_ = required_literals_of(distinct, groups, complete_regex, text_case);
  for (const RuleRegexPart& part : result.parts_) result.charge_ += part.charge();
  return result;
}

size_t RuleRegex::part_count() const { return parts_.size(); }

bool RuleRegex::test(std::string_view text, const TextBigrams* bigrams) const {
  switch (kind_) {
    case Kind::match_all:
      return true;
    case Kind::invalid_regex:
      return false;
    case Kind::single_regex:
    case Kind::regex_set:
      if (!literals_.may_match(text, bigrams)) return false;
      for (const RuleRegexPart& part : parts_) {
        if (part.test(text)) return true;
      }
      return false;
  }
  return false;
}

MonotonicTime steady_now() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) internal_error("monotonic clock failed");
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

RegexManager::RegexManager(MonotonicClock clock, RegexLimits limits)
    : clock_(clock), limits_(limits), clock_time_(clock()), last_sweep_(clock()) {}

void RegexManager::on_lock() {
  end_check();
  const MonotonicTime now = clock_();
  clock_time_ = now;
  if (now - last_sweep_ < kSweepInterval) return;
  last_sweep_ = now;
  for (auto& [key, entry] : regexes_) {
    if (entry.regex.has_value() && now - entry.last_use_time >= kDiscardAfter) drop_compiled(entry);
  }
}

bool RegexManager::match_pattern(uint32_t mask,
                                 absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                                 uint64_t key, std::string_view text) {
  RegexCacheEntry& entry = regexes_[key];
  entry.last_use_time = clock_time_;
  entry.last_use = ++uses_;
  if (!entry.regex.has_value()) {
    const std::vector<std::string_view> texts = pattern_texts();
    entry.regex = RuleRegex::from_patterns(
        texts, (mask & network_mask::right_anchor) != 0, (mask & network_mask::left_anchor) != 0,
        (mask & network_mask::complete_regex) != 0,
        (mask & network_mask::match_case) != 0 ? TextCase::any : TextCase::lowercase, limits_);
    entry.slot = compiled_.size();
    compiled_.push_back(key);
    charged_ += entry.regex->memory_charge();
    // Drops only compiled forms, never entries, so `entry` stays in place.
    keep_within_budget(key);
  }
  const RuleRegex& regex = *entry.regex;
  return regex.test(text, regex.required_literals().active() ? bigrams_for(text) : nullptr);
}

void RegexManager::drop_compiled(RegexCacheEntry& entry) {
  charged_ -= entry.regex->memory_charge();
  entry.regex.reset();
  const uint64_t moved = compiled_.back();
  compiled_[entry.slot] = moved;
  regexes_.find(moved)->second.slot = entry.slot;
  compiled_.pop_back();
}

void RegexManager::keep_within_budget(uint64_t keep) {
  while (charged_ > limits_.cache_budget) {
    RegexCacheEntry* oldest = nullptr;
    for (const uint64_t key : compiled_) {
      if (key == keep) continue;
      RegexCacheEntry& entry = regexes_.find(key)->second;
      if (oldest == nullptr || entry.last_use < oldest->last_use) oldest = &entry;
    }
    if (oldest == nullptr) return;
    drop_compiled(*oldest);
  }
}

void RegexManager::begin_check(std::string_view url, std::string_view url_lowercase) {
  check_texts_[0].text = url_lowercase;
  check_texts_[0].made = false;
  check_texts_[1].text = url;
  check_texts_[1].made = false;
  in_check_ = true;
}

void RegexManager::end_check() {
  in_check_ = false;
  for (CheckText& check_text : check_texts_) check_text.text = {};
}

bool RegexManager::is_compiled(uint64_t key) const {
  const auto it = regexes_.find(key);
  return it != regexes_.end() && it->second.regex.has_value();
}

}  // namespace veltrosia
