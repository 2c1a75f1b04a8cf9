// The JSON texts of the cosmetic answers.
#include "cosmetic/cosmetic_json.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "test_support/sorted.h"

namespace veltrosia {
namespace {

TEST(CosmeticResultJson, WritesFourSortedKeysCompactly) {
  CosmeticPageResult empty;
  EXPECT_EQ(to_json(empty), R"({"exceptions":[],"generichide":false,"hide":[],"script":""})");

  CosmeticPageResult result;
  result.hide.insert("a\"b\\c");
  result.exceptions.insert(std::string("x\0y\x1f\xC3\xA9", 6));
  result.procedural_actions.insert("{}");  // not part of the text
  result.generichide = true;
  result.script = "f();\n\t\b\f\r";
  EXPECT_EQ(to_json(result),
            "{\"exceptions\":[\"x\\u0000y\\u001f\xC3\xA9\"],\"generichide\":true,"
            "\"hide\":[\"a\\\"b\\\\c\"],\"script\":\"f();\\n\\t\\b\\f\\r\"}");
}

// The generic selectors' part of the "hide" array has no brackets, and
// nothing at all for no selectors (the shared part of "hide":[]); each span
// holds its selector's JSON string and the comma after it.
TEST(GenericSelectorsJson, WritesNoBracketsAndASpanPerSelector) {
  EXPECT_EQ(GenericSelectors({}).json, "");
  const std::string_view one[] = {"a\"b", "a\"b"};
  EXPECT_EQ(GenericSelectors(one).json, "\"a\\\"b\"");

  const std::string_view three[] = {"x", "", "p > \x01"};
  const GenericSelectors generic(three);
  std::string joined;
  for (const auto& [selector, span] : generic.spans) {
    SCOPED_TRACE(selector);
    std::string quoted;
    append_json_quoted(quoted, selector);
    const std::string_view text =
        std::string_view(generic.json).substr(span.begin, span.end - span.begin);
    EXPECT_TRUE(text == quoted || text == quoted + ",") << text;
    joined += text;
  }
  EXPECT_EQ(joined, generic.json);
}

// A page's exceptions cut their selectors out of the generic JSON, wherever
// they stand in it (first, last, between others, all of them) and however
// many: the "hide" array is the one written selector by selector in the
// order for_each_hide visits them, and exceptions that are no generic
// selector change nothing.
TEST(CosmeticResultJson, ExceptionsCutTheirGenericSelectorsOut) {
  const std::string_view selectors[] = {"div.a", "", "[x=\"\\\"]", "p > \xC3\xA9", "#q"};
  const auto generic = std::make_shared<const GenericSelectors>(selectors);
  const auto written_each_time = [](const CosmeticPageResult& result) {
    std::string hide = "\"hide\":[";
    bool first = true;
    result.for_each_hide([&](std::string_view selector) {
      if (!first) hide.push_back(',');
      first = false;
      append_json_quoted(hide, selector);
    });
    return hide + "]";
  };
  constexpr size_t kCount = std::size(selectors);
  for (unsigned subset = 0; subset < (1u << kCount); ++subset) {
    for (const bool own : {false, true}) {
      CosmeticPageResult result;
      result.generic_hide = generic;
      result.exceptions.insert("not-generic");
      std::vector<std::string_view> kept;
      for (size_t i = 0; i < kCount; ++i) {
        if (subset & (1u << i)) {
          result.exceptions.emplace(selectors[i]);
        } else {
          kept.push_back(selectors[i]);
        }
      }
      if (own) result.hide.insert(".own");
      SCOPED_TRACE(testing::Message() << "subset " << subset << " own " << own);
      const std::string json = to_json(result);
      EXPECT_NE(json.find(written_each_time(result)), std::string::npos) << json;
      std::vector<std::string_view> hidden = result.hide_selectors();
      if (own) kept.push_back(".own");
      EXPECT_EQ(test_support::sorted(hidden), test_support::sorted(kept));
    }
  }
}

TEST(JsonStringArray, Escapes) {
  const std::vector<std::string> texts = {"a\"b", "c\\d", std::string("\0\x1f\x7f\b\t\n\f\r", 8),
                                          "\xE2\x82\xAC"};
  EXPECT_EQ(json_string_array(texts),
            "[\"a\\\"b\",\"c\\\\d\",\"\\u0000\\u001f\x7f\\b\\t\\n\\f\\r\",\"\xE2\x82\xAC\"]");
  EXPECT_EQ(json_string_array({}), "[]");
}

}  // namespace
}  // namespace veltrosia
