#include "base/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(Base64, RoundTrips) {
  const struct {
    std::string bytes;
    std::string text;
  } kCases[] = {
      {"", ""},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"abc", "YWJj"},
      {"foobar", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE="},
      {std::string("\0", 1), "AA=="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
      {"(function() {})()", "KGZ1bmN0aW9uKCkge30pKCk="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_encoded_size(c.bytes.size()), c.text.size());
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    bytes.push_back(static_cast<char>(i * 7 + 3));
  }
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "data:text/plain;base64,";
  append_base64(out, "abc");
  EXPECT_EQ(out, "data:text/plain;base64,YWJj");
}

TEST(Base64, RefusesNonCanonicalText) {
  const char* kRefused[] = {
      "QQ",        // no padding
      "QQ=",       // short padding
      "QUJ",       // length not a multiple of four
      "QR==",      // non-zero trailing bits after one byte
      "QUN=",      // non-zero trailing bits after two bytes
      "Q===",      // padding after one symbol
      "====",      // padding only
      "QQ==QUJD",  // padding before the end
      "Q=Q=",      // padding inside the last group
      "QUI=QUJD",  // a padded group before the end
      "QUJD\n",    // line break
      "QU JD",     // white space
      " QUJD",     // leading space
      "QUJD\r\n",  // CRLF
      "-_8=",      // URL-safe symbols
      "QUJ*",      // outside the alphabet
      "QUJ\xc3",   // non-ASCII byte
      "QUJD====",  // a whole group of padding
  };
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), std::nullopt);
  }
  EXPECT_EQ(base64_decode(std::string("QQ=\0", 4)), std::nullopt);
}

}  // namespace
}  // namespace veltrosia
