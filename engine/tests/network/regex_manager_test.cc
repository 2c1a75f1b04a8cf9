#include "network/regex_manager.h"

#include "filters/abstract_network.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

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

// Whether one of the texts' expressions matches `text`, straight through RE2
// (no required-literal check).
bool direct_match(const std::vector<std::string_view>& texts, bool complete, std::string_view text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  for (std::string_view t : texts) {
    const RE2 re(RuleRegex::expression_for(t, false, false, complete), options);
    if (re.ok() && RE2::PartialMatch(text, re)) return true;
  }
  return false;
}

// The required literals rule out texts without running the expression, and
// never change an answer: each case's texts get the same answer as RE2 gives
// without them, with and without the texts' bigrams; `ruled_out` texts fail
// the literal check itself.
TEST(RequiredLiterals, RuleOutTextsWithoutChangingAnswers) {
  const struct {
    std::vector<std::string_view> texts;
    bool complete;
    TextCase text_case;
    bool active;
    std::vector<const char*> matching;
    std::vector<const char*> not_matching;
    std::vector<const char*> ruled_out;
  } kCases[] = {
      // Wildcard pieces between '*' and '^' must all occur.
      {{"/banners*swf"}, false, TextCase::lowercase, true,
       {"http://a.com/banners/x.swf", "/bannersswf"},
       {"http://a.com/swf/banners"},
       {"http://a.com/banner/x.swf", "http://a.com/banners/x.sw"}},
      {{"ads^track^"}, false, TextCase::lowercase, true,
       {"http://x/ads/track?"},
       {"http://x/adstrack"},
       {"http://x/ads/"}},
      // Each member of a set has its own pieces; one member's suffice.
      {{"/fblikepopup*.js", "/cookiedirective*.js"}, false, TextCase::lowercase, true,
       {"http://x/cookiedirective/a.js", "http://x/fblikepopup.js"},
       {"http://x/fblikepopup.css"},
       {"http://x/cookie.js"}},
      // A backslash changes what follows it: no literals.
      // (Here "a\\" or "b.*c".)
      {{"a\\|b*c"}, false, TextCase::lowercase, false, {"xbyc", "a\\"}, {"b", "ac"}, {}},
      // A text of only '*' and '^' has no pieces; a set with such a member
      // has no literals at all.
      {{"*^x"}, false, TextCase::lowercase, true, {"a/x"}, {"ax"}, {"a/"}},
      {{"*^"}, false, TextCase::lowercase, false, {"a/", "ab"}, {}, {}},
      {{"ads*x", "^*^"}, false, TextCase::lowercase, false, {"a/", "adsx"}, {"ab"}, {}},
      // Regular expressions: the atoms RE2's prefilter requires.
      {{"/\\/t\\/[0-9]{3}\\/[0-9]{3}\\/a[0-9]{4,9}\\.js$/"}, true, TextCase::lowercase, true,
       {"http://x.com/t/123/456/a12345.js"},
       {"http://x.com/t/123/456/a12345.js?x"},
       {"http://x.com/s/123/456/a12345.js"}},
      // Alternatives sharing no prefix or suffix stay a clause.
      {{"/(?:alpha|omega)\\d/"}, true, TextCase::lowercase, true,
       {"http://x/omega1", "http://x/alpha2/1"},
       {"http://x/omega-"},
       {"http://x/beta1"}},
      // Alternatives with a common prefix become that prefix: weaker, so
      // such texts reach the expression, which still refuses them.
      {{"/139\\.45\\.197\\.2(4[0-9]|5[0-4])/"}, true, TextCase::lowercase, true,
       {"http://139.45.197.249/x", "http://139.45.197.250"},
       {"http://139.45.197.255/", "http://139.45.197.2"},
       {"http://139.45.196.249/"}},
      // Beside a required atom that nearly every url holds ("https://"),
      // alternatives ("/z-5" to "/z-9") make a clause, here their common
      // prefix.
      {{"/^https:\\/\\/[0-9a-z]{5,}\\.[a-z]{2,3}\\/z-[5-9]\\d{6}$/"}, true, TextCase::lowercase,
       true,
       {"https://abcde.com/z-5123456"},
       {"https://abcde.com/z-4123456", "http://abcde.com/z-5123456"},
       {"https://abcde.com/y-5123456"}},
      // An expression that needs no literal (here: digits only) leaves the
      // whole set without literals.
      {{"/tracker\\.js/", "/^\\d+$/"}, true, TextCase::lowercase, false,
       {"123", "/tracker.js"}, {"abc"}, {}},
      // Atoms are lower-cased: on texts that may hold upper case they are
      // compared without regard to case, while the expression stays
      // case-sensitive.
      {{"/ABCdef/"}, true, TextCase::any, true, {"x/ABCdef"}, {"x/abcdef"}, {"x/abcxyz"}},
      {{"/(?i)banner/"}, true, TextCase::any, true, {"x/BaNNer"}, {"x/bann"}, {"x/BANN"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.texts));
    const RuleRegex re = RuleRegex::from_patterns(c.texts, false, false, c.complete, c.text_case);
    ASSERT_TRUE(re.kind() == RuleRegex::Kind::single_regex ||
                re.kind() == RuleRegex::Kind::regex_set)
        << re.error();
    EXPECT_EQ(re.required_literals().active(), c.active);
    auto check_text = [&](const char* text, bool expected) {
      SCOPED_TRACE(text);
      TextBigrams bigrams;
      bigrams.assign(text);
      EXPECT_EQ(direct_match(c.texts, c.complete, text), expected);
      EXPECT_EQ(re.test(text), expected);
      EXPECT_EQ(re.test(text, &bigrams), expected);
      if (expected) {
        EXPECT_TRUE(re.required_literals().may_match(text));
        EXPECT_TRUE(re.required_literals().may_match(text, &bigrams));
      }
    };
    for (const char* text : c.matching) check_text(text, true);
    for (const char* text : c.not_matching) check_text(text, false);
    for (const char* text : c.ruled_out) {
      check_text(text, false);
      EXPECT_FALSE(re.required_literals().may_match(text)) << text;
    }
  }
}

