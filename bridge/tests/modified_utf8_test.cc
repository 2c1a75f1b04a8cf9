// The codec between engine UTF-8 and Java's modified UTF-8 and UTF-16: a
// program of its own, built without jni.h and run without a JVM.
#include "modified_utf8.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace veltrosia {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ModifiedUtf8, TextFromJavaBytes) {
  const struct {
    std::string bytes;  // as GetStringUTFChars gives them, without the final 00
    std::string text;
  } kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {"m\xC3\xBC"
       "nchen \xE2\x82\xAC",
       "m\xC3\xBC"
       "nchen \xE2\x82\xAC"},
      // Valid UTF-8 is taken as it is, a four-byte character included.
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // Modified UTF-8: U+0000 and surrogate pairs.
      {"a\xC0\x80"
       "b",
       "a\0b"s},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\x80\xC3\xBC\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80",
       "\0\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"s},
      // Anything else is decoded lossily from the start, one U+FFFD per
      // maximal invalid subsequence.
      {"\xED\xA0\xBDx", kFffd + kFffd + kFffd + "x"},                        // lone high surrogate
      {"\xED\xB8\x80", kFffd + kFffd + kFffd},                               // lone low surrogate
      {"\xED\xA0\xBD\xE2\x82\xAC", kFffd + kFffd + kFffd + "\xE2\x82\xAC"},  // high, then no low
      {"\xED\xA0\xBD\xED\xA0\xBD", kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"\xC0\x80\xF0\x9F\x98\x80",
       kFffd + kFffd + "\xF0\x9F\x98\x80"},  // C0 80 and a four-byte form
      {"\xC0\x81", kFffd + kFffd},
      {"\xE2\x82", kFffd},  // a truncated character is one subsequence
      {"\xC0\x80\xE2\x82", kFffd + kFffd + kFffd},
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},  // overlong
      {"\xF0\x80\x80", kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF4\x8F\xBF", kFffd},
      {"a\xFF"
       "b\x80",
       "a" + kFffd + "b" + kFffd},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(text_from_java_utf8(c.bytes), c.text);
  }
}

TEST(ModifiedUtf8, EncodeForJava) {
  const struct {
    std::string text;
    std::string modified;
    bool as_is;
  } kCases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"m\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD", "m\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD", true},
      {"a\0b"s,
       "a\xC0\x80"
       "b",
       false},
      {"\0"s, "\xC0\x80", false},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80", false},
      {"\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF", false},
      // Bytes that are not UTF-8 leave as U+FFFD, never as they are.
      {"a\xFF", "a" + kFffd, false},
      {"\xE2\x82", kFffd, false},
      {"\xED\xA0\xBD", kFffd + kFffd + kFffd, false},  // a surrogate is not UTF-8
      {"\xC0\x80", kFffd + kFffd, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(encode_modified_utf8(c.text), c.modified);
    EXPECT_EQ(is_modified_utf8_as_is(c.text), c.as_is);
  }
}

TEST(ModifiedUtf8, OneByteOfNoteAnywhereInALongText) {
  // The ASCII fast path reads eight bytes at a time: the byte that ends it
  // may stand at any place of a word, or in the tail after the last one.
  const struct {
    std::string insert;
    bool as_is;
    std::string from_java;  // what text_from_java_utf8 makes of the insert
  } kCases[] = {
      {"\xC3\xBC", true, "\xC3\xBC"},
      {"\0"s, false, "\0"s},
      {"\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80"},
      {"\xC0\x80", false, "\0"s},
      {"\xFF", false, kFffd},
  };
  for (const auto& c : kCases) {
    for (size_t at = 0; at <= 20; ++at) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.insert) << " at " << at);
      const std::string before(at, 'a'), after(20 - at, 'b');
      EXPECT_EQ(is_modified_utf8_as_is(before + c.insert + after), c.as_is);
      EXPECT_EQ(text_from_java_utf8(before + c.insert + after), before + c.from_java + after);
    }
  }
}

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(ModifiedUtf8, EveryCharacterGoesToJavaAndBack) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = "a" + utf8_of(c);
    const std::string modified = encode_modified_utf8(text);
    const bool as_is = c != 0 && c <= 0xFFFF;
    const std::u16string utf16 =
        c <= 0xFFFF ? std::u16string{u'a', static_cast<char16_t>(c)}
                    : std::u16string{u'a', static_cast<char16_t>(0xD7C0 + (c >> 10)),
                                     static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
    char16_t units[5];
    const size_t written = write_utf16(text, units);
    if (is_modified_utf8_as_is(text) != as_is || (as_is && modified != text) ||
        text_from_java_utf8(modified) != text || std::u16string(units, written) != utf16) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      return;
    }
  }
}

// Every conversion over arbitrary bytes held in a buffer of exactly their
// size (so the sanitizer build sees any read past them): the text from Java
// is valid UTF-8 and equals the lossy decoding of the bytes that are not
// modified UTF-8; the encoding for Java decodes back to the lossy text.
void check_any_bytes(std::string_view bytes) {
  const std::string lossy = decode_utf8_lossy(bytes);
  ASSERT_TRUE(is_valid_utf8(lossy));
  const std::string from_java = text_from_java_utf8(bytes);
  ASSERT_TRUE(is_valid_utf8(from_java));
  if (!decode_modified_utf8(bytes)) {
    ASSERT_EQ(from_java, lossy);
  }
  const std::string modified = encode_modified_utf8(bytes);
  ASSERT_EQ(modified.find('\0'), std::string::npos);
  ASSERT_EQ(decode_modified_utf8(modified), lossy);
  ASSERT_EQ(text_from_java_utf8(modified), lossy);
  // The UTF-16 form, written into room for exactly bytes.size() units, is
  // that of the lossy text: the String NewStringUTF makes of `modified`.
  const auto units = std::make_unique<char16_t[]>(bytes.size());
  const auto lossy_units = std::make_unique<char16_t[]>(lossy.size());
  ASSERT_EQ(std::u16string_view(units.get(), write_utf16(bytes, units.get())),
            std::u16string_view(lossy_units.get(), write_utf16(lossy, lossy_units.get())));
}

TEST(ModifiedUtf8, AnyBytesStayInBounds) {
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const auto buffer = std::make_unique<char[]>(2);
      buffer[0] = static_cast<char>(first);
      buffer[1] = static_cast<char>(second);
      SCOPED_TRACE(testing::Message() << std::hex << first << " " << second);
      check_any_bytes(std::string_view(buffer.get(), 1));
      check_any_bytes(std::string_view(buffer.get(), 2));
    }
  }
  // Longer strings made mostly of the bytes that start or continue
  // multi-byte sequences.
  const unsigned char kAlphabet[] = {0x00, 0x41, 0x80, 0x8F, 0x90, 0xA0, 0xAF, 0xB0, 0xBF,
                                     0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xFF};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 1);
  std::uniform_int_distribution<size_t> length_of(3, 14);
  for (int round = 0; round < 100000; ++round) {
    const size_t length = length_of(random);
    const auto buffer = std::make_unique<char[]>(length);
    for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(kAlphabet[pick(random)]);
    const std::string_view bytes(buffer.get(), length);
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    check_any_bytes(bytes);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace veltrosia
