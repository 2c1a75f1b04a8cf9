#include "regex/regex_translation.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "filters/abstract_network.h"
#include "regex/rule_regex.h"

namespace veltrosia {
namespace {

TEST(RegexTranslation, ExpressionOfOnePatternText) {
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
    EXPECT_EQ(expression_for(c.text, c.right, c.left, c.complete), c.expression);
  }
}

TEST(RegexTranslation, NestingLimit) {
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
TEST(RegexTranslation, NestingLimitCountsLikeTheDialect) {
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
      {249, "[a]", Kind::single_regex},    // 249 + 1
      {249, "[a-z]", Kind::single_regex},  // a range is one member
      {249, "[ab]", Kind::invalid_regex},  // 249 + 2
      {248, "[ab]", Kind::single_regex},   // 248 + 2
      {249, "[\\x41b]", Kind::invalid_regex}, {249, "[\\x41]", Kind::single_regex},
      {250, "\\s", Kind::single_regex},  // a leaf, whatever RE2 is given for it
      {250, "\\x41", Kind::single_regex},     {249, "\\d{2}", Kind::single_regex},  // 249 + 1
      {250, "\\d{2}", Kind::invalid_regex},                                         // 250 + 1
      {249, "\\??", Kind::single_regex},      {250, "\\??", Kind::invalid_regex},
      {250, "a*?", Kind::invalid_regex},  // a lazy repetition is one level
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

bool ascii_space(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}
bool ascii_alpha(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// \s and \S stand for the ASCII space class (with the vertical tab, which
// RE2's \s lacks) and its complement, outside a bracketed class and inside
// one, plain or negated, alone or beside other members. Each expression is
// tried on every single byte.
TEST(RegexTranslation, SpaceEscapesMatchTheAsciiSpaceClassInAndOutOfBrackets) {
  using Bytes = bool (*)(unsigned char);
  const struct {
    const char* text;
    Bytes matches;
  } kCases[] = {
      {"/\\s/", [](unsigned char b) { return ascii_space(b); }},
      {"/\\S/", [](unsigned char b) { return !ascii_space(b); }},
      {"/[\\s]/", [](unsigned char b) { return ascii_space(b); }},
      {"/[\\S]/", [](unsigned char b) { return !ascii_space(b); }},
      {"/[^\\s]/", [](unsigned char b) { return !ascii_space(b); }},
      {"/[^\\S]/", [](unsigned char b) { return ascii_space(b); }},
      {"/[a\\S]/", [](unsigned char b) { return !ascii_space(b); }},
      {"/[\\sa]/", [](unsigned char b) { return ascii_space(b) || b == 'a'; }},
      {"/[^\\sa]/", [](unsigned char b) { return !ascii_space(b) && b != 'a'; }},
      {"/[\\s\\S]/", [](unsigned char) { return true; }},
      {"/[]\\s]/", [](unsigned char b) { return ascii_space(b) || b == ']'; }},
      {"/[[:alpha:]\\s]/", [](unsigned char b) { return ascii_space(b) || ascii_alpha(b); }},
      {"/[^[:alpha:]\\S]/", [](unsigned char b) { return ascii_space(b) && !ascii_alpha(b); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const RuleExpression translated = translate_pattern(c.text, false, false, true);
    ASSERT_TRUE(translated.refusal.empty()) << translated.refusal;
    const RE2 re(translated.expression, rule_options());
    ASSERT_TRUE(re.ok()) << translated.expression << ": " << re.error();
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      EXPECT_EQ(RE2::FullMatch(std::string_view(&byte, 1), re),
                c.matches(static_cast<unsigned char>(b)))
          << "byte " << b << " against " << translated.expression;
    }
  }
  // A class and an escape after it: each keeps its own rewrite.
  const RuleExpression both = translate_pattern("/[\\s]\\S/", false, false, true);
  const RE2 re(both.expression, rule_options());
  ASSERT_TRUE(re.ok()) << both.expression;
  EXPECT_TRUE(RE2::FullMatch("\vx", re));
  EXPECT_FALSE(RE2::FullMatch("x\v", re));
  EXPECT_FALSE(RE2::FullMatch("\v\v", re));
}

// The same through a rule's compiled form, on the texts a check gives it:
// "/ad[\S]bx/" matches "adsbx" whether the rule is case-sensitive or not.
TEST(RegexTranslation, NonSpaceClassInARuleExpressionMatches) {
  const std::string_view texts[] = {"/ad[\\S]bx/"};
  for (const TextCase text_case : {TextCase::any, TextCase::lowercase}) {
    SCOPED_TRACE(text_case == TextCase::any ? "match-case" : "lower-cased url");
    const RuleRegex re = RuleRegex::from_patterns(texts, false, false, true, text_case);
    ASSERT_EQ(re.kind(), RuleRegex::Kind::single_regex) << re.error();
    EXPECT_TRUE(re.test("https://example.com/adsbx.js"));
    EXPECT_FALSE(re.test("https://example.com/adbx.js"));
    EXPECT_FALSE(re.test("https://example.com/ad\vbx.js"));
  }
}

// A pattern text longer than the list parser's bound is refused here too
// (images from elsewhere), alone or among the texts of a fused rule,
// whatever its program.
TEST(RegexTranslation, RefusesTextsLongerThanTheBound) {
  // Empty groups: long texts of small programs.
  std::string groups;
  while (groups.size() + 4 <= kMaxRegexPatternBytes - 4) groups += "(?:)";
  const std::string at =
      "/" + std::string(kMaxRegexPatternBytes - 2 - groups.size(), 'a') + groups + "/";
  const std::string over = "/a" + at.substr(1);
  const std::string_view fits[] = {at};
  const std::string_view alone[] = {over};
  const std::string_view among[] = {"/ok/", over};
  using Kind = RuleRegex::Kind;
  EXPECT_EQ(RuleRegex::from_patterns(fits, false, false, true).kind(), Kind::single_regex);
  EXPECT_EQ(RuleRegex::from_patterns(alone, false, false, true).kind(), Kind::invalid_regex);
  // A fused rule keeps its other texts.
  const RuleRegex fused = RuleRegex::from_patterns(among, false, false, true);
  EXPECT_EQ(fused.kind(), Kind::regex_set);
  EXPECT_TRUE(fused.test("ok"));
}

}  // namespace
}  // namespace veltrosia
