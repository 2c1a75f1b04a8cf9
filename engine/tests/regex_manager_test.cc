#include "regex_manager.h"

#include "filters/abstract_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrosia {
namespace {

constexpr uint32_t kWildcard = network_mask::wildcard_regex;
constexpr uint32_t kLeft = network_mask::left_anchor;
constexpr uint32_t kRight = network_mask::right_anchor;
constexpr uint32_t kComplete = network_mask::complete_regex;

TEST(RuleRegex, ExpressionOfOnePatternText) {
  const struct {
    const char* text;
    bool left, right, complete;
    const char* expression;
  } kCases[] = {
      {"ads*banner^", false, false, false, "ads.*banner(?:[^\\w\\d\\._%-]|$)"},
      {"ads*banner^", true, true, false, "^ads.*banner(?:[^\\w\\d\\._%-]|$)$"},
      {"a.b^c", false, false, false, "a\\.b(?:[^\\w\\d\\._%-])c"},
      {"|.$+?{}()[]", false, false, false, "\\|\\.\\$\\+\\?\\{\\}\\(\\)\\[\\]"},
      {"a\\b", false, false, false, "a\\b"},  // a backslash is not escaped
      // The separator pass takes the character after '^' and does not look
      // at it again; a final '^' is then the trailing separator.
      {"a^^b", false, false, false, "a(?:[^\\w\\d\\._%-])^b"},
      {"a^^", false, false, false, "a(?:[^\\w\\d\\._%-])(?:[^\\w\\d\\._%-]|$)"},
      {"^*", false, false, false, "(?:[^\\w\\d\\._%-]).*"},
      {"^.", false, false, false, "(?:[^\\w\\d\\._%-])\\."},
      {"a^\nb", false, false, false, "a^\nb"},
      {"x^\xc3\xa9", false, false, false, "x(?:[^\\w\\d\\._%-])\xc3\xa9"},
      {"/ban\\/ner/", false, false, true, "ban/ner"},
      {"/a\\:b\\\\/c/", true, true, true, "a:b\\/c"},
      {"//", false, false, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(RuleRegex::expression_for(c.text, c.right, c.left, c.complete), c.expression);
  }
}

TEST(RuleRegex, KindsAndMatches) {
  using Kind = RuleRegex::Kind;
  const struct {
    std::vector<std::string_view> texts;
    bool complete;
    Kind kind;
    const char* matching;
    const char* not_matching;
  } kCases[] = {
      {{}, false, Kind::match_all, "anything", nullptr},
      {{"a*b", ""}, false, Kind::match_all, "zzz", nullptr},
      {{"/x/", "//"}, true, Kind::regex_set, "zzz", nullptr},  // "//" is the empty expression
      {{"ads*banner^"}, false, Kind::single_regex, "http://x/ads/top-banner/1", "http://x/ads/banners"},
      {{"/ads?", "track^"}, false, Kind::regex_set, "http://x/track?", "http://x/ads"},
      {{"/(?=ad)/"}, true, Kind::invalid_regex, nullptr, "ad"},
      {{"/(a)\\1/"}, true, Kind::invalid_regex, nullptr, "aa"},
      {{"/ok/", "/(?!x)/"}, true, Kind::invalid_regex, nullptr, "ok"},
      // Byte-oriented, ASCII classes: \w takes no byte of a UTF-8 'é'.
      {{"/^\\w+$/"}, true, Kind::single_regex, "abc_1", "\xc3\xa9"},
      // \s holds the vertical tab, as ASCII \s does.
      {{"/a\\sb/"}, true, Kind::single_regex, "a\vb", "ab"},
      {{"/a[\\s]b/"}, true, Kind::single_regex, "a\vb", "a-b"},
      {{"/a\\Sb/"}, true, Kind::single_regex, "a-b", "a\vb"},
      {{"/A/"}, true, Kind::single_regex, "A", "a"},  // case-sensitive
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.texts));
    const RuleRegex re = RuleRegex::from_patterns(c.texts, false, false, c.complete);
    EXPECT_EQ(re.kind(), c.kind) << re.error();
    if (c.matching) {
      EXPECT_TRUE(re.test(c.matching));
    }
    if (c.not_matching) {
      EXPECT_FALSE(re.test(c.not_matching));
    }
  }
}