// The pattern texts "/adsI[0-9]+x/" (or the wildcard "adsI*x^") for I in
// 0..n-1: one key-less rule each, as a fused rule holds them.
std::vector<std::string> numbered_texts(size_t n, bool complete) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    texts.push_back(complete ? "/ads" + number + "[0-9]+x/" : "ads" + number + "*x^");
  }
  return texts;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// Limits whose RE2 budgets are too small for sets of many members, so that
// compiling them must split them.
RegexLimits tiny_budgets() {
  RegexLimits limits;
  limits.memory_budgets = {int64_t{4} << 10, int64_t{8} << 10, int64_t{16} << 10};
  return limits;
}

// A rule of more texts than one set holds is compiled as several sets; every
// member still matches, whichever set holds it, also when the sets do not fit
// the RE2 budgets and are split further.
TEST(RuleRegex, FusedTextsBeyondOneSetMatchEveryMember) {
  constexpr size_t kTexts = 300;
  RegexLimits few_members;
  few_members.set_members = 7;
  const struct {
    const char* name;
    RegexLimits limits;
    size_t min_parts;
  } kLimits[] = {
      {"default", RegexLimits(), (kTexts + kMaxSetMembers - 1) / kMaxSetMembers},
      {"seven members a set", few_members, (kTexts + 6) / 7},
      {"tiny budgets", tiny_budgets(), kTexts / kMaxSetMembers + 2},
  };
  for (const bool complete : {true, false}) {
    const std::vector<std::string> texts = numbered_texts(kTexts, complete);
    const std::vector<std::string_view> views = views_of(texts);
    for (const auto& l : kLimits) {
      SCOPED_TRACE(testing::Message() << l.name
                                      << (complete ? ", regular expressions" : ", wildcards"));
      const RuleRegex re =
          RuleRegex::from_patterns(views, false, false, complete, TextCase::lowercase, l.limits);
      ASSERT_EQ(re.kind(), RuleRegex::Kind::regex_set) << re.error();
      EXPECT_GE(re.part_count(), l.min_parts);
      // The first, middle and last rule of many sets.
      for (size_t i : {0, 1, 6, 7, 63, 64, 65, 150, 298, 299}) {
        EXPECT_TRUE(re.test("http://x.com/ads" + std::to_string(i) + "12x/")) << i;
      }
      for (const char* text : {"http://x.com/adsx/", "http://x.com/ads12/", "http://x.com/"}) {
        EXPECT_FALSE(re.test(text)) << text;
      }
    }
  }
}

