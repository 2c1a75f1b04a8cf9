/*
 * Tests the engine from list text to answers: how each line is classified and counted, which
 * network lists a rule is indexed in, how the image is written, loaded and refused, how an engine
 * releases its parts, and how cosmetic page answers and their JSON come out. The helpers at the
 * top build engines from plain list texts and read the built image's root (source info, network
 * list sizes, written fields). Most tests then ask `verdict`, which turns a request into 0, 1, 2
 * or -1. Every test builds its own engine, so the tests share no state and need no order.
 */
#include "engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <utility>
#include <vector>

#include "image/fb_network_filter_generated.h"
#include "base/internal_error.h"
#include "base/json_text.h"
#include "url/request.h"
#include "base/hashes.h"

// Under AddressSanitizer, LeakSanitizer can check for leaks mid-test.
#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(ENGINE_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace veltrosia {
namespace {

using ::testing::ElementsAre;

// One list in the standard syntax with all three settings 0.
EngineSources sources_of(std::vector<std::string> texts, bool debug = false) {
  EngineSources sources;
  sources.debug = debug;
  // Each text becomes a separate list in the order given, so index i of `source_info` is the i-th
  // text; `{}` is the list header with its settings left at their defaults.
  for (std::string& text : texts) sources.add_list(std::move(text), {});
  return sources;
}

Engine build(std::vector<std::string> texts, bool debug = false) {
  return Engine::from_sources(sources_of(std::move(texts), debug));
}

const flat::SourceInfo& source_info(const Engine& engine, size_t list) {
  // Reads the built image's root directly; the tests below index it by list position, so list 0 is
  // the first text passed to `build`.
  const auto* infos = engine.image->root().source_info();
  EXPECT_LT(list, infos->size());
  return *infos->Get(static_cast<flatbuffers::uoffset_t>(list));
}

// Whether the table holds the field at `slot` (generated tables derive
// privately from flatbuffers::Table).
template <typename T>
bool has_field(const T& table, flatbuffers::voffset_t slot) {
  // `CheckField` is true only when the table's vtable holds a nonzero offset for the slot, that is
  // when the builder wrote the field; FlatBuffers leaves out fields equal to their default unless
  // forced, which is what the zero-count test relies on.
  return reinterpret_cast<const flatbuffers::Table*>(&table)->CheckField(slot);
}

// The number of index entries of each of the eight network lists.
std::array<size_t, kNetworkListCount> list_entries(const Engine& engine) {
  // Zero-initialised so that a list with no entries reads as 0, which lets tests compare the whole
  // array against an expected one.
  std::array<size_t, kNetworkListCount> entries{};
  const auto* lists = engine.image->root().network_rules();
  for (size_t i = 0; i < kNetworkListCount; ++i) {
    const flat::NetworkFilterList* list = lists->Get(static_cast<flatbuffers::uoffset_t>(i));
    // A rule is indexed either under a pattern token (`filter_map`) or under its domains
    // (`opt_domains_map`); counting both gives the rule's entries in that list, however it was
    // keyed.
    entries[i] = list->filter_map_values()->size() + list->opt_domains_map_values()->size();
  }
  return entries;
}

// 0 allow, 1 block, 2 block with redirect, -1 when the url does not parse.
int verdict(const Engine& engine, std::string_view url, std::string_view source,
            std::string_view type) {
  // `Request::build` gives no value for a url it cannot parse; that case is kept apart from the
  // three verdicts as -1.
  std::optional<Request> request = Request::build(url, source, type, "get");
  if (!request) return -1;
  // The verdict depends on the engine's current resources: a redirect rule whose resource is not
  // loaded gives 1, not 2, as the resources test below shows.
  return static_cast<int>(check_verdict(engine.blocker.evaluate(*request, *engine.resources)));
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
  // A few edge cases: '#' followed by a space, a no-break space or a tab marks a comment, but
  // "#include" does not. The header only counts from "[Adblock" on, and only in that case. A
  // second '#' at most four bytes after the first makes a cosmetic rule, five bytes after does
  // not. A selection that excludes a kind turns its lines into unsupported ones.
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
  // parse_error counts every line that gives no rule, empty and comment lines included. For the
  // first text that is the empty line between the CRLFs and "! c", giving 0, 1, 2. A final newline
  // opens no further line, so "" counts nothing and "\n\n\n" counts exactly three.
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
    // Without a debug build no invalid lines are stored, and a list with no "Title:" line has no
    // title, so both fields stay null in every case.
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
  // The list has no network rule, so its count of 0 is never written, while the cosmetic count of
  // 1 is.
  EXPECT_FALSE(has_field(info, flat::SourceInfo::VT_NETWORK_FILTER_COUNT));
  EXPECT_TRUE(has_field(info, flat::SourceInfo::VT_COSMETIC_FILTER_COUNT));
}

TEST(EngineBuild, KeepsTitleAndHomepageOfEachList) {
  EngineSources sources = sources_of(
      {"[Adblock Plus 2.0]\n! Title: First: list\n! Homepage: https://a.example/\n||a.com^\n",
       "||c.com^"});
  ListHeader empty_homepage;
  // An explicit empty homepage, as opposed to no homepage at all, to show that the two are stored
  // differently.
  empty_homepage.homepage = "";
  // Inserted between the two texts, so the lists are indexed as 0 (titled list), 1 (empty
  // homepage) and 2 ("||c.com^" with no header).
  sources.lists.insert(sources.lists.begin() + 1, SourceList{"||b.com^", empty_homepage, {}});
  const Engine engine = Engine::from_sources(std::move(sources));
  ASSERT_EQ(engine.image->root().source_info()->size(), 3u);
  // The title keeps everything after "Title: ", including its own colon.
  EXPECT_EQ(source_info(engine, 0).title()->string_view(), "First: list");
  EXPECT_EQ(source_info(engine, 0).homepage()->string_view(), "https://a.example/");
  // The "[Adblock Plus 2.0]", "! Title" and "! Homepage" lines give no rule, so they count as
  // three parse errors even though their values were taken.
  EXPECT_EQ(source_info(engine, 0).parse_error(), 3);
  EXPECT_EQ(source_info(engine, 1).title(), nullptr);
  ASSERT_NE(source_info(engine, 1).homepage(), nullptr);  // an empty value still gives a string
  EXPECT_EQ(source_info(engine, 1).homepage()->string_view(), "");
  EXPECT_EQ(source_info(engine, 2).homepage(), nullptr);
}

TEST(EngineBuild, AnEngineWithoutListsHasEveryRootField) {
  // An engine built from no lists at all still writes every root vector, empty, so readers of the
  // image can rely on them being present; only the unset debug flag is left out.
  const Engine engine = Engine::from_sources({});
  const flat::ImageRoot& root = engine.image->root();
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
  // A redirect rule is indexed in `redirects` and also in the list of its blocking kind, while
  // `redirect-rule` goes only to `redirects`. `important` takes precedence over `tag`, and an
  // exception's tag is ignored. Rules with `to=` or `badfilter` count as network lines but leave
  // every list empty.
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
    // Every listed list expects exactly one entry and all others none, so a rule indexed twice in
    // one list would fail the comparison.
    for (NetworkListId id : c.lists) expected[static_cast<size_t>(id)] = 1;
    EXPECT_EQ(list_entries(engine), expected);
  }
}