TEST(RuleRegex, NestingLimit) {
  auto nested_groups = [](int depth) {
    std::string e = "/";
    for (int i = 0; i < depth; ++i) e += "(?:";
    e += "a";
    for (int i = 0; i < depth; ++i) e += ")";
    return e + "/";
  };
  // Each group counts one level; the innermost "a" is a leaf.
  const std::string deep_ok = nested_groups(250);
  const std::string too_deep = nested_groups(251);
  const std::string_view ok[] = {deep_ok};
  const std::string_view bad[] = {too_deep};
  const RuleRegex deep = RuleRegex::from_patterns(ok, false, false, true);
  EXPECT_EQ(deep.kind(), RuleRegex::Kind::single_regex) << deep.error();
  EXPECT_EQ(RuleRegex::from_patterns(bad, false, false, true).kind(),
            RuleRegex::Kind::invalid_regex);
  // Repetitions and concatenations count too.
  std::string stars = "/a";
  for (int i = 0; i < 260; ++i) stars += "{1}";
  stars += "/";
  const std::string_view starred[] = {stars};
  EXPECT_EQ(RuleRegex::from_patterns(starred, false, false, true).kind(),
            RuleRegex::Kind::invalid_regex);
}

// The nesting limit counts levels as the rule dialect's parser nests them: a
// bracketed class with two or more members is two levels (the class and the
// union of its members), one with a single member or range is one; \s,
// \x41 and \pL are single leaves; a counted repetition of an escape is a
// level; a '?' after an escaped '?' repeats it.
TEST(RuleRegex, NestingLimitCountsLikeTheDialect) {
  auto nested = [](int depth, std::string_view inner) {
    std::string e = "/";
    for (int i = 0; i < depth; ++i) e += "(?:";
    e += inner;
    for (int i = 0; i < depth; ++i) e += ")";
    return e + "/";
  };
  using Kind = RuleRegex::Kind;
  const struct {
    int depth;
    const char* inner;
    Kind kind;
  } kCases[] = {
      {249, "[a]", Kind::single_regex},      // 249 + 1
      {249, "[a-z]", Kind::single_regex},    // a range is one member
      {249, "[ab]", Kind::invalid_regex},    // 249 + 2
      {248, "[ab]", Kind::single_regex},     // 248 + 2
      {249, "[\\x41b]", Kind::invalid_regex},
      {249, "[\\x41]", Kind::single_regex},
      {250, "\\s", Kind::single_regex},      // a leaf, whatever RE2 is given for it
      {250, "\\x41", Kind::single_regex},
      {249, "\\d{2}", Kind::single_regex},   // 249 + 1
      {250, "\\d{2}", Kind::invalid_regex},  // 250 + 1
      {249, "\\??", Kind::single_regex},
      {250, "\\??", Kind::invalid_regex},
      {250, "a*?", Kind::invalid_regex},     // a lazy repetition is one level
      {249, "a*?", Kind::single_regex},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.depth << " groups around " << c.inner);
    const std::string expression = nested(c.depth, c.inner);
    const std::string_view texts[] = {expression};
    const RuleRegex re = RuleRegex::from_patterns(texts, false, false, true);
    EXPECT_EQ(re.kind(), c.kind) << re.error();
  }
}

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
  EXPECT_FALSE(manager_->match_pattern(kWildcard | kRight, [&] { return tail; }, 12, "a.js?x"));
  const std::vector<std::string_view> full = {"/^ab$/"};
  EXPECT_TRUE(manager_->match_pattern(kComplete, [&] { return full; }, 13, "ab"));
}

}  // namespace
}  // namespace veltrosia
