#include "regex/regex_manager.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filters/abstract_network.h"
#include "test_support/fused_texts.h"

namespace veltrosia {
namespace {

constexpr uint32_t kWildcard = network_mask::wildcard_regex;
constexpr uint32_t kLeft = network_mask::left_anchor;
constexpr uint32_t kRight = network_mask::right_anchor;
constexpr uint32_t kComplete = network_mask::complete_regex;

using test_support::numbered_texts;
using test_support::views_of;

// A clock the test moves by hand.
MonotonicTime fake_now{0};
MonotonicTime fake_clock() { return fake_now; }

class RegexManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_now = MonotonicTime{0};
    manager_.emplace(fake_clock);
  }
  void lock_at(int seconds) {
    fake_now = std::chrono::seconds(seconds);
    manager_->on_lock();
  }
  bool match(uint64_t key, std::string_view pattern, std::string_view text) {
    return manager_->match_pattern(
        kWildcard, [&] { return std::vector<std::string_view>{pattern}; }, key, text);
  }
  std::optional<RegexManager> manager_;
};

TEST_F(RegexManagerTest, KeepsCompiledFormsInUseAndDropsIdleOnes) {
  lock_at(0);
  EXPECT_TRUE(match(1, "a*b", "xaYb"));
  EXPECT_TRUE(match(2, "c*d", "cd"));
  lock_at(179);                        // sweep: nothing idle for 180 s yet
  EXPECT_TRUE(match(1, "a*b", "ab"));  // used again: keeps its compiled form
  lock_at(215);                        // sweep: key 2 idle for 215 s, key 1 for 36 s
  EXPECT_TRUE(manager_->is_compiled(1));
  EXPECT_FALSE(manager_->is_compiled(2));
  EXPECT_TRUE(manager_->has_entry(2));  // entries are never removed
  EXPECT_TRUE(match(2, "c*d", "c-d"));  // compiled again on its next use
  EXPECT_TRUE(manager_->is_compiled(2));
}

TEST_F(RegexManagerTest, SweepsAtMostEveryThirtySeconds) {
  lock_at(0);
  EXPECT_TRUE(match(7, "x*y", "xy"));
  // Locks at 20 s and 31 s: the first sweep happens at 31 s; the next one
  // cannot happen before 61 s.
  lock_at(20);
  lock_at(31);
  lock_at(185);  // sweep (154 s after the last): key 7 idle 185 s
  EXPECT_FALSE(manager_->is_compiled(7));
  EXPECT_TRUE(match(7, "x*y", "xy"));
  lock_at(200);  // 15 s after the last sweep: no sweep
  lock_at(380);  // sweep: idle exactly 180 s
  EXPECT_FALSE(manager_->is_compiled(7));
}

TEST_F(RegexManagerTest, NoSweepBeforeThirtySecondsOfTime) {
  lock_at(0);
  EXPECT_TRUE(match(3, "a*", "a"));
  fake_now = std::chrono::seconds(29) + std::chrono::nanoseconds(999999999);
  manager_->on_lock();
  EXPECT_TRUE(manager_->is_compiled(3));
}

TEST_F(RegexManagerTest, UsesTheRuleMaskForAnchors) {
  lock_at(0);
  const std::vector<std::string_view> pattern = {"ads*"};
  auto texts = [&] { return pattern; };
  EXPECT_TRUE(manager_->match_pattern(kWildcard | kLeft, texts, 10, "ads/x"));
  EXPECT_FALSE(manager_->match_pattern(kWildcard | kLeft, texts, 11, "x/ads"));
  const std::vector<std::string_view> tail = {"*.js"};
  EXPECT_FALSE(manager_->match_pattern(
      kWildcard | kRight, [&] { return tail; }, 12, "a.js?x"));
  const std::vector<std::string_view> full = {"/^ab$/"};
  EXPECT_TRUE(manager_->match_pattern(
      kComplete, [&] { return full; }, 13, "ab"));
}