TEST(EngineBuild, BadfilterCancelsRulesOfEveryList) {
  // The badfilter rule sits in a different list from the rule it cancels; only the named rule
  // "||a.com^" goes, while "||b.com^" still blocks.
  const Engine engine = build({"||a.com^\n||b.com^", "||a.com^$badfilter"});
  EXPECT_EQ(source_info(engine, 0).network_filter_count(), 2);
  EXPECT_EQ(source_info(engine, 1).network_filter_count(), 1);
  EXPECT_EQ(verdict(engine, "https://a.com/x", "https://c.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://b.com/x", "https://c.com/", "script"), 1);

  // The order of the lists does not matter: a badfilter in an earlier list still cancels a rule in
  // a later one.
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
  // An important exception counts as a plain exception: it overrides a plain block (second case)
  // but not an important block (third case, verdict 1).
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
  // Network-only reading: "||a.com^" and "@@|b.com" are kept, and "##.ad" is a parse error, giving
  // 2 and 1 below.
  sources.add_list("||a.com^\n##.ad\n@@|b.com", {ListFormat::standard, RuleSelection::network_only, {}});
  sources.add_list("||a.com^\n##.ad\n@@|b.com", {ListFormat::standard, RuleSelection::cosmetic_only, {}});
  sources.add_list("127.0.0.1 ads.example\n# c\nlocalhost\n0.0.0.0 a b c\n\ntracker.example",
                   {ListFormat::hosts, RuleSelection::all, {}});
  const Engine engine = Engine::from_sources(std::move(sources));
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
  const flat::ImageRoot& root = engine.image->root();
  EXPECT_TRUE(root.debug());
  EXPECT_EQ(source_info(engine, 0).invalid_lines()->size(), 0u);  // written even when empty
  const auto* invalid = source_info(engine, 1).invalid_lines();
  ASSERT_NE(invalid, nullptr);
  std::vector<std::string> lines;
  for (const flatbuffers::String* line : *invalid) lines.push_back(line->str());
  // Invalid lines are stored as written, leading and trailing spaces included, but without the
  // carriage return; the empty line is kept as "".
  EXPECT_THAT(lines, ElementsAre("! c", "  bad$$line ", ""));

  std::optional<Request> request = Request::build("https://x.com/ads/1.png", "", "image", "get");
  ASSERT_TRUE(request);
  const CheckOutcome outcome = engine.blocker.evaluate(*request, *engine.resources);
  ASSERT_TRUE(outcome.filter);
  EXPECT_EQ(outcome.filter->source_index, 1);
  // Line numbers count from 0: "! c" is 0, "  bad$$line " 1, "" 2, so the fourth line is 3;
  // source_index 1 is the second list.
  EXPECT_EQ(outcome.filter->line_number, 3);
  EXPECT_EQ(outcome.filter->raw_line, "||x.com/ads/$image");
}

// Enough rules of every kind that seeded in-memory tables would show in the
// order of the bytes if they leaked into it.
std::vector<std::string> varied_lists() {
  // 300 numbered rules of each kind in the first two lists; the third list's badfilters cancel
  // "||ads7.example^" and name "||a.com^", which none of the lists holds.
  std::string first = "! Title: varied\n";
  std::string second;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    first += "||ads" + n + ".example^\n";
    first += "/banner" + n + "/*$image,domain=site" + n + ".com|~www.site" + n + ".com\n";
    first += "@@||cdn" + n + ".example^$script\n";
    first += "||track" + n + ".example^$redirect=noop.js:" + n + "\n";
    first += "/pixel" + n + ".\n";
    second += "site" + n + ".com,~shop.site" + n + ".com##.ad-" + n + "\n";
    second += "site" + n + ".*#@#.ad-" + std::to_string(i + 1) + "\n";
    second += "##.generic-" + n + " > div\n";
    second += "###id-" + n + "\n";
    second += "##[data-ad=\"" + n + "\"]\n";
    second += "site" + n + ".com##+js(log, " + n + ")\n";
    second += "site" + n + ".com##.x:remove()\n";
  }
  return {first, second, "||a.com^$badfilter\n||ads7.example^$badfilter"};
}

