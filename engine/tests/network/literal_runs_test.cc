#include "network/literal_runs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

struct Case {
  const char* expression;
  std::vector<std::string> runs;
  // A text RE2 matches (empty: none given): it must hold every run.
  const char* matched;
};

const Case kCases[] = {
    {"q123[0-9]{1,2}x", {"q123"}, "q1234x"},
    // Quantifiers that allow zero take the byte before them out of the run.
    {"abc*def", {"ab", "def"}, "abdef"},
    {"abc?de", {"ab", "de"}, "abde"},
    {"abc{0,2}de", {"ab", "de"}, "abde"},
    {"abc+de", {"abc", "de"}, "abcccde"},
    {"abc+?de", {"abc", "de"}, "abcde"},
    // A brace that starts no repetition is a byte of its own.
    {"ab{,2}cd", {",2", "cd"}, "ab{,2}cd"},
    {"ab{x}cd", {"cd"}, "ab{x}cd"},
    // Groups and classes are skipped whole, with what quantifies them.
    {"(foo|bar)baz", {"baz"}, "barbaz"},
    {"(?:ab)?cd", {"cd"}, "cd"},
    {"(a(b)|c[)]d)?efg", {"efg"}, "efg"},
    {"[[:alpha:]]xy", {"xy"}, "axy"},
    {"[]a]bc", {"bc"}, "]bc"},
    {"[^]a]bc", {"bc"}, "zbc"},
    {"[\\]x]yz", {"yz"}, "]yz"},
    // Escaped punctuation stands for itself; escaped classes end a run.
    {"[a-z]+\\.example\\.com/ads", {".example.com/ads"}, "x.example.com/ads"},
    {"ab\\dcd\\w\\sef", {"ab", "cd", "ef"}, "ab1cdx ef"},
    {"^https://ad\\.x$", {"https://ad.x"}, "https://ad.x"},
    {"a.bc", {"bc"}, "axbc"},
    {"ab\\ cd", {"ab", "cd"}, "ab cd"},
    {"ABcd", {"ABcd"}, "ABcd"},
    // What this reading does not follow gives no runs.
    {"foo|bar", {}, "bar"},
    {"(?i)foo", {}, "FOO"},
    {"a(?i)bcd", {}, "aBCD"},
    {"(?P<n>x)abc", {}, "xabc"},
    {"\\x41bcd", {}, "Abcd"},
    {"\\Qab.c\\E", {}, "ab.c"},
    {"(\\Q)\\E|x)yz", {}, "xyz"},
    {"\\101bcd", {}, ""},
    {"ab\\", {}, ""},
    {"ab(cd", {}, ""},
    {"ab[cd", {}, ""},
    {"a", {}, "a"},
};

TEST(LiteralRunsTest, ReadsTheRunsEveryMatchHolds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const std::vector<std::string> runs = literal_runs(c.expression);
    EXPECT_EQ(runs, c.runs);
    if (*c.matched == '\0') continue;
    const RE2 re(c.expression, rule_options());
    ASSERT_TRUE(re.ok()) << re.error();
    ASSERT_TRUE(RE2::PartialMatch(c.matched, re));
    for (const std::string& run : runs) {
      EXPECT_NE(std::string_view(c.matched).find(run), std::string_view::npos) << run;
    }
  }
}

}  // namespace
}  // namespace veltrosia
