/*
 * Pins how scriptlet argument text splits on commas, with trimming, quoting and backslash escapes.
 * It checks that the separator search reports escaped separators it skipped and how permission
 * masks allow resources. The tables fix exact outputs.
 */
#include "base/scriptlet_arguments.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"

namespace veltrosia {
namespace {

using Arguments = std::optional<std::vector<std::string>>;

// Unicode spaces such as U+3000, U+00A0 and U+2003 are trimmed like ASCII white space. A lone
// trailing comma adds no argument, but a comma followed by white space adds an empty one.
TEST(SplitScriptletArguments, Cases) {
  const struct {
    std::string text;
    // nullopt means the text is refused, for example an unclosed quote or other text after a
    // closing quote.
    Arguments expected;
  } kCases[] = {
      {"", std::vector<std::string>{}},
      {"   ", std::vector<std::string>{}},
      {"\u3000\t", std::vector<std::string>{}},
      {"a,b", std::vector<std::string>{"a", "b"}},
      {" a , b ", std::vector<std::string>{"a", "b"}},
      {"a\u00a0,\u2003b\u3000", std::vector<std::string>{"a", "b"}},
      {"a,", std::vector<std::string>{"a"}},
      {"a, ", std::vector<std::string>{"a", ""}},
      {"a,,b", std::vector<std::string>{"a", "", "b"}},
      {",a", std::vector<std::string>{"", "a"}},
      {"'a,b', c", std::vector<std::string>{"a,b", "c"}},
      {"\"a\",'b',`c`", std::vector<std::string>{"a", "b", "c"}},
      {"\" a \" , b", std::vector<std::string>{" a ", "b"}},  // quoted text kept exactly
      {"a'b,c\"d", std::vector<std::string>{"a'b", "c\"d"}},
      {"\"a", std::nullopt},
      {"\"a\" x", std::nullopt},
      {"\"a\" ", std::nullopt},
      {"\"a\"x", std::nullopt},
      {"\"a\" ,b", std::vector<std::string>{"a", "b"}},
      {"\"a\",", std::vector<std::string>{"a"}},
      {"\"a\"", std::vector<std::string>{"a"}},
      {"a\\,b", std::vector<std::string>{"a,b"}},
      {"a\\\\,b", std::vector<std::string>{"a\\\\", "b"}},
      {"a\\\\\\,b", std::vector<std::string>{"a\\\\,b"}},
      {"\"a\\\"b\"", std::vector<std::string>{"a\\\"b"}},
      {"'a\\,b'", std::vector<std::string>{"a\\,b"}},
      {"'x\\'y\\,z'", std::vector<std::string>{"x\\'y,z"}},
      {"x\\,y\\", std::vector<std::string>{"x,y"}},
      {"x\\", std::vector<std::string>{"x\\"}},
      {"\"\\\"", std::nullopt},
      {"set-constant, foo, 1", std::vector<std::string>{"set-constant", "foo", "1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_scriptlet_arguments(c.text), c.expected);
    // scriptlet_arguments_split must report success exactly when the full split returns a value.
    EXPECT_EQ(scriptlet_arguments_split(c.text), c.expected.has_value());
  }
}

TEST(FindUnescapedSeparator, Cases) {
  const struct {
    std::string text;
    char separator;
    std::optional<std::size_t> position;
    // passed_escaped is true when the search stepped over a separator escaped by an odd run of
    // backslashes; an even run, as in "a\\\\,b", escapes nothing.
    bool passed_escaped;
  } kCases[] = {
      {"", ',', std::nullopt, false}, {"abc", ',', std::nullopt, false},
      {",", ',', 0, false},           {"a\\,b,c", ',', 4, true},
      {"a\\\\,b", ',', 3, false},     {"\\\\\\,", ',', std::nullopt, true},
      {"x\\'y'", '\'', 4, true},      {"`", '`', 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    SeparatorSearch found = find_unescaped_separator(c.text, c.separator);
    EXPECT_EQ(found.position, c.position);
    EXPECT_EQ(found.passed_escaped, c.passed_escaped);
  }
  // Searching for the backslash itself, the escape character, throws InternalError.
  EXPECT_THROW(find_unescaped_separator("a", '\\'), InternalError);
}

TEST(PermissionBits, ResourceServesOnlyMasksHoldingAllItsBits) {
  // A resource with no bits is allowed by every mask, including the empty one.
  EXPECT_TRUE(PermissionBits{0}.is_allowed_by(PermissionBits{0}));
  EXPECT_TRUE(PermissionBits{0}.is_allowed_by(PermissionBits{0xff}));
  EXPECT_TRUE(PermissionBits{0x05}.is_allowed_by(PermissionBits{0x07}));
  // 0x05 needs bit 0x01, which mask 0x04 lacks, so it is refused.
  EXPECT_FALSE(PermissionBits{0x05}.is_allowed_by(PermissionBits{0x04}));
  EXPECT_FALSE(PermissionBits{1}.is_allowed_by(PermissionBits{0}));
  EXPECT_EQ(PermissionBits{1} | PermissionBits{2}, PermissionBits{3});
}

}  // namespace
}  // namespace veltrosia