// A wildcard or regular-expression rule longer than the bound is refused
// when its list is read: counted with the lines that give no rule, and never
// matched. One of exactly the bound is kept.
TEST(EngineBuild, RefusesRuleExpressionsBeyondTheBound) {
  const std::string fits(kMaxRegexPatternBytes - 2, 'z');  // pattern "/*zz…"
  const std::string over(kMaxRegexPatternBytes - 1, 'z');
  // Of the three lines, the d.com rule and "/ads[0-9]+x/" are counted as network rules and the
  // c.com rule as the one parse error.
  const Engine engine = build({"||d.com/*" + fits + "\n||c.com/*" + over + "\n/ads[0-9]+x/\n"});
  const flat::SourceInfo& info = source_info(engine, 0);
  EXPECT_EQ(info.network_filter_count(), 2);
  EXPECT_EQ(info.parse_error(), 1);
  // The url carries `over`, which contains `fits`, so the kept d.com rule matches it; the same url
  // on c.com is allowed because its rule was refused.
  EXPECT_EQ(verdict(engine, "https://d.com/a" + over, "https://d.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://c.com/a" + over, "https://c.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://c.com/ads1x", "https://c.com/", "script"), 1);
}

// Many key-less rules of one mask fuse into one rule, whose texts the cache
// compiles as several sets: each rule, first, middle or last, still blocks
// what it names, and a line repeated many times once.
TEST(EngineCheck, LargeFusedRulesMatchEveryMember) {
  std::string list;
  // 300 distinct expressions and one expression repeated 1000 times, all without a usable key, so
  // they fuse into one rule.
  for (int i = 0; i < 300; ++i) list += "/ads" + std::to_string(i) + "[0-9]+x/\n";
  for (int i = 0; i < 1000; ++i) list += "/same[0-9]+y/\n";
  const Engine engine = build({list});
  // Probes members at the start, end and in between of the fused texts; each url puts a digit
  // between "adsN" and "x".
  for (int i : {0, 1, 63, 64, 150, 298, 299}) {
    SCOPED_TRACE(i);
    const std::string url = "https://a.com/ads" + std::to_string(i) + "5x";
    EXPECT_EQ(verdict(engine, url, "https://a.com/", "script"), 1);
  }
  EXPECT_EQ(verdict(engine, "https://a.com/same5y", "https://a.com/", "script"), 1);
  // "adsx" has no digit, so none of the 300 expressions matches it.
  EXPECT_EQ(verdict(engine, "https://a.com/adsx", "https://a.com/", "script"), 0);
}

TEST(EngineBuild, SameListsGiveTheSameImageBytes) {
  const std::vector<uint8_t> first = build(varied_lists()).write_image();
  // Three more builds must give the same bytes; any in-memory order that varies between runs would
  // show up as a difference here.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(build(varied_lists()).write_image(), first);
  }
  const std::vector<uint8_t> debug = build(varied_lists(), true).write_image();
  EXPECT_EQ(build(varied_lists(), true).write_image(), debug);
}

TEST(EngineImage, WritesTheHeaderBeforeThePayload) {
  const Engine engine = Engine::from_sources({});
  const std::vector<uint8_t> bytes = engine.write_image();
  const std::span<const uint8_t> payload = engine.image->data();
  ASSERT_EQ(bytes.size(), kImageHeaderSize + payload.size());
  // The first four bytes are the magic, byte 4 the format version.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              ElementsAre(0xD1, 0xD9, 0x3A, 0xAF, 0x08));
  uint64_t checksum = 0;
  // Bytes 5 to 12 hold the payload's `hash_text` as a little-endian 64-bit value: byte 5 is the
  // least significant.
  for (int i = 0; i < 8; ++i) checksum |= uint64_t{bytes[5 + i]} << (8 * i);
  EXPECT_EQ(checksum, hash_text({reinterpret_cast<const char*>(payload.data()), payload.size()}));
  // Bytes 13 to 28 hold the engine version text, padded with NUL bytes to 16.
  const std::string version(bytes.begin() + 13, bytes.begin() + 29);
  EXPECT_EQ(version, std::string("0.13.5") + std::string(10, '\0'));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + kImageHeaderSize));
}

// `bytes` copied into an aligned buffer as the bridge fills it from a Java
// array: the header as its prefix, the payload after it.
AlignedImageBuffer in_buffer(std::span<const uint8_t> bytes) {
  // The prefix is the header's size, or the whole input when that is shorter, so `bytes.size() -
  // prefix` never underflows, and an empty input gives a buffer of 0 and 0.
  const size_t prefix = std::min(bytes.size(), kImageHeaderSize);
  AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, bytes.size() - prefix);
  std::copy(bytes.begin(), bytes.end(), buffer.writable().begin());
  return buffer;
}

