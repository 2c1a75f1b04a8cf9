#include "network/key_lookup.h"

#include <algorithm>
#include <bit>

namespace veltrosia {

KeyPresenceFilter::KeyPresenceFilter(std::span<const TokenKey> keys) {
  // About 16 bits per key, at least 64: one bit set per key leaves the
  // filter at most 1/16 full.
  uint32_t log2_bits = 6;
  while (log2_bits < 32 && (uint64_t{1} << log2_bits) < uint64_t{16} * keys.size()) ++log2_bits;
  shift_ = 32 - log2_bits;
  words_.assign(std::max<size_t>(1, (uint64_t{1} << log2_bits) / 64), 0);
  for (TokenKey key : keys) {
    const uint32_t bit = (key * 0x9e3779b1u) >> shift_;
    words_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

std::optional<KeyBucketIndex> KeyBucketIndex::of(std::span<const TokenKey> keys) {
  if (!std::is_sorted(keys.begin(), keys.end())) return std::nullopt;
  if (keys.size() > UINT32_MAX) return std::nullopt;
  // About two to four keys a bucket: 4 bytes of index for every 2 to 4 keys.
  const uint32_t bits =
      keys.size() < 4 ? 0 : std::min<uint32_t>(24, std::bit_width(keys.size()) - 2);
  KeyBucketIndex index;
  index.shift_ = 32 - bits;
  const size_t buckets = size_t{1} << bits;
  index.starts_.resize(buckets + 1);
  size_t position = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    index.starts_[bucket] = static_cast<uint32_t>(position);
    while (position < keys.size() && (uint64_t{keys[position]} >> index.shift_) == bucket) {
      ++position;
    }
  }
  index.starts_[buckets] = static_cast<uint32_t>(position);
  return index;
}

}  // namespace veltrosia