// Repeated texts (a rule line given many times) are compiled once.
TEST(RuleRegex, RepeatedTextsAreCompiledOnce) {
  std::vector<std::string_view> texts(1000, "/ads7[0-9]+x/");
  texts.push_back("/track[0-9]+y/");
  texts.push_back("/ads7[0-9]+x/");
  const RuleRegex re = RuleRegex::from_patterns(texts, false, false, true);
  ASSERT_EQ(re.kind(), RuleRegex::Kind::regex_set) << re.error();
  EXPECT_EQ(re.part_count(), 1u);
  EXPECT_TRUE(re.test("http://x/ads7123x"));
  EXPECT_TRUE(re.test("http://x/track5y"));
  EXPECT_FALSE(re.test("http://x/ads8123x"));
}

// When an automaton runs out of its memory while matching, RE2 falls back to
// its NFA: expressions compiled under tiny budgets (forward and reverse
// programs) answer as under the full ones, on long texts that make their
// automata grow.
TEST(RuleRegex, AnswersStayExactWhenAutomataRunOutOfMemory) {
  std::string filler;
  uint32_t state = 1;
  while (filler.size() < 4096) {
    state = state * 1103515245u + 12345u;
    filler += "abcdefghijklmnopqrstuvwxyz0123456789"[(state >> 16) % 36];
  }
  const std::string tail = "a" + std::string(20, '7');
  const struct {
    const char* pattern;
    bool complete;
    std::string text;
    bool matches;
  } kCases[] = {
      {"/[a-z0-9]{0,20}a[a-z0-9]{20}~/", true, filler, false},
      {"/[a-z0-9]{0,20}a[a-z0-9]{20}~/", true, filler + tail + "~", true},
      {"/[a-z0-9]{0,20}a[a-z0-9]{20}$/", true, filler + tail, true},
      {"/[a-z0-9]{0,20}a[a-z0-9]{20}$/", true, filler + tail + "~", false},
      {"*a*e*i*o*u^", false, filler, false},
      {"*a*e*i*o*u^", false, filler + "aeiou/", true},
  };
  RegexLimits tiny;
  tiny.memory_budgets = {int64_t{16} << 10, int64_t{16} << 10, int64_t{16} << 10};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " on " << c.text.size() << " bytes");
    const std::string_view texts[] = {c.pattern};
    const RuleRegex full = RuleRegex::from_patterns(texts, false, false, c.complete);
    const RuleRegex small =
        RuleRegex::from_patterns(texts, false, false, c.complete, TextCase::any, tiny);
    ASSERT_EQ(small.kind(), RuleRegex::Kind::single_regex) << small.error();
    EXPECT_LT(small.memory_charge(), full.memory_charge());
    for (int repeat = 0; repeat < 2; ++repeat) {
      EXPECT_EQ(full.test(c.text), c.matches);
      EXPECT_EQ(small.test(c.text), c.matches);
    }
  }
}

// A pattern text longer than the list parser's bound is refused here too
// (images from elsewhere), whether alone or among others.
TEST(RuleRegex, RefusesTextsLongerThanTheBound) {
  const std::string at = "/" + std::string(kMaxRegexPatternBytes - 2, 'a') + "/";
  const std::string over = "/a" + at.substr(1);
  const std::string_view fits[] = {at};
  const std::string_view alone[] = {over};
  const std::string_view among[] = {"/ok/", over};
  using Kind = RuleRegex::Kind;
  EXPECT_EQ(RuleRegex::from_patterns(fits, false, false, true).kind(), Kind::single_regex);
  EXPECT_EQ(RuleRegex::from_patterns(alone, false, false, true).kind(), Kind::invalid_regex);
  EXPECT_EQ(RuleRegex::from_patterns(among, false, false, true).kind(), Kind::invalid_regex);
}