TEST(EngineImage, LoadsWhatItWroteAndWritesTheSameBytes) {
  const Engine built = build(varied_lists());
  const std::vector<uint8_t> bytes = built.write_image();
  std::variant<Engine, ImageLoadError> loaded = Engine::load_image(bytes);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  Engine& engine = std::get<Engine>(loaded);
  EXPECT_EQ(engine.write_image(), bytes);
  // The loaded engine and its blocker read one shared image object, not two copies.
  EXPECT_EQ(engine.image.get(), &engine.blocker.image());
  EXPECT_EQ(verdict(engine, "https://ads12.example/x", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://ads7.example/x", "https://a.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://x.com/banner3/a.png", "https://site3.com/", "image"), 1);
  EXPECT_EQ(verdict(engine, "https://x.com/banner3/a.png", "https://www.site3.com/", "image"), 0);

  // Another engine version text: verified, then the same engine.
  std::vector<uint8_t> other = bytes;
  // Byte 13 is the first byte of the version text; the checksum covers only the payload, so the
  // changed image still passes the checksum and is verified.
  other[13] = '1';
  loaded = Engine::load_image(other);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  EXPECT_EQ(verdict(std::get<Engine>(loaded), "https://ads12.example/x", "https://a.com/", "script"), 1);
  // The engine writes its own version text, so the original bytes come back, not `other`.
  EXPECT_EQ(std::get<Engine>(loaded).write_image(), bytes);

  // The same bytes already in an aligned buffer: the same engine, and the
  // buffer becomes its image without another copy.
  for (const std::vector<uint8_t>* image : {&bytes, &std::as_const(other)}) {
    AlignedImageBuffer buffer = in_buffer(*image);
    // Taken before the move: equality with the loaded image's data below shows the engine uses the
    // buffer's payload memory in place.
    const uint8_t* payload = buffer.data().data();
    loaded = Engine::load_image(std::move(buffer));
    ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
    EXPECT_EQ(std::get<Engine>(loaded).image->data().data(), payload);
    EXPECT_EQ(std::get<Engine>(loaded).write_image(), bytes);
    EXPECT_EQ(verdict(std::get<Engine>(loaded), "https://ads12.example/x", "https://a.com/", "script"), 1);
  }
}

// Image bytes with a fresh header around `payload`.
std::vector<uint8_t> with_header(std::span<const uint8_t> payload, uint8_t version_byte = '0') {
  std::vector<uint8_t> bytes;
  // `ImageHeader::write` appends a header whose checksum matches `payload`, so any payload built
  // here passes the checksum step and reaches verification.
  ImageHeader::write(bytes, payload);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // Overwriting the first version byte leaves the checksum valid, since the checksum covers only
  // the payload.
  bytes[13] = version_byte;
  return bytes;
}

TEST(EngineImage, RefusesBadImages) {
  using K = ImageLoadError::Kind;
  const std::vector<uint8_t> good = build({"||a.com^\n##.ad"}).write_image();
  const std::span<const uint8_t> payload(good.begin() + kImageHeaderSize, good.end());
  std::vector<uint8_t> broken_root(payload.begin(), payload.end());
  // A FlatBuffers root offset is the first four bytes, little-endian, so byte 3 is its most
  // significant byte and the offset becomes at least 0x7F000000.
  broken_root[3] = 0x7F;  // the root offset points far outside the payload

  auto changed = [&good](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    std::string_view name;
    std::vector<uint8_t> bytes;
    K kind;
  };
  // The order of the checks shows in the kinds: length and magic first, then format version (byte
  // 4), then checksum, then verification. A short input, an empty payload and an unknown version
  // text therefore all get past the earlier steps as shown.
  const Case cases[] = {
      {"empty", {}, K::invalid_header},
      {"28 bytes", {good.begin(), good.begin() + 28}, K::invalid_header},
      {"another magic", changed(1, 0x00), K::invalid_header},
      {"another format version", changed(4, 7), K::unsupported_format_version},
      {"another checksum", changed(5, good[5] ^ 1), K::checksum_mismatch},
      {"a flipped payload byte", changed(good.size() - 9, good[good.size() - 9] ^ 0x40),
       K::checksum_mismatch},
      {"a header without payload", with_header({}), K::verification_failed},
      {"a broken root, current version", with_header(broken_root), K::verification_failed},
      {"a broken root, other version", with_header(broken_root, '9'), K::verification_failed},
      {"three payload bytes", with_header(std::vector<uint8_t>{1, 2, 3}), K::verification_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading from plain bytes; the same case is loaded again below through an aligned buffer, and
    // both roads must give the same kind.
    std::variant<Engine, ImageLoadError> loaded = Engine::load_image(c.bytes);
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(loaded));
    EXPECT_EQ(std::get<ImageLoadError>(loaded).kind, c.kind);
    // The same refusal from the bytes in an aligned buffer.
    loaded = Engine::load_image(in_buffer(c.bytes));
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(loaded));
    EXPECT_EQ(std::get<ImageLoadError>(loaded).kind, c.kind);
  }
}

// The bytes of a file in tests/fixtures.
// The bytes of a file of tests/fixtures.
std::string read_fixture(const char* name) {
  // Resolved against this source file's own directory through `__FILE__`, so the tests find their
  // fixtures whatever the working directory is.
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  // Read in binary mode into a string; when the file cannot be opened, the failed expectation
  // above is recorded and the text is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EngineImage, RefusesImagesThatWouldFailAQuery) {
  // Engine images with one payload byte changed and the checksum made right
  // again (fixtures/README.md): each broke a reader's invariant, so that a
  // query failed and poisoned the engine's lock. With the byte restored the
  // same image loads and answers.
  struct Case {
    const char* file;
    size_t image_byte;  // counted from the start of the header
    uint8_t flip;
    std::string_view invariant;
  };
  const Case cases[] = {
      {"poison_sorted_map.img", 222'246, 0x3D,
       "opt_domains_map_index and opt_domains_map_values differ in length"},
      {"poison_unreachable.img", 544'545, 0xA4, "hostname_anchor without hostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_fixture(c.file);
    const std::vector<uint8_t> poisoned(text.begin(), text.end());
    ASSERT_GT(poisoned.size(), c.image_byte);
    // The fixtures already carry a valid checksum, so only verification can refuse them, and it
    // must name the invariant that would have broken.
    const std::variant<Engine, ImageLoadError> refused = Engine::load_image(poisoned);
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(refused));
    const ImageLoadError& error = std::get<ImageLoadError>(refused);
    EXPECT_EQ(error.kind, ImageLoadError::Kind::verification_failed);
    ASSERT_TRUE(error.verification.has_value());
    EXPECT_EQ(error.verification->kind, VerificationErrorKind::broken_invariant);
    EXPECT_EQ(error.verification->name, c.invariant);

    std::vector<uint8_t> payload(poisoned.begin() + kImageHeaderSize, poisoned.end());
    // XOR with the same flip restores the byte; the index is moved from header-based to
    // payload-based by subtracting the header size.
    payload[c.image_byte - kImageHeaderSize] ^= c.flip;
    // The restored payload needs a new header because its checksum changed.
    std::variant<Engine, ImageLoadError> restored = Engine::load_image(with_header(payload));
    ASSERT_TRUE(std::holds_alternative<Engine>(restored));
    const Engine& engine = std::get<Engine>(restored);
    EXPECT_EQ(verdict(engine, "https://adnxs.com/x.js", "https://www.youtube.com/watch", "script"),
              1);
    EXPECT_EQ(verdict(engine, "https://example.com/x.js", "https://www.youtube.com/watch", "script"),
              0);
  }
}

TEST(EngineImage, NoQueryFailsOnAnImageThatLoads) {
  // Every payload byte of a small image of every rule kind set to 0, 0xFF,
  // itself plus 4, and itself with bit 0 or bit 5 flipped, with a header
  // made right for it: what loads answers every query without an internal
  // error.
  const std::vector<uint8_t> good = build({
      "||ads.example^\n"
      "||tracker.example^$third-party,domain=a.com|~b.a.com\n"
      "/banner/*$image\n"
      "/ad[0-9]+x/\n"
      "|https://x.example/path|\n"
      "@@||cdn.example^$script\n"
      "||r.example^$redirect=noop.js\n"
      "$removeparam=utm_source\n"
      "@@||a.com^$generichide\n"
      "||*.w.example/p*q$script\n",
      "a.com##.ad\n"
      "b.a.com#@#.ad\n"
      "a.com##+js(set-constant, x, 1)\n"
      "b.a.com#@#+js()\n"
      "##.banner\n"
      "###top\n"
      "##.banner > img\n"
      "##div[data-ad]\n"
      "a.com##.x:remove()\n"}).write_image();
  // Only the payload is mutated; each mutation gets a fresh header below, so the checksum never
  // refuses it and every case reaches verification.
  const std::span<const uint8_t> payload(good.begin() + kImageHeaderSize, good.end());
  const char* const requests[][3] = {
      {"https://ads.example/x.js", "https://a.com/", "script"},
      {"https://tracker.example/t", "https://b.a.com/", "image"},
      {"https://x.example/path", "https://x.example/", "document"},
      {"https://r.example/ad12x/banner/a", "https://a.com/", "image"},
      {"https://s.w.example/pq?utm_source=1", "https://a.com/", "script"},
  };
  const std::string_view classes[] = {"banner", "ad"};
  const std::string_view ids[] = {"top"};
  size_t loaded = 0;
  for (size_t at = 0; at < payload.size(); ++at) {
    // A value that equals the original byte, such as 0x00 where the byte is already 0, loads the
    // unchanged image; such cases also count in `loaded`.
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(payload[at] + 4),
                                uint8_t(payload[at] ^ 0x01), uint8_t(payload[at] ^ 0x20)}) {
      std::vector<uint8_t> mutated(payload.begin(), payload.end());
      mutated[at] = value;
      std::variant<Engine, ImageLoadError> result = Engine::load_image(with_header(mutated));
      Engine* engine = std::get_if<Engine>(&result);
      // A refused image passes; the test only demands that whatever does load answers without
      // throwing.
      if (engine == nullptr) continue;
      ++loaded;
      SCOPED_TRACE(::testing::Message() << "payload byte " << at << " set to " << int{value});
      // Loads the redirect resource so that the redirect rule's road is taken during the checks
      // too.
      ASSERT_TRUE(engine->load_resources(
          R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
          R"("content":"KGZ1bmN0aW9uKCl7fSkoKTs=","dependencies":[],"permission":0}])"));
      for (const auto& r : requests) {
        const std::optional<Request> request = Request::build(r[0], r[1], r[2], "get");
        ASSERT_TRUE(request.has_value());
        EXPECT_NO_THROW((void)engine->blocker.evaluate(*request, *engine->resources));
      }
      for (const char* page : {"https://b.a.com/", "https://x.example/"}) {
        EXPECT_NO_THROW(
            (void)engine->cosmetic_cache.query_page(engine->blocker, *engine->resources, page));
      }
      EXPECT_NO_THROW((void)engine->cosmetic_cache.hidden_selectors(classes, ids, {}));
    }
  }
  // With five values per byte, more loads than bytes means that on average more than one value per
  // byte passed verification, so the queries really ran on many altered images.
  EXPECT_GT(loaded, payload.size());  // many mutations load
}

