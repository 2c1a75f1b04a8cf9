/*
 * Tests the cosmetic rule parser, `CosmeticFilter::from_rule_text`, which takes a rule line, a
 * debug flag and permission bits and returns either a `CosmeticFilter` or a
 * `CosmeticFilterParseError`. The tables of refused lines pin down which error is reported when a
 * line breaks several rules at once. The tables of accepted lines pin down the selector, action,
 * flags and sorted hostname and entity hash lists of each result. Further tests cover the
 * scriptlet argument splitter, hostname parsing up to a byte bound, the action argument check,
 * `as_css_selector`, and the operator and action names. A final test runs every cosmetic line of
 * the real list files through the parser and fails only on a thrown `InternalError`.
 */
#include "filters/cosmetic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "base/internal_error.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

using Error = CosmeticFilterParseError;
using Hashes = std::optional<std::vector<Hash>>;
using Kind = CosmeticActionKind;

// The expected list of `names`, hashed as the parser hashes ASCII names.
Hashes hashes_of(std::initializer_list<std::string_view> names) {
  // An empty list means the field is absent. The filter then holds a null optional rather than an
  // empty vector, so a case that leaves the field out compares equal to its `std::nullopt`
  // default.
  if (names.size() == 0) return std::nullopt;
  std::vector<Hash> out;
  for (auto name : names) out.push_back(hash_text(name));
  // The tests expect the parser's hash lists in sorted order, so the expected list is sorted the
  // same way. The order in which `names` are given therefore does not matter, and duplicates end
  // up adjacent.
  std::sort(out.begin(), out.end());
  return out;
}

// The argument defaults to empty, which is what actions without an argument, such as remove, are
// compared against.
std::optional<CosmeticAction> action(Kind kind, std::string_view argument = {}) {
  return CosmeticAction{kind, std::string(argument)};
}

// Debug is off and the permission bits are empty, so `raw_line` stays unset; AcceptedLines checks
// this for every case.
CosmeticFilter::ParseResult parse(std::string_view line) {
  return CosmeticFilter::from_rule_text(line, false, PermissionBits{});
}

// Errors are compared as text showing their numeric code, so a failed expectation prints both
// codes instead of two opaque enum values.
std::string error_name(Error error) { return "error " + std::to_string(static_cast<int>(error)); }

TEST(CosmeticFilter, ErrorCodesAreFixed) {
  // The numbers are fixed because error_name and the real-list counts print them. The table skips
  // codes 4 and 5.
  const std::pair<Error, int> kCodes[] = {
      {Error::hostname_idna_failure, 0},
      {Error::invalid_action_syntax, 1},
      {Error::unsupported_syntax, 2},
      {Error::missing_separator, 3},
      {Error::exception_without_hostnames, 6},
      {Error::generic_scriptlet, 7},
      {Error::generic_action, 8},
      {Error::exception_with_negated_hostnames, 9},
      {Error::empty_selector, 10},
      {Error::html_filtering, 11},
      {Error::invalid_scriptlet_arguments, 12},
      {Error::bracketed_hostnames, 13},
  };
  for (const auto& [error, code] : kCodes) EXPECT_EQ(static_cast<int>(error), code);
  // The accepted-lines table writes flags as raw bits against these values. For example, 0x03
  // marks an exception that is also a scriptlet.
  EXPECT_EQ(CosmeticFilterFlags::exception, 0x01);
  EXPECT_EQ(CosmeticFilterFlags::script_inject, 0x02);
}

