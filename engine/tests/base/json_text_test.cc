/*
 * Checks that JSON string escaping touches only quotes, backslashes and control characters. It
 * checks that the append form writes the same escaped body after existing text, and that a given
 * clean-prefix index is honoured.
 */
#include "base/json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(JsonText, EscapesOnlyQuoteBackslashAndControls) {
  const struct {
    std::string text;
    std::string quoted;
  } kCases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"\x7f/", "\"\x7f/\""},                                    // DEL and slash stay
      {"\u00e9\u2028\U0001F600", "\"\u00e9\u2028\U0001F600\""},  // UTF-8 stays
      {"$1 {{2}}", "\"$1 {{2}}\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(json_quoted(c.text), c.quoted);
    std::string appended = "x";
    append_json_escaped(appended, c.text);
    // The append form adds no surrounding quotes, so it is compared with the quoted text minus its
    // first and last character.
    EXPECT_EQ(appended, "x" + c.quoted.substr(1, c.quoted.size() - 2));
  }
}

TEST(JsonText, FirstEscapeIndex) {
  // With nothing to escape, the result is the text length.
  EXPECT_EQ(first_json_escape("abc"), 3u);
  EXPECT_EQ(first_json_escape("ab\"c"), 2u);
  EXPECT_EQ(first_json_escape("\n"), 0u);
  // A known clean prefix is copied unchanged; an index past the end is clamped.
  std::string out;
  // The first two bytes are copied as a clean prefix; only the newline after them is escaped.
  append_json_escaped(out, "ab\n", 2);
  EXPECT_EQ(out, "ab\\n");
  out.clear();
  append_json_escaped(out, "ab", 10);
  EXPECT_EQ(out, "ab");
}

}  // namespace
}  // namespace veltrosia