// Resources that record, when they are destroyed, how many references the
// engine's image still has.
class ImageWatchingStorage : public ResourceStorage {
 public:
  // The weak pointer observes the image without holding it, so this storage does not change the
  // count it reports.
  ImageWatchingStorage(std::weak_ptr<const EngineImage> image, long& references)
      : image_(std::move(image)), references_(references) {}
  // Writes into the caller's variable, so the storage must be destroyed while that variable still
  // lives, as it is within the test's inner block.
  ~ImageWatchingStorage() override { references_ = image_.use_count(); }
  // Finds nothing for any name, so no redirect resource is ever available from it.
  std::optional<StoredResource> lookup(std::string_view) const override { return std::nullopt; }

 private:
  std::weak_ptr<const EngineImage> image_;
  long& references_;
};

TEST(EngineLifetime, ReleasesItsFieldsInTheirOrder) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded" : "built");
    long references = -1;
    std::weak_ptr<const EngineImage> image;
    {
      Engine built = build({"||a.com^", "##.ad"});
      std::unique_ptr<Engine> engine;
      if (loaded) {
        auto result = Engine::load_image(built.write_image());
        ASSERT_TRUE(std::holds_alternative<Engine>(result));
        engine = std::make_unique<Engine>(std::move(std::get<Engine>(result)));
      } else {
        engine = std::make_unique<Engine>(std::move(built));
      }
      // Converts the engine's shared pointer to a weak one, so the test's copy adds no reference.
      image = engine->image;
      // Asserted after the move, so the moved-from `built` no longer holds any reference.
      ASSERT_EQ(image.use_count(), 3);  // blocker, cosmetic cache, engine
      // Replaces the engine's resources, so the watcher is destroyed as the engine's member, in
      // the engine's order of release.
      engine->resources = std::make_unique<ImageWatchingStorage>(image, references);
    }
    // The blocker and the cosmetic cache go before the resources, the
    // engine's own image reference after them.
    EXPECT_EQ(references, 1);
    EXPECT_TRUE(image.expired());
  }
}

