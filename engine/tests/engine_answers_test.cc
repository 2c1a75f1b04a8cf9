// The answers of the facade as the native methods receive them: each is the
// outcome or result behind it in the app's plain values (a verdict, JSON
// texts, an engine or none), and a page answer is left unmade only for an
// only-generic page whose answer the caller keeps.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cosmetic/cosmetic_json.h"
#include "engine.h"
#include "engine_testing.h"
#include "test_support/engines.h"

namespace veltrosia {
namespace {

using test_support::build;

// from_lists must give the same image as the test helper build for the same texts, and list order
// counts: swapping the two lists changes the bytes.
TEST(EngineFromLists, BuildsTheListsInOrderWithTheDefaultSettings) {
  const std::vector<std::string> texts = {"! Title: first\n||a.com^\n##.ad",
                                          "b.com##.x\n@@||c.com^"};
  const std::vector<uint8_t> built = Engine::from_lists(texts).write_image();
  EXPECT_EQ(built, build(texts).write_image());
  std::vector<std::string> swapped = {texts[1], texts[0]};
  EXPECT_NE(built, Engine::from_lists(std::move(swapped)).write_image());
}

TEST(EngineCheckVerdict, IsTheVerdictOfTheOutcomeAndAllowsAnUnparsedUrl) {
  Engine engine = build(
      {"||a.com^$redirect=noop.js\n@@||a.com/ok/\n||b.com^\n||b.com/x$important\n@@||b.com/x\n"
       "@@||b.com/ok/"});
  // Supplies the noop.js resource the redirect rule names, so a.com gets block_with_redirect
  // instead of a plain block.
  ASSERT_TRUE(engine.load_resources(
      R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0}])"));
  struct Case {
    std::string_view url;
    CheckVerdict verdict;
  };
  // On b.com/x.js the $important rule outweighs the @@||b.com/x exception.
  const Case cases[] = {
      {"https://a.com/x.js", CheckVerdict::block_with_redirect},
      {"https://a.com/ok/x.js", CheckVerdict::allow},
      {"https://b.com/y.js", CheckVerdict::block},
      {"https://b.com/x.js", CheckVerdict::block},  // important over the exception
      {"https://b.com/ok/y.js", CheckVerdict::allow},
      {"https://c.com/y.js", CheckVerdict::allow},
      {"not a url", CheckVerdict::allow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(engine.check(c.url, "https://d.com/", "script"), c.verdict);
    const std::optional<CheckOutcome> outcome =
        engine_testing::check(engine, c.url, "https://d.com/", "script");
    // When there is an outcome, the facade's verdict must equal check_verdict of that outcome.
    if (outcome) {
      EXPECT_EQ(check_verdict(*outcome), c.verdict);
    }
  }
}

TEST(EnginePageAnswer, IsTheResultsJsonUnlessAKeptGenericAnswer) {
  const Engine engine = build({"##.generic\nown.com##.local\nno.com#@#.generic"});
  struct Case {
    std::string_view url;
    bool only_generic;
  };
  // c.com sees only the generic selector; own.com has its own selector and no.com an exception, so
  // neither is only-generic.
  const Case cases[] = {
      {"https://c.com/", true},
      {"https://own.com/", false},
      {"https://no.com/", false},
      {"not a url", false},  // the empty result, without the generic selectors
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string expected = to_json(engine_testing::query_page(engine, c.url));
    const PageAnswer made = engine.page_answer(c.url, false);
    EXPECT_EQ(made.only_generic, c.only_generic);
    EXPECT_EQ(made.json, expected);
    const PageAnswer kept = engine.page_answer(c.url, true);
    EXPECT_EQ(kept.only_generic, c.only_generic);
    // When the caller says it keeps the generic answer, an only-generic page gets an empty json,
    // while other pages still get the full results text.
    EXPECT_EQ(kept.json, c.only_generic ? "" : expected);
  }
}

TEST(EngineHiddenSelectors, IsTheJsonArrayOfTheSelectorsLeftAfterTheExceptions) {
  const Engine engine = build({"##.ad\n##.banner\n###top\n##.ad > p"});
  const std::string_view classes[] = {"ad", "banner", "none"};
  const std::string_view ids[] = {"top"};
  struct Case {
    std::vector<std::string> exceptions;
    std::string json;
  };
  // Selectors come out as classes then ids, in the order given; the ".other" exception matches
  // nothing and changes nothing.
  const Case cases[] = {
      {{}, R"([".ad",".ad > p",".banner","#top"])"},
      {{".banner", "#top", ".other"}, R"([".ad",".ad > p"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const absl::flat_hash_set<std::string> excepted(c.exceptions.begin(), c.exceptions.end());
    // The facade takes the exceptions as a plain list and returns JSON, while the testing hook
    // takes a set and returns the selectors.
    EXPECT_EQ(engine.hidden_selectors(classes, ids, c.exceptions), c.json);
    EXPECT_EQ(json_string_array(engine_testing::hidden_selectors(engine, classes, ids, excepted)),
              c.json);
  }
}

TEST(EngineLoadImage, GivesAnEngineExactlyWhenTheBytesLoad) {
  const std::vector<uint8_t> good = build({"||a.com^\n##.ad"}).write_image();
  std::vector<uint8_t> corrupt = good;
  corrupt.back() ^= 0x01;  // the checksum no longer holds
  const std::vector<uint8_t> cases[] = {good, corrupt, {good.begin(), good.begin() + 10}, {}};
  for (const std::vector<uint8_t>& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const bool loads = std::holds_alternative<Engine>(engine_testing::load_image(bytes));
    // Only the untouched image loads; the altered, truncated and empty ones do not.
    EXPECT_EQ(loads, &bytes == &cases[0]);
    const std::optional<Engine> from_span = Engine::load_image(bytes);
    // The header prefix is clamped to the input size, so the 10-byte and empty inputs still make a
    // buffer of exactly their own length.
    const size_t prefix = std::min(bytes.size(), Engine::kImageHeaderSize);
    AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, bytes.size() - prefix);
    std::copy(bytes.begin(), bytes.end(), buffer.writable().begin());
    const std::optional<Engine> from_buffer = Engine::load_image(std::move(buffer));
    ASSERT_EQ(from_span.has_value(), loads);
    ASSERT_EQ(from_buffer.has_value(), loads);
    if (loads) {
      // A loaded engine writes back exactly the bytes it was loaded from.
      EXPECT_EQ(from_span->write_image(), good);
      EXPECT_EQ(from_buffer->write_image(), good);
    }
  }
}

}  // namespace
}  // namespace veltrosia
