// The JSON texts of the cosmetic answers.
#include "cosmetic/cosmetic_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
// nothing at all for no selectors (the shared part of "hide":[]).
TEST(JsonStringList, WritesNoBrackets) {
  EXPECT_EQ(json_string_list({}), "");
  EXPECT_EQ(json_string_list({"a\"b"}), "\"a\\\"b\"");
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