TEST(EngineResources, OnlyAReadableTextReplacesThem) {
  Engine engine = build({"||a.com^$redirect=noop.js"});
  // Verdict 1 before any resources: the rule blocks, but no resource for noop.js exists to
  // redirect to.
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 1);
  const std::string json =
      R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0}])";
  EXPECT_TRUE(engine.load_resources(json));
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 2);
  EXPECT_FALSE(engine.load_resources(""));
  EXPECT_FALSE(engine.load_resources("[{]"));
  // Both refused texts leave the earlier resources in place, so the redirect verdict stays 2.
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 2);
}

// The roads of the native methods after an internal error under the
// regular-expression lock: checks and page queries of parsing urls end in an
// internal error (the bridge answers with its neutral values), a page url
// that does not parse is answered before the lock, and the class and id
// query and image writing take no lock.
TEST(EnginePoisoning, OnlyTheLockedRoadsFail) {
  const Engine engine = build({"||a.com^\n##.ad\nb.com##.x"});
  // `internal_error` throws while the guard still holds the regex lock; unwinding through the
  // guard leaves the lock poisoned for every later query.
  EXPECT_THROW(
      {
        auto guard = engine.blocker.lock_regex_manager();
        internal_error("failure under the lock");
      },
      InternalError);
  ASSERT_TRUE(engine.blocker.is_poisoned());
  std::optional<Request> request = Request::build("https://a.com/", "", "script", "get");
  ASSERT_TRUE(request);
  EXPECT_THROW(engine.blocker.evaluate(*request, *engine.resources), InternalError);
  EXPECT_THROW(engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, "https://b.com/"),
               InternalError);
  // "no url" does not parse, so the answer is the empty result written before any lock is taken.
  EXPECT_EQ(to_json(engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, "no url")),
            R"({"exceptions":[],"generichide":false,"hide":[],"script":""})");
  const std::string_view classes[] = {"ad"};
  // The class query still answers after poisoning, because it takes no lock.
  EXPECT_THAT(engine.cosmetic_cache.hidden_selectors(classes, {}, {}), ElementsAre(".ad"));
  EXPECT_GT(engine.write_image().size(), kImageHeaderSize);
}

