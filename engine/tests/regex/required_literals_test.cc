#include "regex/required_literals.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "regex/regex_translation.h"
#include "regex/rule_regex.h"

namespace veltrosia {
namespace {

// Whether one of the texts' expressions matches `text`, straight through RE2
// (no required-literal check).
bool direct_match(const std::vector<std::string_view>& texts, bool complete,
                  std::string_view text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  for (std::string_view t : texts) {
    const RE2 re(expression_for(t, false, false, complete), options);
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
      {{"/banners*swf"},
       false,
       TextCase::lowercase,
       true,
       {"http://a.com/banners/x.swf", "/bannersswf"},
       {"http://a.com/swf/banners"},
       {"http://a.com/banner/x.swf", "http://a.com/banners/x.sw"}},
      {{"ads^track^"},
       false,
       TextCase::lowercase,
       true,
       {"http://x/ads/track?"},
       {"http://x/adstrack"},
       {"http://x/ads/"}},
      // Each member of a set has its own pieces; one member's suffice.
      {{"/fblikepopup*.js", "/cookiedirective*.js"},
       false,
       TextCase::lowercase,
       true,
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
      {{"/\\/t\\/[0-9]{3}\\/[0-9]{3}\\/a[0-9]{4,9}\\.js$/"},
       true,
       TextCase::lowercase,
       true,
       {"http://x.com/t/123/456/a12345.js"},
       {"http://x.com/t/123/456/a12345.js?x"},
       {"http://x.com/s/123/456/a12345.js"}},
      // Alternatives sharing no prefix or suffix stay a clause.
      {{"/(?:alpha|omega)\\d/"},
       true,
       TextCase::lowercase,
       true,
       {"http://x/omega1", "http://x/alpha2/1"},
       {"http://x/omega-"},
       {"http://x/beta1"}},
      // Alternatives with a common prefix become that prefix: weaker, so
      // such texts reach the expression, which still refuses them.
      {{"/139\\.45\\.197\\.2(4[0-9]|5[0-4])/"},
       true,
       TextCase::lowercase,
       true,
       {"http://139.45.197.249/x", "http://139.45.197.250"},
       {"http://139.45.197.255/", "http://139.45.197.2"},
       {"http://139.45.196.249/"}},
      // Beside a required atom that nearly every url holds ("https://"),
      // alternatives ("/z-5" to "/z-9") make a clause, here their common
      // prefix.
      {{"/^https:\\/\\/[0-9a-z]{5,}\\.[a-z]{2,3}\\/z-[5-9]\\d{6}$/"},
       true,
       TextCase::lowercase,
       true,
       {"https://abcde.com/z-5123456"},
       {"https://abcde.com/z-4123456", "http://abcde.com/z-5123456"},
       {"https://abcde.com/y-5123456"}},
      // An expression that needs no literal (here: digits only) leaves the
      // whole set without literals.
      {{"/tracker\\.js/", "/^\\d+$/"},
       true,
       TextCase::lowercase,
       false,
       {"123", "/tracker.js"},
       {"abc"},
       {}},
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

}  // namespace
}  // namespace veltrosia