// Beyond the budget the least recently used compiled forms are dropped (the
// timed sweep aside); a dropped rule is compiled again on its next use and
// answers as before.
TEST_F(RegexManagerTest, DropsLeastRecentlyUsedFormsBeyondTheBudget) {
  const std::string_view probe[] = {"ads1*x^"};
  const size_t charge = RuleRegex::from_patterns(probe, false, false, false).memory_charge();
  RegexLimits limits;
  limits.cache_budget = 2 * charge + charge / 2;  // room for two such rules
  manager_.emplace(fake_clock, limits);
  lock_at(0);
  const struct {
    uint64_t key;  // rule "ads<key>*x^"
    bool matching;
    std::vector<uint64_t> compiled;  // afterwards
    std::vector<uint64_t> dropped;
  } kSteps[] = {
      {1, true, {1}, {}},         {2, false, {1, 2}, {}},
      {3, true, {2, 3}, {1}},                                 // 1 is the least recently used
      {2, true, {2, 3}, {1}},                                 // 3 is now the least recently used
      {4, false, {2, 4}, {1, 3}}, {1, true, {4, 1}, {2, 3}},  // compiled again
      {1, false, {4, 1}, {2, 3}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "key " << step.key << (step.matching ? " matching" : ""));
    const std::string text =
        "http://a.com/ads" + std::to_string(step.key) + (step.matching ? "/x/" : "/xy");
    EXPECT_EQ(match(step.key, "ads" + std::to_string(step.key) + "*x^", text), step.matching);
    for (uint64_t key : step.compiled) EXPECT_TRUE(manager_->is_compiled(key)) << key;
    for (uint64_t key : step.dropped) EXPECT_FALSE(manager_->is_compiled(key)) << key;
    EXPECT_EQ(manager_->memory_charged(), step.compiled.size() * charge);
  }
  // The timed sweep returns what it drops to the budget.
  lock_at(200);
  EXPECT_EQ(manager_->memory_charged(), 0u);
  EXPECT_EQ(manager_->entry_count(), 4u);
}

// The charges never pass the budget, whatever is in use: a fused rule of
// more sets than the budget holds drops its own least recently used sets
// while it is tested (and compiles them again when a later text needs them),
// and a part that alone passes a smaller budget is dropped after its use.
TEST_F(RegexManagerTest, HoldsItsTotalWithAFusedRuleInUse) {
  const std::vector<std::string> texts = numbered_texts(300, true);
  const std::vector<std::string_view> views = views_of(texts);
  RegexLimits limits;
  limits.set_members = 7;  // 43 sets
  const RuleRegex full = RuleRegex::from_patterns(views, false, false, true, TextCase::any, limits);
  ASSERT_EQ(full.part_count(), 43u);
  // The rule in use and one set of it.
  const size_t in_use =
      full.outline_charge() + 2 * (full.memory_charge() - full.outline_charge()) / 43;
  for (const size_t budget : {full.memory_charge() / 10, size_t{1}}) {
    SCOPED_TRACE(budget);
    limits.cache_budget = budget;
    manager_.emplace(fake_clock, limits);
    for (const size_t i : {299, 0, 150, 299, 42}) {
      lock_at(0);  // each test a call of its own, within its work ceiling
      const std::string text = "http://x.com/ads" + std::to_string(i) + "12x/";
      EXPECT_TRUE(manager_->match_pattern(
          kComplete, [&] { return views; }, 1, text));
      EXPECT_LE(manager_->memory_charged(), std::max(budget, in_use));
      EXPECT_TRUE(manager_->match_pattern(
          kWildcard, [&] { return std::vector<std::string_view>{"x.com"}; }, 2, text));
      EXPECT_LE(manager_->memory_charged(), std::max(budget, in_use));
    }
    EXPECT_FALSE(manager_->match_pattern(
        kComplete, [&] { return views; }, 1, "http://x.com/adsx12/"));
    EXPECT_FALSE(manager_->is_compiled(1));
  }
}

// A check's work is charged before the cache is asked: a test that fits a
// ceiling exactly runs, one unit less refuses it and every expression test
// after it until the lock is taken again, whether the rule is compiled or
// not.
TEST_F(RegexManagerTest, WorkCeilingsHoldAtTheirEdgeWhateverTheCacheHolds) {
  const std::string_view text = "xxab";
  lock_at(0);
  EXPECT_TRUE(match(1, "a*b", text));
  lock_at(1);
  const ExpressionWork work = manager_->check().last_work().spent;
  ASSERT_GT(work.compile, 0u);
  ASSERT_EQ(work.run % text.size(), 0u);
  const uint64_t program = work.run / text.size();  // run: program x text bytes
  // Each bound of the run ceiling alone: per byte of the text, or in all.
  const WorkCeiling exact = {work.compile, program, 0};
  const WorkCeiling kShort[] = {{work.compile - 1, program, 0},
                                {work.compile, program - 1, 0},
                                {work.compile, 0, work.run - 1}};
  int second = 0;
  for (const bool compiled : {true, false}) {
    for (const WorkCeiling& short_one : kShort) {
      SCOPED_TRACE(testing::Message() << compiled << " " << short_one.compile << " "
                                      << short_one.run_instructions << " " << short_one.run_base);
      if (!compiled) manager_.emplace(fake_clock);
      RegexCheck& check = manager_->check();
      check.set_work_ceiling(short_one.run_base != 0 ? WorkCeiling{work.compile, 0, work.run}
                                                     : exact);
      lock_at(++second);
      EXPECT_EQ(manager_->is_compiled(1), compiled);
      EXPECT_TRUE(match(1, "a*b", text));
      EXPECT_EQ(check.work().spent.compile, work.compile);
      EXPECT_EQ(check.work().spent.run, work.run);
      EXPECT_FALSE(check.work().exhausted);
      check.set_work_ceiling(short_one);
      lock_at(++second);
      EXPECT_FALSE(match(1, "a*b", text));
      EXPECT_TRUE(check.work().exhausted);
      EXPECT_LT(check.work().spent.compile, work.compile);
      EXPECT_FALSE(match(2, "c", "c"));  // cheaper, but after the ceiling
      EXPECT_FALSE(match(3, "", "c"));   // even a rule that matches all
      check.set_work_ceiling(WorkCeiling());
      lock_at(++second);
      EXPECT_TRUE(match(2, "c", "c"));
      EXPECT_TRUE(check.last_work().exhausted);
      EXPECT_FALSE(check.work().exhausted);
    }
  }
}

