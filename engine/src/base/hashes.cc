/*
 * Implements the two stored hashes. The SeaHash forms keep four 64-bit lanes started from kSeeds,
 * absorb each little-endian 8-byte word into the lanes in turn through diffuse, zero-extend a last
 * partial word, and fold the lanes with the byte count. hash_text takes shortcuts for up to 16
 * bytes that give the same value as its loops. SeaHasher holds up to seven pending bytes in tail_,
 * so words reach the same lanes however the input is split. fx_hash is separate: two state words
 * mixed by folded 128-bit products.
 */
#include "base/hashes.h"

#include <bit>
#include <cstring>

namespace veltrosia {
namespace {

// The starting lane values, shared by hash_text and SeaHasher, so that both give one value for the
// same bytes.
constexpr uint64_t kSeeds[4] = {0x16f11fe89b0d677c, 0xb480a793d8e6c86c, 0x6fe2e5aaf078ebc9,
                                0x14f994a4c5259381};

// Multiplies, xors in a right shift whose amount is the top four bits (0..15), and multiplies
// again; every lane update and final fold goes through it.
inline uint64_t diffuse(uint64_t x) {
  x *= 0x6eed0e9da4d94a4f;
  const uint64_t a = x >> 32;
  const uint64_t b = x >> 60;
  x ^= a >> b;
  x *= 0x6eed0e9da4d94a4f;
  return x;
}

// Byte-swaps on big-endian hosts, so a word read from memory has its first byte lowest on every
// platform.
inline uint64_t from_le(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

inline uint64_t read_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return from_le(v);
}

inline uint64_t read_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Little-endian value of 0..8 bytes.
inline uint64_t read_partial(const unsigned char* p, size_t n) {
  if (n == 8) return read_le64(p);
  if (n >= 4) {
    // Two overlapping 32-bit reads cover 4..7 bytes.
    const uint64_t low = read_le32(p);
    // For n = 5, low holds bytes 0..3 and high holds bytes 1..4 shifted up 8 bits, so the
    // overlapping bytes OR onto equal bits and byte 4 lands at bits 32..39.
    const uint64_t high = read_le32(p + n - 4);
    return low | (high << (8 * (n - 4)));
  }
  uint64_t v = 0;
  // Walks from the last byte down, so p[0] ends in the lowest byte; n = 0 gives 0.
  for (size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

inline uint64_t rotl(uint64_t x, unsigned r) { return (x << r) | (x >> (64 - r)); }

// Folds the high half of the full 128-bit product onto its low half.
inline uint64_t fx_mix(uint64_t x, uint64_t y) {
  const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace

Hash hash_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Texts of one or two words (most tokens) fill only the first lanes; the
  // others keep their seeds. The same value as the loops below.
  if (n - 1 < 8) {
    return diffuse(diffuse(kSeeds[0] ^ read_partial(p, n)) ^ kSeeds[1] ^ kSeeds[2] ^ kSeeds[3] ^
                   static_cast<uint64_t>(n));
  }
  if (n - 1 < 16) {
    return diffuse(diffuse(kSeeds[0] ^ read_le64(p)) ^
                   diffuse(kSeeds[1] ^ read_partial(p + 8, n - 8)) ^ kSeeds[2] ^ kSeeds[3] ^
                   static_cast<uint64_t>(n));
  }
  // Empty text also arrives here, because n - 1 wraps to the largest value; with no words the
  // result is the diffused xor of the seeds.
  uint64_t s[4] = {kSeeds[0], kSeeds[1], kSeeds[2], kSeeds[3]};
  size_t i = 0;
  // Each 32-byte block gives one word to each lane, so the tail loop below starts at lane 0, as
  // SeaHasher's lane_ does after whole blocks.
  for (; i + 32 <= n; i += 32) {
    s[0] = diffuse(s[0] ^ read_le64(p + i));
    s[1] = diffuse(s[1] ^ read_le64(p + i + 8));
    s[2] = diffuse(s[2] ^ read_le64(p + i + 16));
    s[3] = diffuse(s[3] ^ read_le64(p + i + 24));
  }
  // The remaining 0..31 bytes fill the lanes in order; a last partial word
  // is zero-extended.
  for (unsigned lane = 0; i < n; ++lane) {
    const size_t take = n - i < 8 ? n - i : 8;
    s[lane] = diffuse(s[lane] ^ read_partial(p + i, take));
    i += take;
  }
  // Folding in the length separates texts that differ only by trailing zero bytes, which
  // zero-extension alone would not.
  return diffuse(s[0] ^ s[1] ^ s[2] ^ s[3] ^ static_cast<uint64_t>(n));
}

SeaHasher::SeaHasher() : state_{kSeeds[0], kSeeds[1], kSeeds[2], kSeeds[3]} {}

void SeaHasher::push_word(uint64_t word) {
  state_[lane_] = diffuse(state_[lane_] ^ word);
  // Cycles 0, 1, 2, 3, so words land on the same lanes as in hash_text.
  lane_ = (lane_ + 1) & 3;
}

void SeaHasher::write(std::string_view bytes) {
  for (unsigned char c : bytes) {
    // Bytes gather little-endian and reach a lane only as a whole 8-byte word, which is what makes
    // every split of the input give one value.
    tail_ |= uint64_t{c} << (8 * tail_len_);
    if (++tail_len_ == 8) {
      push_word(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  written_ += bytes.size();
}

void SeaHasher::write_u64(uint64_t value) {
  char bytes[8];
  // Little-endian on every host, matching read_le64 in the one-shot path.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 8));
}

void SeaHasher::write_u32(uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 4));
}

void SeaHasher::write_u8(uint8_t value) {
  const char byte = static_cast<char>(value);
  write(std::string_view(&byte, 1));
}

Hash SeaHasher::finish() const {
  // Works on a copy, so more bytes can be written after finish and finish called again.
  uint64_t s[4] = {state_[0], state_[1], state_[2], state_[3]};
  if (tail_len_ > 0) s[lane_] = diffuse(s[lane_] ^ tail_);
  return diffuse(s[0] ^ s[1] ^ s[2] ^ s[3] ^ written_);
}

uint64_t fx_hash(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  uint64_t s0 = 0x243f6a8885a308d3;
  uint64_t s1 = 0x13198a2e03707344;
  if (len == 0) {
  } else if (len <= 3) {
    s0 ^= b[0];
    // For len 3 this is b[2] << 8 | b[1]; for len 1 both bytes are b[0].
    s1 ^= (uint64_t{b[len - 1]} << 8) | b[len / 2];
  } else if (len <= 7) {
    s0 ^= read_le32(b);
    s1 ^= read_le32(b + len - 4);
  } else if (len <= 16) {
    s0 ^= read_le64(b);
    s1 ^= read_le64(b + len - 8);
  } else {
    // Consumes 16 bytes a round while more than 16 remain; the reads below always take the last
    // 16, overlapping mixed bytes when len is not a multiple of 16, e.g. len 20 mixes bytes 0..15,
    // then reads 4..11 and 12..19.
    for (size_t off = 0; off < len - 16; off += 16) {
      const uint64_t x = read_le64(b + off);
      const uint64_t y = read_le64(b + off + 8);
      const uint64_t t = fx_mix(s0 ^ x, 0xa4093822299f31d0 ^ y);
      s0 = s1;
      s1 = t;
    }
    s0 ^= read_le64(b + len - 16);
    s1 ^= read_le64(b + len - 8);
  }
  const uint64_t m = fx_mix(s0, s1) ^ static_cast<uint64_t>(len);
  const uint64_t h = m * 0x1427bb2d3769b199 + 0x44456f4434471b3b;
  return rotl(h, 26);
}

}  // namespace veltrosia
