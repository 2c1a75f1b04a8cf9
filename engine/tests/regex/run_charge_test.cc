#include "regex/run_charge.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "regex/regex_admission.h"
#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

RunCharge charge_of(const std::string& expression) {
  const RE2 re(expression, rule_options());
  EXPECT_TRUE(re.ok()) << expression;
  return RunCharge::of(expression, re.ProgramSize(), true, kRegexMemoryBudgets);
}

// Texts drawn from a few bytes, so that runs of a class and entry texts
// recur at every length.
std::string drawn_text(size_t bytes, uint64_t seed, std::string_view alphabet) {
  std::string text;
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 7;
  while (text.size() < bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text += alphabet[state % alphabet.size()];
  }
  return text;
}

TEST(ExpressionLayout, CountedRunsAnchorsAndFlags) {
  const struct {
    const char* expression;
    const char* runs;  // "bound:entry" of each counted run, in order
    bool anchored, finite;
    const char* prefix;
    bool flags;
  } kCases[] = {
      {"\\d.{84}~|qIq", "84:", false, false, "", false},
      {"[a-z0-9]{0,20}a[a-z0-9]{20}~", "20: 20:a", false, false, "", false},
      {"(https?://)104\\.154\\..{100,}", "101:104.154.", false, false, "", false},
      {"&[a-z]{1,2}=[a-z%]{0,}%[a-z%]{1000,}$", "2:& 1:= 1001:%", false, false, "", false},
      {"x[a-z]{5}y", "5:x", false, false, "", false},
      {"(?:ab){30}", "", false, false, "", false},   // a group is not one character
      {"ab?c{20}", "20:", false, false, "", false},  // an optional item ends the entry
      {"^https://t1\\.cdn\\.net/[0-9]{6}/", "6:https://t1.cdn.net/", true, true,
       "https://t1.cdn.net/", false},
      {"^https?://[a-z]+\\.ru/", "", true, false, "http", false},
      {"^a|b", "", false, false, "", false},
      {"(?i)^abc", "", false, false, "", true},
      {"^a(?i:b)c", "", false, false, "", true},
      {"\\x{e9}{20}", "20:", false, false, "", false},
      {"a{3,}", "4:", false, false, "", false},
      {"a{,3}", "", false, false, "", false},                // literal braces
      {"a{0}[a-z]{20}", "0: 20:", false, false, "", false},  // "a{0}" matches nothing
      // An octal code is one character, not literal digits before the run.
      {"x\\101[a-z]{20}", "20:", false, false, "", false},
      {"^\\101[a-z]+", "", true, false, "", false},
      {"\\Q.{84}\\E", "84:", false, false, "", true},  // quoted: no discount
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    const ExpressionLayout layout = expression_layout(c.expression);
    std::string runs;
    for (const ExpressionLayout::CountedRun& run : layout.runs) {
      if (!runs.empty()) runs += ' ';
      runs += std::to_string(run.bound) + ":" + run.entry;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(layout.anchored, c.anchored);
    EXPECT_EQ(layout.anchored_finite, c.finite);
    EXPECT_EQ(layout.anchored_prefix, c.prefix);
    EXPECT_EQ(layout.flags, c.flags);
  }
  EXPECT_EQ(expression_layout("^ab[0-9]{3}(c|de)?$").longest_match, 9u);  // 2+3+2, '$' counted
}

// The charge of a counted run equals the threads a brute-force count finds
// standing in it after each byte: offsets d up to its bound whose last d
// bytes are all of the class and follow the entry text. The rest of the
// program is charged on every byte, and nothing above the whole program.
TEST(RunCharge, CountsTheThreadsACountedRunCanHold) {
  const struct {
    const char* expression;
    const char* entry;
    uint64_t bound;
    bool (*in_class)(char);
    const char* alphabet;
  } kCases[] = {
      {"\\d.{84}~", "", 84, [](char c) { return c != '\n'; }, "0a~"},
      {"(https?://)10\\.1\\..{100,}", "10.1.", 101, [](char c) { return c != '\n'; }, "10.x/"},
      {"=[a-z0-9%]{250,}", "=", 251,
       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%'; },
       "ab=%&"},
      {"%[a-z%]{20}x", "%", 20, [](char c) { return (c >= 'a' && c <= 'z') || c == '%'; }, "a%%/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    const RunCharge charge = charge_of(c.expression);
    ASSERT_EQ(charge.counted_runs(), 1u);
    ASSERT_LT(charge.fixed(), charge.program());
    const uint64_t per_position = (charge.program() - charge.fixed() + c.bound - 1) / c.bound;
    const std::string_view entry = c.entry;
    for (uint64_t seed = 0; seed < 20; ++seed) {
      const std::string text = drawn_text(seed * 37 + 1, seed, c.alphabet);
      uint64_t threads = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        for (uint64_t d = 1; d <= std::min<uint64_t>(c.bound, i + 1); ++d) {
          const size_t first = i + 1 - d;
          bool stands = true;
          for (size_t k = first; k <= i; ++k) stands = stands && c.in_class(text[k]);
          if (!entry.empty()) {
            stands = stands && first >= entry.size() &&
                     text.compare(first - entry.size(), entry.size(), entry) == 0;
          }
          threads += stands;
        }
      }
      const uint64_t whole = uint64_t{charge.program()} * text.size();
      EXPECT_EQ(charge.work(text),
                std::min(whole, uint64_t{charge.fixed()} * text.size() + per_position * threads))
          << text;
    }
  }
}

TEST(RunCharge, AnchoredExpressionsAreChargedOnlyWhileTheTextCanFollowThem) {
  const std::string long_text = "https://player.example.com/" + std::string(4000, 'a');
  {
    const RunCharge charge = charge_of("^https://linkrand[0-9]+\\.com/ad/");
    // The text leaves the prefix at its 9th byte ('p' for 'l').
    EXPECT_EQ(charge.work(long_text), uint64_t{charge.program()} * 9);
    // A text that follows it: threads stand through "https://linkrand7.com/ad/"
    // (25 bytes) and die on the next byte; the reach may count an escape as
    // its two bytes.
    const std::string follows = "https://linkrand7.com/ad/" + std::string(4000, 'a');
    EXPECT_GE(charge.work(follows), uint64_t{charge.program()} * 26);
    EXPECT_LE(charge.work(follows), uint64_t{charge.program()} * 27);
    // A loop that takes the whole text keeps its threads to the end.
    const std::string digits = "https://linkrand" + std::string(4000, '7');
    EXPECT_EQ(charge.work(digits), uint64_t{charge.program()} * digits.size());
    EXPECT_EQ(charge.work("https"), uint64_t{charge.program()} * 5);
  }
  {
    const RunCharge charge = charge_of("^https?://[a-z]{2,8}\\.com/[0-9]{6}");
    const ExpressionLayout layout = expression_layout("^https?://[a-z]{2,8}\\.com/[0-9]{6}");
    ASSERT_TRUE(layout.anchored_finite);
    EXPECT_EQ(charge.work(long_text), uint64_t{charge.program()} * layout.longest_match);
  }
  // Flags may change what the prefix matches: no discount.
  const RunCharge flagged = charge_of("(?i)^https://linkrand[0-9]+");
  EXPECT_EQ(flagged.work(long_text), uint64_t{flagged.program()} * long_text.size());
}

// Whatever the text, a charge is never above the program times the text, and
// an expression without counted runs or anchors is charged exactly that.
TEST(RunCharge, NeverAboveTheWholeProgram) {
  const char* kExpressions[] = {"\\d.{84}~|qIq", "[a-z0-9]{0,20}a[a-z0-9]{20}~",
                                "/ads/.*\\.js",  "(a|b)*a(a|b)(a|b)(a|b)(a|b)",
                                "^a.{30}b",      "x{40}y{40}z{40}"};
  for (const char* expression : kExpressions) {
    SCOPED_TRACE(expression);
    const RunCharge charge = charge_of(expression);
    for (uint64_t seed = 0; seed < 10; ++seed) {
      const std::string text = drawn_text(500, seed, "0a1bxyz~q");
      EXPECT_LE(charge.work(text), uint64_t{charge.program()} * text.size());
    }
  }
  const RunCharge plain = charge_of("/ads/.*\\.js");
  EXPECT_EQ(plain.work("xx/ads/yy.js"), uint64_t{plain.program()} * 12);
  EXPECT_EQ(RunCharge::whole(17).work("abc"), 51u);
}

}  // namespace
}  // namespace veltrosia
