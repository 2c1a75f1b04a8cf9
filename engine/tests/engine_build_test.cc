// Building an engine from list texts: the kind of each line, the counts and
// headers of each list, where each network rule goes, badfilter, the settings
// of a list, debug data, and the same bytes for the same lists.
#include "engine_build.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine.h"
#include "engine_testing.h"
#include "image/image_generated.h"
#include "test_support/engines.h"

namespace veltrosia {
namespace {

using test_support::build;
using test_support::sources_of;
using test_support::varied_lists;
using test_support::verdict;
using ::testing::ElementsAre;

const flat::SourceInfo& source_info(const Engine& engine, size_t list) {
  const auto* infos = engine_testing::image(engine)->root().source_info();
  EXPECT_LT(list, infos->size());
  return *infos->Get(static_cast<flatbuffers::uoffset_t>(list));
}

// Whether the table holds the field at `slot` (generated tables derive
// privately from flatbuffers::Table).
template <typename T>
bool has_field(const T& table, flatbuffers::voffset_t slot) {
  return reinterpret_cast<const flatbuffers::Table*>(&table)->CheckField(slot);
}

// The number of index entries of each of the eight network lists.
std::array<size_t, kNetworkListCount> list_entries(const Engine& engine) {
  std::array<size_t, kNetworkListCount> entries{};
  const auto* lists = engine_testing::image(engine)->root().network_rules();
  for (size_t i = 0; i < kNetworkListCount; ++i) {
    const flat::NetworkFilterList* list = lists->Get(static_cast<flatbuffers::uoffset_t>(i));
    entries[i] = list->filter_map_values()->size() + list->opt_domains_map_values()->size();
  }
  return entries;
}

TEST(ClassifyLine, DecidesTheKindOfATrimmedLine) {
  constexpr auto all = RuleSelection::all;
  constexpr auto network_only = RuleSelection::network_only;
  constexpr auto cosmetic_only = RuleSelection::cosmetic_only;
  struct Case {
    std::string_view line;
    RuleSelection selection;
    LineKind kind;
  };
  const Case cases[] = {
      {"", all, LineKind::empty_line},
      {"a", all, LineKind::unsupported_line},
      {"|", all, LineKind::unsupported_line},
      {"! comment", all, LineKind::unsupported_line},
      {"!##.ad", all, LineKind::unsupported_line},
      {"# comment", all, LineKind::unsupported_line},
      {"#\xC2\xA0x", all, LineKind::unsupported_line},  // '#' and U+00A0
      {"#\tx", all, LineKind::unsupported_line},
      {"#include", all, LineKind::network_rule},
      {"[Adblock Plus 2.0]", all, LineKind::unsupported_line},
      {"[Adblock", all, LineKind::unsupported_line},
      {"[Adbloc", all, LineKind::network_rule},
      {"[adblock plus]", all, LineKind::network_rule},
      {"##.ad", all, LineKind::cosmetic_rule},
      {"a.com#@#.ad", all, LineKind::cosmetic_rule},
      {"a.com#$#.ad", all, LineKind::cosmetic_rule},
      {"a.com#@?#.ad", all, LineKind::cosmetic_rule},
      {"a#bcd#f", all, LineKind::cosmetic_rule},  // second '#' four bytes after the first
      {"a#bcde#f", all, LineKind::network_rule},  // five bytes after
      {"||example.com##x", all, LineKind::network_rule},
      {"@@|https://a.com##x", all, LineKind::network_rule},
      {"@@||a.com^", all, LineKind::network_rule},
      {"example.com$$script", all, LineKind::unsupported_line},
      {"||example.com$$script", all, LineKind::network_rule},
      {"/ads/*", all, LineKind::network_rule},
      {"##.ad", network_only, LineKind::unsupported_line},
      {"||a.com^", network_only, LineKind::network_rule},
      {"||a.com^", cosmetic_only, LineKind::unsupported_line},
      {"@@|a.com", cosmetic_only, LineKind::unsupported_line},
      {"/ads/*", cosmetic_only, LineKind::unsupported_line},
      {"##.ad", cosmetic_only, LineKind::cosmetic_rule},
      {"! x", cosmetic_only, LineKind::unsupported_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_line(c.line, c.selection), c.kind);
  }
}

TEST(EngineBuild, CountsEachListsLines) {
  struct Case {
    std::string text;
    int32_t network;
    int32_t cosmetic;
    int32_t parse_error;
  };
  const Case cases[] = {
      {"a.com##.ad\r\n\r\n! c\n", 0, 1, 2},
      {"", 0, 0, 0},
      {"\n\n\n", 0, 0, 3},
      {"  \t\n", 0, 0, 1},
      {"||a.com^\n||b.com^\r\n##.x", 2, 1, 0},
      // Carriage returns alone do not split lines: one network line that the
      // rule parser refuses or takes, never three lines.
      {"||a.com^\r||b.com^\r||c.com^", 1, 0, 0},
      {"||a.com^$unknown-option\na.com#$#.ad\n[Adblock Plus 2.0]\nx$$y", 0, 0, 4},
      // badfilter and to= rules are dropped but still counted.
      {"||a.com^$badfilter\n||a.com^$to=b.com\n||a.com^", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Engine engine = build({c.text});
    const flat::SourceInfo& info = source_info(engine, 0);
    EXPECT_EQ(info.network_filter_count(), c.network);
    EXPECT_EQ(info.cosmetic_filter_count(), c.cosmetic);
    EXPECT_EQ(info.parse_error(), c.parse_error);
    EXPECT_EQ(info.invalid_lines(), nullptr);
    EXPECT_EQ(info.title(), nullptr);
  }
}

TEST(EngineBuild, ZeroCountsAreLeftOutOfTheSourceInfo) {
  const Engine engine = build({"a.com##.ad\r\n\r\n! c\n"});
  const flat::SourceInfo& info = source_info(engine, 0);
  EXPECT_FALSE(has_field(info, flat::SourceInfo::VT_NETWORK_FILTER_COUNT));
  EXPECT_TRUE(has_field(info, flat::SourceInfo::VT_COSMETIC_FILTER_COUNT));
}

TEST(EngineBuild, KeepsTitleAndHomepageOfEachList) {
  EngineSources sources = sources_of(
      {"[Adblock Plus 2.0]\n! Title: First: list\n! Homepage: https://a.example/\n||a.com^\n",
       "||c.com^"});
  ListHeader empty_homepage;
  empty_homepage.homepage = "";
  sources.lists.insert(sources.lists.begin() + 1, SourceList{"||b.com^", empty_homepage, {}});
  const Engine engine = engine_testing::from_sources(std::move(sources));
  ASSERT_EQ(engine_testing::image(engine)->root().source_info()->size(), 3u);
  EXPECT_EQ(source_info(engine, 0).title()->string_view(), "First: list");
  EXPECT_EQ(source_info(engine, 0).homepage()->string_view(), "https://a.example/");
  EXPECT_EQ(source_info(engine, 0).parse_error(), 3);
  EXPECT_EQ(source_info(engine, 1).title(), nullptr);
  ASSERT_NE(source_info(engine, 1).homepage(), nullptr);  // an empty value still gives a string
  EXPECT_EQ(source_info(engine, 1).homepage()->string_view(), "");
  EXPECT_EQ(source_info(engine, 2).homepage(), nullptr);
}

TEST(EngineBuild, AnEngineWithoutListsHasEveryRootField) {
  const Engine engine = engine_testing::from_sources({});
  const flat::ImageRoot& root = engine_testing::image(engine)->root();
  ASSERT_NE(root.network_rules(), nullptr);
  EXPECT_EQ(root.network_rules()->size(), kNetworkListCount);
  EXPECT_THAT(list_entries(engine), ::testing::Each(0u));
  ASSERT_NE(root.cosmetic_filters(), nullptr);
  ASSERT_NE(root.unique_domains_hashes(), nullptr);
  EXPECT_EQ(root.unique_domains_hashes()->size(), 0u);
  ASSERT_NE(root.source_info(), nullptr);
  EXPECT_EQ(root.source_info()->size(), 0u);
  EXPECT_FALSE(has_field(root, flat::ImageRoot::VT_DEBUG));
  EXPECT_EQ(verdict(engine, "https://a.com/", "https://b.com/", "script"), 0);
}

TEST(EngineBuild, RoutesNetworkRulesToTheirLists) {
  using L = NetworkListId;
  struct Case {
    std::string_view rule;
    std::vector<NetworkListId> lists;
  };
  const Case cases[] = {
      {"||a.com^", {L::filters}},
      {"||a.com^$important", {L::importants}},
      {"@@||a.com^", {L::exceptions}},
      {"||a.com^$csp=script-src 'none'", {L::csp}},
      {"||a.com^$removeparam=utm", {L::removeparam}},
      {"@@||a.com^$generichide", {L::generichide}},
      {"||a.com^$tag=x", {L::tagged}},
      {"||a.com^$important,tag=x", {L::importants}},
      {"@@||a.com^$tag=x", {L::exceptions}},
      {"||a.com^$redirect-rule=noop.js", {L::redirects}},
      {"||a.com^$redirect=noop.js", {L::redirects, L::filters}},
      {"||a.com^$redirect=noop.js,tag=x", {L::redirects, L::filters}},
      {"@@||a.com^$redirect=noop.js", {L::redirects, L::exceptions}},
      {"||a.com^$redirect=noop.js,important", {L::redirects, L::importants}},
      {"||a.com^$to=b.com", {}},
      {"||a.com^$to=~b.com", {}},
      {"||a.com^$badfilter", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const Engine engine = build({std::string(c.rule)});
    EXPECT_EQ(source_info(engine, 0).network_filter_count(), 1);
    std::array<size_t, kNetworkListCount> expected{};
    for (NetworkListId id : c.lists) expected[static_cast<size_t>(id)] = 1;
    EXPECT_EQ(list_entries(engine), expected);
  }
}

// Lines "/(?:[^!]{790}!)|qIq/" for I in [first, first + count): expressions
// of about 1,590 instructions each, just within the bound of one.
std::string near_bound_rules(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    text += "/(?:[^!]{790}!)|q" + n + "q/$domain=d" + n + ".com\n";
  }
  return text;
}

// An expression of 12,013 instructions, past the bound of one.
constexpr std::string_view kOverBound =
    "/(?:[^!]{1000}!)|(?:[^?]{1000}\\?)|(?:[^#]{1000}#)|(?:[^&]{1000}&)|(?:[^=]{1000}=)|"
    "(?:[^;]{1000};)|q1q/";

// Expressions are admitted by their own program size alone; a refused rule
// gives no rule and is counted as a parse error and, apart, as refused for
// cost. Rules whose expression never runs are taken.
TEST(EngineBuild, AdmitsExpressionsByProgramSize) {
  const std::string over(kOverBound);
  const struct {
    std::string line;
    bool admitted;
  } kCases[] = {
      {"/ads[0-9]+x/", true},
      {"||a.com/ads*banner^", true},
      {"/(?:[^!]{1000}!)|q1q/", true},  // 2,008 instructions
      {over, false},
      {over + "$domain=victim.com", false},
      {over + "$script,redirect-rule=noop.js", false},
      {over + "$removeparam=a", false},
      {"||a.com/(?:[^!]{1000}!)*$script", true},  // a wildcard: '(' '{' escaped
      {"/(?=[^!]{1000})/", true},                 // refused by RE2: never runs
      {over + "$badfilter", true},
      {over + "$to=a.com", true},
      {over + "$csp=script-src 'none'", true},  // no check searches csp rules
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EngineSources sources = sources_of({c.line, "! a comment\n||b.com^"}, false);
    BuildCounts counts;
    const Engine engine = engine_testing::install_image(build_image(sources, &counts));
    EXPECT_EQ(source_info(engine, 0).network_filter_count(), c.admitted ? 1 : 0);
    EXPECT_EQ(source_info(engine, 0).parse_error(), c.admitted ? 0 : 1);
    EXPECT_THAT(counts.refused_for_cost, ElementsAre(c.admitted ? 0 : 1, 0));
    EXPECT_EQ(source_info(engine, 1).parse_error(), 1);  // the comment
  }
}

// Many large expressions over two lists: every rule is taken, in either
// order, and blocks what it blocks alone.
TEST(EngineBuild, AdmissionDoesNotDependOnOtherRulesOrTheListOrder) {
  const std::vector<std::string> lists = {near_bound_rules(0, 4), near_bound_rules(4, 4)};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    const Engine engine = build(reversed ? std::vector<std::string>{lists[1], lists[0]} : lists);
    EXPECT_EQ(source_info(engine, 0).parse_error(), 0);
    EXPECT_EQ(source_info(engine, 1).parse_error(), 0);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const std::string n = std::to_string(i);
      EXPECT_EQ(verdict(engine, "https://x.com/q" + n + "q", "https://d" + n + ".com/", "script"),
                1);
    }
  }
}

TEST(EngineBuild, BadfilterCancelsRulesOfEveryList) {
  const Engine engine = build({"||a.com^\n||b.com^", "||a.com^$badfilter"});
  EXPECT_EQ(source_info(engine, 0).network_filter_count(), 2);
  EXPECT_EQ(source_info(engine, 1).network_filter_count(), 1);
  EXPECT_EQ(verdict(engine, "https://a.com/x", "https://c.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://b.com/x", "https://c.com/", "script"), 1);

  const Engine earlier = build({"||a.com^$badfilter", "||a.com^"});
  EXPECT_EQ(verdict(earlier, "https://a.com/x", "https://c.com/", "script"), 0);
}

TEST(EngineBuild, BadfilterCancelsARuleIndexedByItsDomain) {
  // A rule with one included domain and no excluded one is indexed by that
  // domain, not by a token of its pattern.
  const std::string rule = "||x.com/ads^$domain=a.com";
  EXPECT_EQ(verdict(build({rule}), "https://x.com/ads/1", "https://a.com/", "script"), 1);
  const Engine engine = build({rule, rule + ",badfilter"});
  EXPECT_EQ(verdict(engine, "https://x.com/ads/1", "https://a.com/", "script"), 0);
  // Only the rule that the badfilter rule names is cancelled.
  const Engine other = build({"||x.com/ads^$domain=b.com", rule + ",badfilter"});
  EXPECT_EQ(verdict(other, "https://x.com/ads/1", "https://b.com/", "script"), 1);
}

TEST(EngineBuild, RoutesAnImportantExceptionAsAnException) {
  struct Case {
    std::vector<std::string> lists;
    int verdict;
  };
  const Case cases[] = {
      {{"@@||a.example^$important"}, 0},
      {{"||a.example^", "@@||a.example^$important"}, 0},
      {{"||a.example^$important", "@@||a.example^$important"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lists));
    EXPECT_EQ(verdict(build(c.lists), "https://a.example/x.js", "https://b.com/", "script"),
              c.verdict);
  }
}

TEST(EngineBuild, SelectionAndHostsSettingsApply) {
  EngineSources sources;
  sources.add_list("||a.com^\n##.ad\n@@|b.com",
                   {ListFormat::standard, RuleSelection::network_only, {}});
  sources.add_list("||a.com^\n##.ad\n@@|b.com",
                   {ListFormat::standard, RuleSelection::cosmetic_only, {}});
  sources.add_list("127.0.0.1 ads.example\n# c\nlocalhost\n0.0.0.0 a b c\n\ntracker.example",
                   {ListFormat::hosts, RuleSelection::all, {}});
  const Engine engine = engine_testing::from_sources(std::move(sources));
  EXPECT_EQ(source_info(engine, 0).network_filter_count(), 2);
  EXPECT_EQ(source_info(engine, 0).parse_error(), 1);
  EXPECT_EQ(source_info(engine, 1).cosmetic_filter_count(), 1);
  EXPECT_EQ(source_info(engine, 1).parse_error(), 2);
  EXPECT_EQ(source_info(engine, 2).network_filter_count(), 2);
  EXPECT_EQ(source_info(engine, 2).parse_error(), 4);
  EXPECT_EQ(verdict(engine, "https://ads.example/x", "https://c.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://tracker.example/", "https://c.com/", "image"), 1);
}

TEST(EngineBuild, DebugBuildsKeepInvalidLinesAndPositions) {
  // (Rules parked for fusion never carry positions; a hostname rule is not
  // parked.)
  const Engine engine = build({"||a.com^", "! c\n  bad$$line \r\n\n||x.com/ads/$image"},
                              /*debug=*/true);
  const flat::ImageRoot& root = engine_testing::image(engine)->root();
  EXPECT_TRUE(root.debug());
  EXPECT_EQ(source_info(engine, 0).invalid_lines()->size(), 0u);  // written even when empty
  const auto* invalid = source_info(engine, 1).invalid_lines();
  ASSERT_NE(invalid, nullptr);
  std::vector<std::string> lines;
  for (const flatbuffers::String* line : *invalid) lines.push_back(line->str());
  EXPECT_THAT(lines, ElementsAre("! c", "  bad$$line ", ""));

  std::optional<Request> request = Request::build("https://x.com/ads/1.png", "", "image", "get");
  ASSERT_TRUE(request);
  const CheckOutcome outcome = engine_testing::check(engine, *request);
  ASSERT_TRUE(outcome.filter);
  EXPECT_EQ(outcome.filter->source_index, 1);
  EXPECT_EQ(outcome.filter->line_number, 3);
  EXPECT_EQ(outcome.filter->raw_line, "||x.com/ads/$image");
}

// A wildcard or regular-expression rule longer than the bound is refused
// when its list is read: counted with the lines that give no rule, and never
// matched. One of exactly the bound is kept.
TEST(EngineBuild, RefusesRuleExpressionsBeyondTheBound) {
  // Expressions of empty groups: long texts of small programs.
  std::string groups;
  while (groups.size() + 4 <= kMaxRegexPatternBytes - 5) groups += "(?:)";
  const std::string fits = "/dd1" + std::string(kMaxRegexPatternBytes - 5 - groups.size(), 'x') +
                           groups + "/";  // kMaxRegexPatternBytes bytes
  const std::string over = "/cc1x" + fits.substr(4);
  ASSERT_EQ(fits.size(), kMaxRegexPatternBytes);
  const Engine engine = build({fits + "\n" + over + "\n/ads[0-9]+x/\n"});
  const flat::SourceInfo& info = source_info(engine, 0);
  EXPECT_EQ(info.network_filter_count(), 2);
  EXPECT_EQ(info.parse_error(), 1);
  const std::string xs(kMaxRegexPatternBytes, 'x');
  EXPECT_EQ(verdict(engine, "https://d.com/dd1" + xs, "https://d.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://c.com/cc1" + xs, "https://c.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://c.com/ads1x", "https://c.com/", "script"), 1);
}

TEST(EngineBuild, SameListsGiveTheSameImageBytes) {
  const std::vector<uint8_t> first = build(varied_lists()).write_image();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(build(varied_lists()).write_image(), first);
  }
  const std::vector<uint8_t> debug = build(varied_lists(), true).write_image();
  EXPECT_EQ(build(varied_lists(), true).write_image(), debug);
}

}  // namespace
}  // namespace veltrosia
