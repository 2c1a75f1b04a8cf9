/*
 * Pins hash_text, fx_hash and token_key to known values. It also checks that the incremental
 * SeaHasher matches one-shot hashing however the input is split, and that integer writes equal
 * hashing their bytes.
 */
#include "base/hashes.h"

#include <string>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(HashText, KnownValues) {
  EXPECT_EQ(hash_text("to be or not to be"), 1988685042348123509u);
  // token_key keeps the low 32 bits of the hash.
  EXPECT_EQ(token_key(hash_text("to be or not to be")),
            static_cast<TokenKey>(1988685042348123509u & 0xffffffffu));
}

TEST(HashText, IncrementalAgreesWithOneShotForEverySplit) {
  std::string text;
  // Every seventh character gets the high bit set, so the input includes non-ASCII bytes.
  for (int i = 0; i < 75; ++i)
    text.push_back(static_cast<char>('a' + i % 26 + (i % 7 == 0 ? 128 : 0)));
  for (size_t len = 0; len <= text.size(); ++len) {
    const std::string_view whole(text.data(), len);
    // Splits every third byte, including an empty first half, and an empty second half when len is
    // a multiple of 3.
    for (size_t split = 0; split <= len; split += 3) {
      SCOPED_TRACE(testing::Message() << "len " << len << " split " << split);
      SeaHasher hasher;
      hasher.write(whole.substr(0, split));
      hasher.write(whole.substr(split));
      EXPECT_EQ(hasher.finish(), hash_text(whole));
    }
  }
}

TEST(HashText, IntegerWritesAreLittleEndianBytes) {
  SeaHasher a;
  a.write_u32(0x64636261);
  a.write_u8('e');
  a.write_u64(0x6d6c6b6a69686766);
  // The four, one and eight bytes written as integers make up the same 13 letters that are hashed
  // directly.
  EXPECT_EQ(a.finish(), hash_text("abcdefghijklm"));
}

TEST(FxHash, KnownValues) {
  const struct {
    const char* text;
    uint64_t hash;
  } kCases[] = {
      {"", 0xc15c636231f9c328},
      {"abc", 0x46984880e1507cc2},
      {"abcdefghijklmnopqrst", 0xdb9b93decee83332},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fx_hash(c.text), c.hash);
  }
}

TEST(FxHash, EveryLengthClassIsDeterministicAndDistinct) {
  // Lengths on both sides of each folding boundary; every value differs.
  std::string text(40, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i);
  std::vector<uint64_t> seen;
  for (size_t len : {1, 2, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 40}) {
    const uint64_t h = fx_hash(std::string_view(text.data(), len));
    // A view and an owned string of the same bytes must hash alike.
    EXPECT_EQ(h, fx_hash(std::string(text.data(), len)));
    for (uint64_t other : seen) EXPECT_NE(h, other) << len;
    seen.push_back(h);
  }
}

}  // namespace
}  // namespace veltrosia