// Engines made and freed the ways the native methods do (built from lists,
// loaded from an image, given resources, queried, poisoned, refused) leave
// nothing behind: under AddressSanitizer, LeakSanitizer checks right after
// the cycles.
TEST(EngineLifecycle, CreateAndFreeCyclesLeakNothing) {
  const std::string resources =
      R"([{"name":"noop.js","aliases":["noopjs"],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0},)"
      R"({"name":"log.js","aliases":[],"kind":"template","content":"Y29uc29sZS5sb2coJ3t7MX19Jyk7",)"
      R"("dependencies":[],"permission":0}])";
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE(cycle);
    // Odd cycles build in debug mode, so both image shapes are created and freed.
    auto built = std::make_unique<Engine>(build(
        {"||a.com^$redirect=noop.js\n/ads/*/banner^\n/^https?:\\/\\/[a-z]+\\.xyz\\//\n"
         "##.ad\nb.com##+js(log, hi)\n$removeparam=utm_source",
         "0.0.0.0 c.com"},
        cycle % 2 == 1));
    EXPECT_TRUE(built->load_resources(resources));
    // 2 because noop.js was loaded just before; the regex rule below gives the third kind of
    // match.
    EXPECT_EQ(verdict(*built, "https://a.com/x.js", "https://b.com/", "script"), 2);
    EXPECT_EQ(verdict(*built, "https://x.com/ads/1/banner/x.png", "https://b.com/", "image"), 1);
    EXPECT_EQ(verdict(*built, "https://abc.xyz/", "https://b.com/", "script"), 1);
    (void)built->cosmetic_cache.query_page(built->blocker, *built->resources, "https://b.com/");
    const std::vector<uint8_t> image = built->write_image();

    std::variant<Engine, ImageLoadError> loaded = Engine::load_image(image);
    ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
    auto reloaded = std::make_unique<Engine>(std::move(std::get<Engine>(loaded)));
    // The malformed text is refused, which exercises the failed resource road of a loaded engine.
    EXPECT_FALSE(reloaded->load_resources("[{]"));
    EXPECT_EQ(verdict(*reloaded, "https://abc.xyz/", "https://b.com/", "script"), 1);
    EXPECT_THROW(
        {
          auto guard = reloaded->blocker.lock_regex_manager();
          internal_error("failure under the lock");
        },
        InternalError);

    std::vector<uint8_t> corrupt = image;
    // The last byte is payload, so the stored checksum no longer matches and the load is refused,
    // building nothing.
    corrupt.back() ^= 1;
    EXPECT_FALSE(std::holds_alternative<Engine>(Engine::load_image(corrupt)));
    // Both engines are freed before the leak check, so any memory still reachable only from them
    // would be reported.
    built.reset();
    reloaded.reset();
  }
#if defined(ENGINE_TEST_LEAK_CHECK)
  // The recoverable check reports leaks without ending the process; 0 means none were found after
  // the ten cycles.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(CheckVerdict, FollowsBlockingImportantAndRedirect) {
  struct Case {
    std::string_view name;
    bool filter, exception, important, redirect;
    CheckVerdict verdict;
  };
  // Without a matched filter the verdict is allow, even with a redirect. A plain exception wins
  // over a filter, and `important` wins over the exception. A redirect turns a block into
  // block_with_redirect.
  const Case cases[] = {
      {"nothing", false, false, false, false, CheckVerdict::allow},
      {"a redirect alone", false, false, false, true, CheckVerdict::allow},
      {"blocked", true, false, false, false, CheckVerdict::block},
      {"excepted", true, true, false, true, CheckVerdict::allow},
      {"blocked with redirect", true, false, false, true, CheckVerdict::block_with_redirect},
      {"important over exception", true, true, true, false, CheckVerdict::block},
      {"important with redirect", true, false, true, true, CheckVerdict::block_with_redirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOutcome outcome;
    if (c.filter) outcome.filter = MatchedFilter{};
    if (c.exception) outcome.exception = MatchedFilter{};
    outcome.important = c.important;
    // Any non-empty redirect text is enough; `check_verdict` only looks at whether one is present.
    if (c.redirect) outcome.redirect = "data:text/plain;base64,";
    EXPECT_EQ(check_verdict(outcome), c.verdict);
  }
}

template <typename Texts>
std::vector<std::string> sorted(const Texts& texts) {
  // Copies into strings before sorting, so sets and views of any order compare with the expected
  // vectors.
  std::vector<std::string> out(texts.begin(), texts.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EngineCosmetic, LeavesOutAnExceptedGenericSelector) {
  // "div[ad]" is a generic selector that is neither a plain class nor an id,
  // so it is in every page's answer unless the page excepts it, whether or
  // not the page has other exceptions.
  const Engine engine = build({"##div[ad]\n##.generic\na.com#@#div[ad]\n"
                               "b.com#@#div[ad]\nb.com#@#.generic\nb.com##.local\n"
                               "d.com##div[ad]\ne.com##+js(x)"});
  struct Case {
    std::string_view url;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
    bool only_generic;  // nothing of the page's own in the answer
  };
  // c.com has no rules of its own; the d.com rule repeats a generic selector and e.com's scriptlet
  // has no resource, so all three give the same generic answer. a.com excepts "div[ad]", and b.com
  // excepts both generics and adds ".local".
  const Case cases[] = {
      {"https://c.com/", {"div[ad]"}, {}, true},
      {"https://d.com/", {"div[ad]"}, {}, true},  // its own selector is a generic one
      {"https://e.com/", {"div[ad]"}, {}, true},  // its scriptlet has no resource
      {"https://a.com/", {}, {"div[ad]"}, false},
      {"https://b.com/", {".local"}, {".generic", "div[ad]"}, false},
  };
  const std::string generic_answer = to_json(
      engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, "https://c.com/"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CosmeticPageResult result =
        engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
    EXPECT_EQ(result.only_generic(), c.only_generic);
    if (c.only_generic) {
      EXPECT_EQ(to_json(result), generic_answer);
    }
    // The answer the app receives names "div[ad]" once, where the result
    // has it.
    const std::string json = to_json(result);
    // The JSON keys are sorted, so "exceptions" comes before "hide": the one occurrence lies after
    // the "hide" key exactly when the page hides it, and before it when the page excepts it.
    const bool hidden = std::find(c.hide.begin(), c.hide.end(), "div[ad]") != c.hide.end();
    const size_t at = json.find("\"div[ad]\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(json.find("\"div[ad]\"", at + 1), std::string::npos);
    EXPECT_EQ(at > json.find("\"hide\""), hidden);
  }
}

