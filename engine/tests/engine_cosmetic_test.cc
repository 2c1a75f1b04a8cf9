// The page query through the engine: excepted generic selectors, hostile
// scriptlet rules beside ordinary ones, and the generic selectors' JSON
// shared by the results.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json_text.h"
#include "engine.h"
#include "engine_testing.h"
#include "test_support/engines.h"

namespace veltrosia {
namespace {

using test_support::build;
using test_support::read_fixture;
using test_support::sorted;
using ::testing::ElementsAre;

TEST(EngineCosmetic, LeavesOutAnExceptedGenericSelector) {
  // "div[ad]" is a generic selector that is neither a plain class nor an id,
  // so it is in every page's answer unless the page excepts it, whether or
  // not the page has other exceptions.
  const Engine engine =
      build({"##div[ad]\n##.generic\na.com#@#div[ad]\n"
             "b.com#@#div[ad]\nb.com#@#.generic\nb.com##.local\n"
             "d.com##div[ad]\ne.com##+js(x)"});
  struct Case {
    std::string_view url;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
    bool only_generic;  // nothing of the page's own in the answer
  };
  const Case cases[] = {
      {"https://c.com/", {"div[ad]"}, {}, true},
      {"https://d.com/", {"div[ad]"}, {}, true},  // its own selector is a generic one
      {"https://e.com/", {"div[ad]"}, {}, true},  // its scriptlet has no resource
      {"https://a.com/", {}, {"div[ad]"}, false},
      {"https://b.com/", {".local"}, {".generic", "div[ad]"}, false},
  };
  const std::string generic_answer = to_json(engine_testing::query_page(engine, "https://c.com/"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CosmeticPageResult result = engine_testing::query_page(engine, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
    EXPECT_EQ(result.only_generic(), c.only_generic);
    if (c.only_generic) {
      EXPECT_EQ(to_json(result), generic_answer);
    }
    // The answer the app receives names "div[ad]" once, where the result
    // has it.
    const std::string json = to_json(result);
    const bool hidden = std::find(c.hide.begin(), c.hide.end(), "div[ad]") != c.hide.end();
    const size_t at = json.find("\"div[ad]\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(json.find("\"div[ad]\"", at + 1), std::string::npos);
    EXPECT_EQ(at > json.find("\"hide\""), hidden);
  }
}

// A rule with only negated names hides its selector everywhere else, so it
// is a generic rule too: the page query of any other site and the class and
// id query serve its selector, and its own sites except it.
TEST(EngineCosmetic, OnlyNegatedNamesAlsoMakeAGenericRule) {
  const Engine engine =
      build({"~example.com##div.sponsored\n~example.com##.promo-box\n"
             "~example.com,~example.net###banner > a"});
  struct Case {
    std::string_view url;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
  };
  const Case cases[] = {
      {"https://shop.example.org/", {"div.sponsored"}, {}},
      {"https://localhost/", {"div.sponsored"}, {}},
      {"https://shop.example.com/", {}, {"#banner > a", ".promo-box", "div.sponsored"}},
      {"https://example.net/", {"div.sponsored"}, {"#banner > a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CosmeticPageResult result = engine_testing::query_page(engine, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
  }
  const absl::flat_hash_set<std::string> none;
  const std::string_view classes[] = {"promo-box"};
  const std::string_view ids[] = {"banner"};
  EXPECT_THAT(engine_testing::hidden_selectors(engine, classes, ids, none),
              ElementsAre(".promo-box", "#banner > a"));
}

// Hostile scriptlet rules (see fixtures/README.md) beside a page's ordinary
// rules: every call whose script would pass the page's bound is left out
// alone, and the answer keeps the page's other scriptlet, selectors,
// exception and generic-hiding flag.
TEST(EngineCosmetic, ScriptletCallsPastTheBoundLeaveThePageItsOtherRules) {
  std::string resources = read_fixture("res_bomb.json");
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
    const CosmeticPageResult result = engine_testing::query_page(engine, "https://example.com/");
    EXPECT_EQ(result.script, "try {\no('kept');\n} catch ( e ) { }\n");
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_THAT(result.exceptions, ElementsAre(".excepted"));
    EXPECT_TRUE(result.generichide);
    EXPECT_LT(to_json(result).size(), 200u);
  }
}

// Two scriptlets of a page that depend on one helper whose own dependency
// is missing: the page's script is the same on every query and on every
// engine, whatever order the engine's hash tables give the calls, and holds
// neither of the two.
TEST(EngineCosmetic, ScriptletsMissingADeepDependencyGiveTheSameScriptEverywhere) {
  const auto resource = [](std::string_view name, std::string_view kind, std::string_view content,
                           std::string_view dependencies) {
    return "{\"name\":\"" + std::string(name) + "\",\"kind\":" + std::string(kind) +
           ",\"content\":\"" + base64_encode(content) + "\",\"dependencies\":[" +
           std::string(dependencies) + "]}";
  };
  const std::string fn = R"({"mime":"fn/javascript"})";
  const std::string resources = "[" + resource("f1.js", "\"template\"", "f1();", "\"h.fn\"") + "," +
                                resource("f2.js", "\"template\"", "f2();", "\"h.fn\"") + "," +
                                resource("h.fn", fn, "function h() {}", "\"missing.fn\"") + "," +
                                resource("g.js", "\"template\"", "g({{1}});", "\"ok.fn\"") + "," +
                                resource("ok.fn", fn, "function ok() {}", "") + "]";
  const std::string list = "a.com##+js(f1)\na.com##+js(f2)\na.com##+js(g, 1)\n";
  const std::string expected = "function ok() {}\ntry {\ng(1);\n} catch ( e ) { }\n";

  const struct {
    const char* name;
    std::vector<std::string> lists;
  } kCases[] = {
      {"f1 first", {list}},
      {"f2 first", {"a.com##+js(f2)\na.com##+js(g, 1)\na.com##+js(f1)\n"}},
      {"in two lists", {"a.com##+js(f2)\n", "a.com##+js(g, 1)\na.com##+js(f1)\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each engine has its own hash seeds, so several engines see several orders.
    for (int engine_number = 0; engine_number < 4; ++engine_number) {
      Engine engine = build(c.lists);
      ASSERT_TRUE(engine.load_resources(resources));
      for (int query = 0; query < 3; ++query) {
        EXPECT_EQ(engine_testing::query_page(engine, "https://a.com/").script, expected);
      }
    }
  }
}

// Scriptlet calls of one page that together pass the page script's bound:
// which of them the script keeps follows a fixed order, so the answer is
// the same on every query, on a second engine built from the same texts,
// and on an engine loaded from the first one's image.
TEST(EngineCosmetic, ScriptletsPastTheBoundKeepTheSameCallsEverywhere) {
  // Each call fills to about 900 KB: four fit under 4 MiB, seven do not.
  const std::string resources = R"([{"name":"big.js","kind":"template","content":")" +
                                base64_encode(std::string(900000, 'x') + "{{1}}") + "\"}]";
  const std::vector<std::string> lists = {
      "example.com##+js(big, 1)\nexample.com##+js(big, 2)\nwww.example.com##+js(big, 3)\n"
      "example.com##+js(big, 4)\n",
      "www.example.com##+js(big, 5)\nexample.*##+js(big, 6)\nexample.com##+js(big, 7)\n"};
  const std::string url = "https://www.example.com/";
  const auto answer = [&](const Engine& engine) { return engine.page_answer(url, false).json; };

  Engine first = build(lists);
  ASSERT_TRUE(first.load_resources(resources));
  const std::string expected = answer(first);
  const std::string script = engine_testing::query_page(first, url).script;
  std::size_t calls = 0;
  for (std::size_t at = script.find("try {"); at != std::string::npos;
       at = script.find("try {", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(calls, 4u);
  for (int query = 0; query < 50; ++query) {
    ASSERT_TRUE(answer(first) == expected) << "query " << query;  // without printing megabytes
  }

  Engine second = build(lists);
  ASSERT_TRUE(second.load_resources(resources));
  std::optional<Engine> reloaded = Engine::load_image(first.write_image());
  ASSERT_TRUE(reloaded);
  ASSERT_TRUE(reloaded->load_resources(resources));
  for (int query = 0; query < 10; ++query) {
    EXPECT_TRUE(answer(second) == expected);
    EXPECT_TRUE(answer(*reloaded) == expected);
  }
}  // namespace

// The generic selectors are written once per engine and copied into each
// result: the text equals the one written selector by selector, in the
// order for_each_hide visits them, for a page with selectors of its own, one
// whose exception cuts one of them out, a generichide page and one with none
// of its own.
TEST(CosmeticResultJson, SharedGenericSelectorsAsIfWrittenEachTime) {
  const Engine engine =
      build({"##.ad\n##div.b\\\"q\n##[title=\"\x01\"]\n##p > \xC3\xA9\n##a[href^=\"x\\\\y\"]\n"
             "own.com##.own\nown.com##div.b\\\"q\nex.com#@#p > \xC3\xA9\nex.com##.mine\n"
             "@@||gh.com^$generichide"});
  const auto written_each_time = [](const CosmeticPageResult& result) {
    std::string hide;
    result.for_each_hide([&](std::string_view selector) {
      if (!hide.empty()) hide.push_back(',');
      append_json_quoted(hide, selector);
    });
    return hide;
  };
  for (const std::string_view page :
       {"https://own.com/", "https://ex.com/", "https://gh.com/", "https://other.org/"}) {
    SCOPED_TRACE(page);
    const CosmeticPageResult result = engine_testing::query_page(engine, page);
    const std::string json = to_json(result);
    const std::string hide = "\"hide\":[" + written_each_time(result) + "]";
    EXPECT_NE(json.find(hide), std::string::npos) << json;
  }
  const CosmeticPageResult shared = engine_testing::query_page(engine, "https://own.com/");
  ASSERT_NE(shared.generic_hide, nullptr);
  EXPECT_EQ(shared.generic_hide->spans.size(), 4u);
}

}  // namespace
}  // namespace veltrosia
