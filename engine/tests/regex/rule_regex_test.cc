#include "regex/rule_regex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/fused_texts.h"

namespace veltrosia {
namespace {

using test_support::numbered_texts;
using test_support::views_of;

constexpr std::string_view kOverBound =
    "/(?:[^!]{1000}!)|(?:[^?]{1000}\\?)|(?:[^#]{1000}#)|(?:[^&]{1000}&)|(?:[^=]{1000}=)|"
    "(?:[^;]{1000};)|q1q/";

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
      {{"ads*banner^"},
       false,
       Kind::single_regex,
       "http://x/ads/top-banner/1",
       "http://x/ads/banners"},
      {{"/ads?", "track^"}, false, Kind::regex_set, "http://x/track?", "http://x/ads"},
      {{"/(?=ad)/"}, true, Kind::invalid_regex, nullptr, "ad"},
      {{"/(a)\\1/"}, true, Kind::invalid_regex, nullptr, "aa"},
      // A fused rule keeps the members RE2 accepts.
      {{"/ok/", "/(?!x)/"}, true, Kind::regex_set, "ok", "x"},
      {{"/(?!x)/", "/(?<=a)b/"}, true, Kind::invalid_regex, nullptr, "ab"},
      // Byte-oriented, ASCII classes: \w takes no byte of a UTF-8 'é'.
      {{"/^\\w+$/"}, true, Kind::single_regex, "abc_1", "\xc3\xa9"},
      // \s holds the vertical tab, as ASCII \s does.
      {{"/a\\sb/"}, true, Kind::single_regex, "a\vb", "ab"},
      {{"/a[\\s]b/"}, true, Kind::single_regex, "a\vb", "a-b"},
      {{"/a\\Sb/"}, true, Kind::single_regex, "a-b", "a\vb"},
      {{"/A/"}, true, Kind::single_regex, "A", "a"},  // case-sensitive
      // Programs past the bound of one expression (12,013 instructions), as
      // an image from elsewhere may hold: never run, a fused rule's other
      // members still are.
      {{kOverBound}, true, Kind::invalid_regex, nullptr, "q1q"},
      {{"/ok/", kOverBound}, true, Kind::regex_set, "ok", "q1q"},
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

// The bound of one expression's program admits the bound itself and refuses
// one instruction more, alone or in a fused rule.
TEST(RuleRegex, ProgramBoundHoldsAtItsEdge) {
  const std::string_view wide = "/(?:[^!]{500}!)|q1q/";  // 1,008 instructions
  const std::string_view alone[] = {wide};
  const std::string_view fused[] = {"/ok/", wide};
  for (const int bound : {1008, 1007}) {
    SCOPED_TRACE(bound);
    RegexLimits limits;
    limits.program_size = bound;
    const RuleRegex single =
        RuleRegex::from_patterns(alone, false, false, true, TextCase::any, limits);
    EXPECT_EQ(single.kind(),
              bound == 1008 ? RuleRegex::Kind::single_regex : RuleRegex::Kind::invalid_regex);
    const RuleRegex set =
        RuleRegex::from_patterns(fused, false, false, true, TextCase::any, limits);
    EXPECT_EQ(set.test("q1q"), bound == 1008);
    EXPECT_TRUE(set.test("ok"));
  }
}

// Limits whose RE2 budgets are too small for sets of many members, so that
// compiling them must split them.
RegexLimits tiny_budgets() {
  RegexLimits limits;
  limits.memory_budgets = {int64_t{4} << 10, int64_t{8} << 10, int64_t{16} << 10,
                           int64_t{16} << 10};
  return limits;
}

// A rule of more texts than one set holds is compiled as several sets; every
// member still matches, whichever set holds it, also when the sets do not fit
// the RE2 budgets and their members are compiled one by one.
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
      {"tiny budgets", tiny_budgets(), (kTexts + kMaxSetMembers - 1) / kMaxSetMembers},
  };
  for (const bool complete : {true, false}) {
    const std::vector<std::string> texts = numbered_texts(kTexts, complete);
    const std::vector<std::string_view> views = views_of(texts);
    for (const auto& l : kLimits) {
      SCOPED_TRACE(testing::Message()
                   << l.name << (complete ? ", regular expressions" : ", wildcards"));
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
  tiny.memory_budgets = {int64_t{16} << 10, int64_t{16} << 10, int64_t{16} << 10,
                         int64_t{16} << 10};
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

}  // namespace
}  // namespace veltrosia