// Interleaved, repeated and changed texts (the same bytes at the same place
// included) get the answers of a fresh test.
// Two rules with required literals (a wildcard set, key 20, and a regular
// expression, key 21) whose answers through the manager must equal those of
// a fresh test of the same text.
class ManagerAnswersTest : public RegexManagerTest {
 protected:
  void expect_exact(std::string_view text) {
    SCOPED_TRACE(text);
    EXPECT_EQ(manager_->match_pattern(
                  kWildcard, [&] { return set_; }, 20, text),
              set_re_.test(text));
    EXPECT_EQ(manager_->match_pattern(
                  kComplete, [&] { return single_; }, 21, text),
              single_re_.test(text));
  }
  const std::vector<std::string_view> set_ = {"/fblikepopup*.js", "/cookiedirective*.js"};
  const std::vector<std::string_view> single_ = {"/\\/ads\\/[0-9]+\\.gif/"};
  const RuleRegex set_re_ = RuleRegex::from_patterns(set_, false, false, false);
  const RuleRegex single_re_ = RuleRegex::from_patterns(single_, false, false, true);
};

TEST_F(ManagerAnswersTest, AnswersStayExactAcrossTextsTestedInTurn) {
  lock_at(0);
  std::string buffer;
  const char* kTexts[] = {
      "http://x/fblikepopup.js",       "http://x/ads/12.gif",
      "http://x/fblikepopup.js",       "http://x/ads/1x.gif",
      "http://x/ads/12.gif",           "http://x/cookiedirective/1.js",
      "http://x/ads/12.gif",           "http://x/ads/12.gif",
      "http://x/cookiedirective/1.js", "http://x/cookiedirective/1.css",
  };
  for (const char* text : kTexts) {
    buffer = text;  // same storage, changing bytes
    for (int repeat = 0; repeat < 3; ++repeat) expect_exact(buffer);
  }
}

// Within a check, texts inside the check's url texts (whole, cut after a
// host, or empty at the end) use those texts' bigrams; texts elsewhere, and
// every text after the check ends, get the answers of a fresh test.
TEST_F(ManagerAnswersTest, AnswersStayExactForTextsInsideAndOutsideACheck) {
  lock_at(0);
  std::string url = "http://x.com/ADS/12.gif?/fblikepopup.js";
  std::string lower = "http://x.com/ads/12.gif?/fblikepopup.js";
  std::string other = "http://y.com/cookiedirective/1.js";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    manager_->check().begin(url, lower);
    for (std::string_view whole : {std::string_view(url), std::string_view(lower)}) {
      expect_exact(whole);
      expect_exact(whole.substr(12));
      expect_exact(whole.substr(24));
      expect_exact(whole.substr(whole.size()));
    }
    expect_exact(other);
    manager_->check().end();
    // The same storage with other bytes, outside any check.
    url.replace(13, 3, "xyz");
    lower.replace(13, 3, "xyz");
    expect_exact(url);
    expect_exact(lower);
  }
  lower.replace(25, 11, "abcdefghijk");
  manager_->check().begin(url, lower);
  expect_exact(lower);
  lock_at(1);                                            // taking the lock ends the check
  lower.replace(12, 27, "/cookiedirective.js?aaaaaaa");  // same size
  expect_exact(lower);
  EXPECT_TRUE(set_re_.test(lower));
}

}  // namespace
}  // namespace veltrosia