// Several lines break more than one rule, and the expected error shows which check runs first. For
// example, "~a.com#@#" has both an empty selector and an exception with negated hostnames, and
// empty_selector is reported.
TEST(CosmeticFilter, RefusedLinesGiveTheFirstFailingTest) {
  const struct {
    std::string_view line;
    Error error;
  } kCases[] = {
      {"a.com", Error::missing_separator},
      {"a.com#", Error::unsupported_syntax},
      {"a.com#.ad", Error::unsupported_syntax},
      {"a.com#$#.ad", Error::unsupported_syntax},
      {"a.com#%#//scriptlet('x')", Error::unsupported_syntax},
      {"a.com#@$#.ad", Error::unsupported_syntax},
      {"a.com#@%#.ad", Error::unsupported_syntax},
      {"a.com#??#.ad", Error::unsupported_syntax},
      {"a.com#@??#.ad", Error::unsupported_syntax},
      {"#@#.ad", Error::exception_without_hostnames},
      {"#@?#.ad", Error::exception_without_hostnames},
      {"#@$#.ad", Error::exception_without_hostnames},  // nothing before it is tested first
      {"~a.com#@#.ad", Error::exception_with_negated_hostnames},
      {"a.com,~b.com#@?#.ad", Error::exception_with_negated_hostnames},
      {"a.com,~x.*#@#.ad", Error::exception_with_negated_hostnames},
      {"~a.com#@#+js(x)", Error::exception_with_negated_hostnames},
      {"a.com##", Error::empty_selector},
      {"a.com##   \t", Error::empty_selector},
      {"a.com##\u3000\u00a0", Error::empty_selector},  // Unicode White_Space
      {"~a.com#@#", Error::empty_selector},            // before the exception check
      {"[a.com]##.ad", Error::bracketed_hostnames},
      {"[$domain=a.com]##.ad", Error::bracketed_hostnames},
      {"/x/##.ad", Error::unsupported_syntax},
      {"/x/,~/y/.*##.ad", Error::unsupported_syntax},
      {"a.com##^script:has-text(x)", Error::html_filtering},
      {"##+js(x)", Error::generic_scriptlet},
      {"##+js(\"x)", Error::generic_scriptlet},  // before the arguments are split
      {"a.com##+js(\"x)", Error::invalid_scriptlet_arguments},
      {"##div:remove()", Error::generic_action},
      {"##div:style(x)", Error::generic_action},
      {"##div { color: red }", Error::generic_action},
      {"a.com##div { remove: false; }", Error::invalid_action_syntax},
      {"a.com##div {remove:false}", Error::invalid_action_syntax},
      {"a.com##{ color: red }", Error::invalid_action_syntax},
      {"a.com##\u2003{ color: red }", Error::invalid_action_syntax},
      {"a.com##div }", Error::invalid_action_syntax},
      {"a.com##div:style(x", Error::invalid_action_syntax},
      {"a.com##div:remove-class(x) y", Error::invalid_action_syntax},
      {"a.com##div:remove-attr(\"class\")", Error::unsupported_syntax},
      {"a.com##div:remove-attr('class')", Error::unsupported_syntax},
      {"a.com##div:remove-class(/x/)", Error::unsupported_syntax},
      {"a\xe2\x80\x8d.com##.ad", Error::hostname_idna_failure},  // joiner outside its context
      {"a.com,\xc2\xad##.ad", Error::hostname_idna_failure},     // soft hyphen maps to nothing
      {"~\xc2\xad.*##.ad", Error::hostname_idna_failure},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    auto result = parse(c.line);
    // ASSERT returns from the whole test body, so a line that parses cleanly stops all later
    // cases.
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(error_name(std::get<Error>(result)), error_name(c.error));
  }
}

