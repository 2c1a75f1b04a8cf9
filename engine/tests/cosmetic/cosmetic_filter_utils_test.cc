#include "cosmetic/cosmetic_filter_utils.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/internal_error.h"

namespace veltrosia {
namespace {

TEST(LeadingClassOrId, Keys) {
  using namespace std::string_literals;
  struct Case {
    std::string selector;
    std::optional<std::string> key;
  };
  const Case kCases[] = {
      {".ad-banner > div", ".ad-banner"},
      {"#top", "#top"},
      {"#main .ad", "#main"},
      {".", std::nullopt},
      {". x", std::nullopt},
      {".:hover", std::nullopt},
      {"div.ad", std::nullopt},
      {"", std::nullopt},
      {".-", ".-"},
      {".a\\:b", ".a:b"},
      {".\\31 23", ".123"},
      {".\\31x", ".31x"},
      {".\\000000041 x", ".Ax"},
      {".\\D800 a", std::nullopt},
      {".\\110000 a", std::nullopt},
      {".\\100000000 a", std::nullopt},
      {".\\10FFFF a",
       ".\xF4\x8F\xBF\xBF"
       "a"},
      {".\\0 a", ".\0a"s},
      {".foo\\", ".foo"},
      {"#\\\n", std::nullopt},     // an escaped line feed is no escape
      {".a\\\nb", ".a"},           // the escaped name stops before it
      {".a\\31 \\32 b", ".a12b"},  // consecutive escapes
      {".\\e9 t\xC3\xA9", ".\xC3\xA9t\xC3\xA9"},
      {".\\\xC3\xA9x", ".\xC3\xA9x"},  // a backslash escapes a whole character
      // Unicode word characters: letters, marks, digits, connector punctuation.
      {".\xC3\xA9l\xC3\xA8ve", ".\xC3\xA9l\xC3\xA8ve"},
      {".a\xCC\x81"
       "b",
       ".a\xCC\x81"
       "b"},                         // U+0301 combining acute
      {".\xD9\xA3x", ".\xD9\xA3x"},  // U+0663 Arabic-Indic three
      {".a\xE2\x80\xBF"
       "b",
       ".a\xE2\x80\xBF"
       "b"},  // U+203F undertie (Pc)
      {".a\xE2\x80\x8D"
       "b",
       ".a\xE2\x80\x8D"
       "b"},  // U+200D joiner
      {".a\xE2\x85\xA0"
       "b",
       ".a\xE2\x85\xA0"
       "b"},  // U+2160 Roman one (Alphabetic)
      {".a\xC2\xB2"
       "b",
       ".a"},  // U+00B2 superscript two (No)
      {".a\xE2\x82\xAC"
       "b",
       ".a"},  // U+20AC euro sign
      {".\xFF"
       "a",
       std::nullopt},  // a malformed byte is no word character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(leading_class_or_id(c.selector), c.key);
  }
}

TEST(SplitScriptPermission, Values) {
  struct Case {
    std::string_view value;
    std::string_view call;
    uint8_t bits;
  };
  const Case kCases[] = {
      {"foo, bar00", "foo, bar", 0},
      {"foo1f", "foo", 0x1F},
      {"fooa0", "foo", 0xA0},
      {"00", "", 0},
      {"ff", "", 0xFF},
      {"foo1F", "", 0},
      {"x", "", 0},
      {"", "", 0},
      {"\xC3\xA9"
       "0",
       "", 0},
      {"x\xC3\xA9", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const ScriptPermission split = split_script_permission(c.value);
    EXPECT_EQ(split.call, c.call);
    EXPECT_EQ(split.permission.bits, c.bits);
  }
  EXPECT_THROW(split_script_permission("\xC3\xA9"), InternalError);
}

}  // namespace
}  // namespace veltrosia