// Hostile scriptlet rules (see fixtures/README.md) beside a page's ordinary
// rules: every call whose script would pass the page's bound is left out
// alone, and the answer keeps the page's other scriptlet, selectors,
// exception and generic-hiding flag.
TEST(EngineCosmetic, ScriptletCallsPastTheBoundLeaveThePageItsOtherRules) {
  std::string resources = read_fixture("res_bomb.json");
  // The fixture must end in the closing bracket of its array; it is removed so that one more
  // resource can be appended before closing the array again.
  ASSERT_EQ(resources.back(), ']');
  resources.pop_back();  // "ordinary.js": "o('{{1}}');"
  resources += R"(,{"name":"ordinary.js","kind":"template","content":"bygne3sxfX0nKTs="}])";
  const std::string ordinary =
      "example.com##+js(ordinary, kept)\nexample.com##.ordinary\nexample.com#@#.excepted\n"
      "##.generic\n@@||example.com^$generichide\n";

  const struct {
    const char* list;
    std::vector<std::string> hide;
  } kCases[] = {
      {"scriptlet_bomb_60.txt", {".ordinary"}},
      {"scriptlet_bomb_over.txt", {".keep-me", ".ordinary"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    Engine engine = build({read_fixture(c.list), ordinary});
    ASSERT_TRUE(engine.load_resources(resources));
    const CosmeticPageResult result =
        engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, "https://example.com/");
    // Only the ordinary call is left, wrapped in its try and catch; every bomb call that would
    // pass the page's bound has been dropped.
    EXPECT_EQ(result.script, "try {\no('kept');\n} catch ( e ) { }\n");
    const std::vector<std::string_view> selectors = result.hide_selectors();
    std::vector<std::string> hide(selectors.begin(), selectors.end());
    std::sort(hide.begin(), hide.end());
    EXPECT_EQ(hide, c.hide);
    EXPECT_THAT(result.exceptions, ElementsAre(".excepted"));
    // The generichide exception for example.com is why ".generic" is missing from both expected
    // hide lists.
    EXPECT_TRUE(result.generichide);
    // A small answer shows that none of the hostile calls' text reached the JSON.
    EXPECT_LT(to_json(result).size(), 200u);
  }
}

TEST(CosmeticResultJson, WritesFourSortedKeysCompactly) {
  CosmeticPageResult empty;
  EXPECT_EQ(to_json(empty), R"({"exceptions":[],"generichide":false,"hide":[],"script":""})");

  CosmeticPageResult result;
  result.hide.insert("a\"b\\c");
  result.exceptions.insert(std::string("x\0y\x1f\xC3\xA9", 6));
  result.procedural_actions.insert("{}");  // not part of the text
  result.generichide = true;
  // The newline, tab, backspace, form feed and carriage return are written with their short
  // escapes.
  result.script = "f();\n\t\b\f\r";
  EXPECT_EQ(to_json(result),
            "{\"exceptions\":[\"x\\u0000y\\u001f\xC3\xA9\"],\"generichide\":true,"
            "\"hide\":[\"a\\\"b\\\\c\"],\"script\":\"f();\\n\\t\\b\\f\\r\"}");
}

// The generic selectors are written once per engine and copied into each
// result: the text equals the one written selector by selector, in the
// order for_each_hide visits them, for a page that shares them, one whose
// exceptions made a copy, a generichide page and one with none of its own.
TEST(CosmeticResultJson, SharedGenericSelectorsAsIfWrittenEachTime) {
  // Generic selectors with a quote, a backslash, a control byte and non-ASCII bytes test the
  // quoting of the shared text. own.com repeats one generic, ex.com excepts one, and gh.com has
  // generichide.
  const Engine engine = build({
      "##.ad\n##div.b\\\"q\n##[title=\"\x01\"]\n##p > \xC3\xA9\n##a[href^=\"x\\\\y\"]\n"
      "own.com##.own\nown.com##div.b\\\"q\nex.com#@#p > \xC3\xA9\nex.com##.mine\n"
      "@@||gh.com^$generichide"});
  const auto written_each_time = [](const CosmeticPageResult& result) {
    std::string hide;
    // Joins the quoted selectors with commas in `for_each_hide` order, the text the shared copy
    // must equal.
    result.for_each_hide([&](std::string_view selector) {
      if (!hide.empty()) hide.push_back(',');
      append_json_quoted(hide, selector);
    });
    return hide;
  };
  for (const std::string_view page :
       {"https://own.com/", "https://ex.com/", "https://gh.com/", "https://other.org/"}) {
    SCOPED_TRACE(page);
    const CosmeticPageResult result =
        engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, page);
    const std::string json = to_json(result);
    const std::string hide = "\"hide\":[" + written_each_time(result) + "]";
    // The hide array must appear in the JSON exactly as if each selector had been quoted and
    // written one by one.
    EXPECT_NE(json.find(hide), std::string::npos) << json;
  }
  const CosmeticPageResult shared =
      engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, "https://own.com/");
  ASSERT_NE(shared.generic_hide, nullptr);
  // Four of the five generic rules; ".ad" is a plain class, and by the earlier test's rule a plain
  // class is not part of every page's answer.
  EXPECT_EQ(shared.generic_hide->set.size(), 4u);
}

}  // namespace
}  // namespace veltrosia