TEST(CosmeticFilter, AcceptedLines) {
  // Designated initializers leave every field that is not listed at its default. That means no
  // action, flags 0 and null hash lists, so each row only states what differs.
  const struct Case {
    std::string_view line;
    std::string_view selector;
    std::optional<CosmeticAction> action = std::nullopt;
    uint8_t flags = 0;
    Hashes hostnames = std::nullopt;
    Hashes negated_hostnames = std::nullopt;
    Hashes entities = std::nullopt;
    Hashes negated_entities = std::nullopt;
  } kCases[] = {
      {.line = "##.ad", .selector = ".ad"},
      {.line = "a.com,~b.com,c.*,~d.*##.ad",
       .selector = ".ad",
       .hostnames = hashes_of({"a.com"}),
       .negated_hostnames = hashes_of({"b.com"}),
       .entities = hashes_of({"c"}),
       .negated_entities = hashes_of({"d"})},
      {.line = "a.com,b.com,a.com,,c.com##.ad",  // empty items skipped, duplicates kept
       .selector = ".ad",
       .hostnames = hashes_of({"a.com", "a.com", "b.com", "c.com"})},
      {.line = "Example.COM##.ad", .selector = ".ad", .hostnames = hashes_of({"Example.COM"})},
      {.line = "m\xc3\xbcnchen.de,~M\xc3\x9cNCHEN.*##.ad",
       .selector = ".ad",
       .hostnames = hashes_of({"xn--mnchen-3ya.de"}),
       .negated_entities = hashes_of({"xn--mnchen-3ya"})},
      {.line = "~,.*,~.*,*##.ad",  // empty names and a '*' too short to be an entity
       .selector = ".ad",
       .hostnames = hashes_of({"*"}),
       .negated_hostnames = hashes_of({""}),
       .entities = hashes_of({""}),
       .negated_entities = hashes_of({""})},
      {.line = "/x/,a.com,~/y/##.ad", .selector = ".ad", .hostnames = hashes_of({"a.com"})},
      {.line = "a.com#@#.ad", .selector = ".ad", .flags = 0x01, .hostnames = hashes_of({"a.com"})},
      {.line = "a.com#@?#.ad", .selector = ".ad", .flags = 0x01, .hostnames = hashes_of({"a.com"})},
      {.line = "a.com#?#div", .selector = "div", .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##\u00a0.ad\u3000", .selector = ".ad", .hostnames = hashes_of({"a.com"})},
      {.line = ",##div:style(x)", .selector = "div", .action = action(Kind::style, "x")},
      // Scriptlets: the call text is kept unsplit and untrimmed.
      {.line = "a.com##+js(set-constant, x, 1)",
       .selector = "set-constant, x, 1",
       .flags = 0x02,
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##+js()", .selector = "", .flags = 0x02, .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##+js( x )",
       .selector = " x ",
       .flags = 0x02,
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com#@#+js(x)", .selector = "x", .flags = 0x03, .hostnames = hashes_of({"a.com"})},
      {.line = "a.com## +js(x)", .selector = "+js(x)", .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##+js(x", .selector = "+js(x", .hostnames = hashes_of({"a.com"})},
      {.line = "##+js(x", .selector = "+js(x"},
      // Declaration blocks.
      {.line = "a.com##div { color: red }",
       .selector = "div",
       .action = action(Kind::style, "color: red"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div {remove: true;}",
       .selector = "div",
       .action = action(Kind::remove),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div { remove : true }",
       .selector = "div",
       .action = action(Kind::remove),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div { remove: yes }",
       .selector = "div",
       .action = action(Kind::style, "remove: yes"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div { remove: true ; }",  // only the ';' itself is left out
       .selector = "div",
       .action = action(Kind::style, "remove: true ;"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##a{b}{c}",
       .selector = "a{b}",
       .action = action(Kind::style, "c"),
       .hostnames = hashes_of({"a.com"})},
      // Action operators.
      {.line = "a.com##div:style(color: red)",
       .selector = "div",
       .action = action(Kind::style, "color: red"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##:style(x)",
       .selector = "",
       .action = action(Kind::style, "x"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div :style( x )",
       .selector = "div ",
       .action = action(Kind::style, " x "),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div:style('x')",  // a style argument is never refused
       .selector = "div",
       .action = action(Kind::style, "'x'"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div:remove-attr(class)",
       .selector = "div",
       .action = action(Kind::remove_attr, "class"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div:remove-class()",
       .selector = "div",
       .action = action(Kind::remove_class, ""),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div:remove-class(x):style(y)",  // the first table entry decides
       .selector = "div:remove-class(x)",
       .action = action(Kind::style, "y"),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##div:remove()",
       .selector = "div",
       .action = action(Kind::remove),
       .hostnames = hashes_of({"a.com"})},
      {.line = "a.com##:remove()",
       .selector = "",
       .action = action(Kind::remove),
       .hostnames = hashes_of({"a.com"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    auto result = parse(c.line);
    // FAIL returns from the test, so the std::get below never runs on an error result.
    if (auto* error = std::get_if<Error>(&result)) FAIL() << error_name(*error);
    const CosmeticFilter& filter = std::get<CosmeticFilter>(result);
    // For a scriptlet this is the call text, not a CSS selector. For example, "a.com##+js( x )"
    // gives " x ".
    EXPECT_EQ(filter.as_css_selector(), c.selector);
    // The parsed operator list must equal what css_selector_operators builds from the same
    // expected text. This ties both forms of the selector to one string.
    EXPECT_EQ(filter.selector, css_selector_operators(c.selector));
    EXPECT_EQ(filter.action, c.action);
    EXPECT_EQ(filter.flags.bits, c.flags);
    EXPECT_EQ(filter.hostname_hashes, c.hostnames);
    EXPECT_EQ(filter.negated_hostname_hashes, c.negated_hostnames);
    EXPECT_EQ(filter.entity_hashes, c.entities);
    EXPECT_EQ(filter.negated_entity_hashes, c.negated_entities);
    // Unset because parse() passes debug false.
    EXPECT_EQ(filter.raw_line, std::nullopt);
  }
}

TEST(CosmeticFilter, KeepsTheLineOnlyForDebugAndAlwaysThePermission) {
  // 0x05 is an arbitrary bit pattern. It must come back unchanged whether or not the line is kept.
  const PermissionBits permission{0x05};
  auto plain = CosmeticFilter::from_rule_text("a.com##+js(x)", false, permission);
  // Debug on keeps the whole rule line verbatim.
  auto debug = CosmeticFilter::from_rule_text("a.com##+js(x)", true, permission);
  ASSERT_TRUE(std::holds_alternative<CosmeticFilter>(plain));
  ASSERT_TRUE(std::holds_alternative<CosmeticFilter>(debug));
  EXPECT_EQ(std::get<CosmeticFilter>(plain).raw_line, std::nullopt);
  EXPECT_EQ(std::get<CosmeticFilter>(debug).raw_line, "a.com##+js(x)");
  EXPECT_EQ(std::get<CosmeticFilter>(plain).permission, permission);
  // Set by the "+js(" form; the line has no "#@", so it is not an exception.
  EXPECT_TRUE(std::get<CosmeticFilter>(plain).is_script_inject());
  EXPECT_FALSE(std::get<CosmeticFilter>(plain).is_exception());
}

// The parser accepts a scriptlet call exactly when the argument splitter can
// split it, and keeps the text as written either way.
TEST(CosmeticFilter, ScriptletCallsAcceptedAsTheSplitterSplitsThem) {
  const struct {
    std::string_view call;
    bool accepted;
  } kCases[] = {
      {"", true},          {"   ", true},      {"a,b", true},
      {"a,,b", true},      {"'a,b', c", true}, {"\"a\",'b',`c`", true},
      {"\"a\" , b", true}, {"\"a\",", true},   {"a\\,b", true},
      {"x\\", true},       {"a\"b", true},  // a quote inside an unquoted argument is ordinary
      {"\"a", false},      {"\"a\" x", false}, {"\"a\" ", false},
      {"\"\\\"", false},  // the only closing quote is escaped
      {"'a'b", false},
  };
  for (const auto& c : kCases) {
    // A hostname is always put in front, because a generic "##+js(" line is refused as
    // generic_scriptlet before its arguments are ever split.
    const std::string line = "a.com##+js(" + std::string(c.call) + ")";
    SCOPED_TRACE(line);
    auto result = parse(line);
    if (c.accepted) {
      ASSERT_TRUE(std::holds_alternative<CosmeticFilter>(result));
      // The call is kept exactly as written, spaces and quotes included. For example, "   " comes
      // back as three spaces.
      EXPECT_EQ(std::get<CosmeticFilter>(result).as_css_selector(), c.call);
    } else {
      ASSERT_TRUE(std::holds_alternative<Error>(result));
      EXPECT_EQ(std::get<Error>(result), Error::invalid_scriptlet_arguments);
    }
  }
}

TEST(CosmeticHostnames, EndMustBeACharacterBoundaryInsideTheLine) {
  // `end` is a byte offset. Offset 1 falls inside the two-byte "é", so the call throws instead of
  // returning a parse error.
  EXPECT_THROW(parse_cosmetic_hostnames("\xc3\xa9##.ad", 1), InternalError);
  // Offset 6 lies past the end of the five-byte line.
  EXPECT_THROW(parse_cosmetic_hostnames("a.com", 6), InternalError);
  // Only the part before `end` is read.
  auto result = parse_cosmetic_hostnames("a.com,b.com##.ad", 5);
  ASSERT_TRUE(std::holds_alternative<CosmeticHostnames>(result));
  EXPECT_EQ(std::get<CosmeticHostnames>(result).hostname_hashes, hashes_of({"a.com"}));
}

TEST(CosmeticActionArgument, QuotesAndSlashesAreRefusedAtTheStartOnly) {
  const struct {
    std::string_view argument;
    bool accepted;
  } kCases[] = {
      {"", true},    {"class", true}, {"a'b", true},   {"a/b", true},
      {"\"", false}, {"'x'", false},  {"/re/", false}, {"`x`", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    // A returned value is the error, so `has_value()` means refused. Only the first character
    // matters: a leading double quote, single quote or '/' is refused, a backtick is not, and
    // "a'b" passes.
    EXPECT_EQ(check_action_argument(c.argument).has_value(), !c.accepted);
  }
}

TEST(CosmeticFilter, AsCssSelector) {
  // A default filter has an empty operator list, which as_css_selector treats as a broken
  // precondition.
  CosmeticFilter filter;
  EXPECT_THROW(
      {
        try {
          (void)filter.as_css_selector();
        } catch (const InternalError& e) {
          EXPECT_STREQ(e.what(), "assertion failed: !self.selector.is_empty()");
          // The message is checked inside the handler and the exception rethrown, so EXPECT_THROW
          // still sees it.
          throw;
        }
      },
      InternalError);
  // An operator other than css_selector means the filter has no plain CSS form.
  filter.selector = {{SelectorOperatorKind::has_text, "x"}};
  EXPECT_EQ(filter.as_css_selector(), std::nullopt);
  // Even a leading css_selector part gives no CSS form once another operator follows it.
  filter.selector = {{SelectorOperatorKind::css_selector, "a"},
                     {SelectorOperatorKind::upward, "1"}};
  EXPECT_EQ(filter.as_css_selector(), std::nullopt);
}

TEST(CosmeticNames, OperatorAndActionNames) {
  EXPECT_EQ(selector_operator_name(SelectorOperatorKind::css_selector), "css-selector");
  EXPECT_EQ(selector_operator_name(SelectorOperatorKind::matches_css_before), "matches-css-before");
  EXPECT_EQ(selector_operator_name(SelectorOperatorKind::xpath), "xpath");
  // The enum values are fixed numbers, as the error codes are.
  EXPECT_EQ(static_cast<int>(SelectorOperatorKind::xpath), 9);
  EXPECT_EQ(cosmetic_action_name(CosmeticActionKind::remove_attr), "remove-attr");
  EXPECT_EQ(static_cast<int>(CosmeticActionKind::remove_class), 3);
}

// Every cosmetic line of the real lists parses without an internal error.
// The lists are fetched by bench/fetch-data into bench/data. Without them the
// test is skipped, unless VELTROSIA_LIST_DIR names their folder (as
// scripts/test does): then all five must be there.
TEST(CosmeticFilter, RealListsNeverRaiseInternalErrors) {
  // By default the lists are looked up relative to this source file's compiled path.
  std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "../../../bench/data";
  const char* named_dir = std::getenv("VELTROSIA_LIST_DIR");
  if (named_dir != nullptr) dir = named_dir;
  // A line counts as cosmetic if any of these separators occurs anywhere in it, so some network
  // lines containing such text are parsed too; their errors are only counted.
  static constexpr std::string_view kSeparators[] = {"##",  "#@#",  "#?#",  "#$#",
                                                     "#%#", "#@?#", "#@$#", "#@%#"};
  std::map<std::string, int> counts;
  int lists = 0;
  for (const char* name :
       {"ruleset_2.txt", "ruleset_3.txt", "ruleset_4.txt", "ruleset_17.txt", "ruleset_18.txt"}) {
    std::ifstream in(dir / name, std::ios::binary);
    // A list that cannot be opened is skipped and not counted.
    if (!in) continue;
    ++lists;
    std::string raw;
    while (std::getline(in, raw)) {
      const std::string_view line = trim_white_space(raw);
      if (line.starts_with('!')) continue;
      // Lines with no separator at all are never handed to the parser.
      if (std::none_of(std::begin(kSeparators), std::end(kSeparators),
                       [&](std::string_view s) { return line.find(s) != line.npos; })) {
        continue;
      }
      SCOPED_TRACE(std::string(line));
      try {
        // Debug is on, so the path that keeps the raw line is exercised as well.
        auto result = CosmeticFilter::from_rule_text(line, true, PermissionBits{});
        // Counts are keyed by file name plus result. A refused line is an expected outcome, not a
        // failure.
        ++counts[std::string(name) + " " +
                 (std::holds_alternative<Error>(result) ? error_name(std::get<Error>(result))
                                                        : "accepted")];
      } catch (const InternalError& e) {
        ADD_FAILURE() << "internal error: " << e.what();
      }
    }
  }
  if (named_dir != nullptr) {
    // With the folder named explicitly, a missing list is a failure rather than a silent skip.
    ASSERT_EQ(lists, 5) << "real lists missing in " << dir;
  }
  if (lists == 0) GTEST_SKIP() << "no real lists in " << dir;
  // std::map prints the counts in key order, grouped by file.
  for (const auto& [result, count] : counts) std::printf("  %-24s %d\n", result.c_str(), count);
}

}  // namespace
}  // namespace veltrosia
