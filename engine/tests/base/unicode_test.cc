#include "base/unicode.h"

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(WhiteSpace, ExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Not White_Space, though some libraries call them spaces.
  for (char32_t c : {0x1C, 0x1F, 0x180E, 0x200B, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(WhiteSpace, Trim) {
  const struct {
    const char* text;
    const char* trimmed;
  } kCases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\u3000\u00a0rule\u2028\u0085", "rule"},
      {"\u200brule\u200b", "\u200brule\u200b"},  // zero width space is not White_Space
      {"\xe2\x80", "\xe2\x80"},                  // a cut character is kept as it is
      {"x\xa0", "x\xa0"},                        // a lone continuation byte is not U+00A0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
  EXPECT_TRUE(contains_white_space("a\u2003b"));
  EXPECT_FALSE(contains_white_space("a\u200bb"));
}

TEST(Utf8, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } kCases[] = {
      {"", true},
      {"m\xc3\xbcnchen", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\x80", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Idna, ToAscii) {
  const struct {
    const char* name;
    std::optional<std::string> ascii;
  } kCases[] = {
      {"example.com", "example.com"},
      {"Example.COM", "example.com"},
      {"m\xc3\xbcnchen.de", "xn--mnchen-3ya.de"},
      {"M\xc3\x9cNCHEN.de", "xn--mnchen-3ya.de"},
      {"", ""},
      {"a..b", "a..b"},        // empty labels pass
      {"-a-.com", "-a-.com"},  // no hyphen check
      {"ab--c.com", "ab--c.com"},
      {"a_b.com", "a_b.com"},  // no STD3 rules
      {"\xf0\x9f\x98\x80.com", "xn--e28h.com"},
      {"xn--invalid-.com", std::nullopt},
      {"a\xe2\x80\x8d.com", std::nullopt},  // ZWJ outside its context
      {"\xd7\x90"
       "1.com",
       "xn--1-zhc.com"},  // right-to-left label ending in a digit
      {"\xd7\x90"
       "a.com",
       std::nullopt},  // bidi rule: left-to-right letter in that label
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idna_to_ascii(c.name), c.ascii);
  }
}

TEST(Idna, ConvertsNonAsciiNamesOfUpTo1024Bytes) {
  // "\xc3\xbc." (u-umlaut and a dot) is three bytes; "a." pads to the length.
  auto name_of = [](size_t umlauts, size_t bytes) {
    std::string name;
    for (size_t i = 0; i < umlauts; ++i) name += "\xc3\xbc.";
    while (name.size() + 3 < bytes) name += "a.";
    name.resize(bytes - 3, 'a');
    return name + "com";
  };
  EXPECT_EQ(name_of(1, 1024).size(), 1024u);
  EXPECT_TRUE(idna_to_ascii(name_of(1, 1024)));
  EXPECT_FALSE(idna_to_ascii(name_of(1, 1025)));
  // Quadratic in ICU without the bound; refused at once with it.
  EXPECT_FALSE(idna_to_ascii(name_of(400000, 1200003)));
  // ASCII names have no such bound.
  EXPECT_EQ(idna_to_ascii(name_of(0, 100000)), name_of(0, 100000));
  EXPECT_EQ(idna_to_ascii("A" + name_of(0, 100000)), "a" + name_of(0, 100000));
}

}  // namespace
}  // namespace veltrosia