TEST(TextBigrams, HoldsEveryPairOfTheLastText) {
  TextBigrams bigrams;
  const std::string_view text = "https://Ex.com/a?b";
  bigrams.assign(text);
  for (size_t i = 1; i < text.size(); ++i) {
    EXPECT_TRUE(bigrams.has(TextBigrams::bit_of(text[i - 1], text[i]))) << i;
  }
  bigrams.assign("");  // a new text replaces the old pairs
  for (size_t i = 1; i < text.size(); ++i) {
    EXPECT_FALSE(bigrams.has(TextBigrams::bit_of(text[i - 1], text[i]))) << i;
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
      {1, true, {1}, {}},
      {2, false, {1, 2}, {}},
      {3, true, {2, 3}, {1}},   // 1 is the least recently used
      {2, true, {2, 3}, {1}},   // 3 is now the least recently used
      {4, false, {2, 4}, {1, 3}},
      {1, true, {4, 1}, {2, 3}},  // compiled again
      {1, false, {4, 1}, {2, 3}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "key " << step.key << (step.matching ? " matching" : ""));
    const std::string text =
        "http://a.com/ads" + std::to_string(step.key) + (step.matching ? "/x/" : "/y/");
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

// A rule whose compiled form alone passes the budget is kept while it is in
// use; the next compiled rule drops it.
TEST_F(RegexManagerTest, KeepsTheRuleInUseEvenBeyondTheBudget) {
  RegexLimits limits;
  limits.cache_budget = 1;
  manager_.emplace(fake_clock, limits);
  lock_at(0);
  EXPECT_TRUE(match(1, "a*b", "xaYb"));
  EXPECT_TRUE(manager_->is_compiled(1));
  EXPECT_TRUE(match(2, "c*d", "cd"));
  EXPECT_FALSE(manager_->is_compiled(1));
  EXPECT_TRUE(manager_->is_compiled(2));
  EXPECT_FALSE(match(1, "a*b", "ba"));
  EXPECT_TRUE(match(1, "a*b", "ab"));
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
    EXPECT_EQ(manager_->match_pattern(kWildcard, [&] { return set_; }, 20, text), set_re_.test(text));
    EXPECT_EQ(manager_->match_pattern(kComplete, [&] { return single_; }, 21, text),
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
      "http://x/fblikepopup.js", "http://x/ads/12.gif", "http://x/fblikepopup.js",
      "http://x/ads/1x.gif",     "http://x/ads/12.gif", "http://x/cookiedirective/1.js",
      "http://x/ads/12.gif",     "http://x/ads/12.gif", "http://x/cookiedirective/1.js",
      "http://x/cookiedirective/1.css",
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
    manager_->begin_check(url, lower);
    for (std::string_view whole : {std::string_view(url), std::string_view(lower)}) {
      expect_exact(whole);
      expect_exact(whole.substr(12));
      expect_exact(whole.substr(24));
      expect_exact(whole.substr(whole.size()));
    }
    expect_exact(other);
    manager_->end_check();
    // The same storage with other bytes, outside any check.
    url.replace(13, 3, "xyz");
    lower.replace(13, 3, "xyz");
    expect_exact(url);
    expect_exact(lower);
  }
  lower.replace(25, 11, "abcdefghijk");
  manager_->begin_check(url, lower);
  expect_exact(lower);
  lock_at(1);  // taking the lock ends the check
  lower.replace(12, 27, "/cookiedirective.js?aaaaaaa");  // same size
  expect_exact(lower);
  EXPECT_TRUE(set_re_.test(lower));
}

}  // namespace
}  // namespace veltrosia
