#include "network/key_lookup.h"

#include <algorithm>
#include <bit>

namespace veltrosia {

namespace {

// log2 of the presence filter's bits: about 16 bits per key, at least 64,
// so that one bit set per key leaves the filter at most 1/16 full.
uint32_t presence_log2_bits(size_t key_count) {
  uint32_t log2_bits = 6;
  while (log2_bits < 32 && (uint64_t{1} << log2_bits) < uint64_t{16} * key_count) ++log2_bits;
  return log2_bits;
}

// log2 of the bucket count: about two to four keys a bucket, so 4 bytes of
// index for every 2 to 4 keys.
uint32_t bucket_bits(size_t key_count) {
  return key_count < 4 ? 0 : std::min<uint32_t>(24, std::bit_width(key_count) - 2);
}

}  // namespace

size_t KeyPresenceFilter::words_for(size_t key_count) {
  return std::max<size_t>(1, (uint64_t{1} << presence_log2_bits(key_count)) / 64);
}

KeyPresenceFilter::KeyPresenceFilter(std::span<const TokenKey> keys, uint64_t* words)
    : words_(words), shift_(32 - presence_log2_bits(keys.size())) {
  for (TokenKey key : keys) {
    const uint32_t bit = (key * 0x9e3779b1u) >> shift_;
    words[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

bool KeyBucketIndex::can_index(std::span<const TokenKey> keys) {
  return keys.size() <= UINT32_MAX && std::is_sorted(keys.begin(), keys.end());
}

size_t KeyBucketIndex::starts_for(size_t key_count) {
  return (size_t{1} << bucket_bits(key_count)) + 1;
}

KeyBucketIndex::KeyBucketIndex(std::span<const TokenKey> keys, uint32_t* starts)
    : starts_(starts), key_count_(keys.size()), shift_(32 - bucket_bits(keys.size())) {
  const size_t buckets = size_t{1} << (32 - shift_);
  size_t position = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    starts[bucket] = static_cast<uint32_t>(position);
    while (position < keys.size() && (uint64_t{keys[position]} >> shift_) == bucket) {
      ++position;
    }
  }
  starts[buckets] = static_cast<uint32_t>(position);
}

KeyLookup::KeyLookup(std::span<const TokenKey> keys, bool indexed)
    : tables_(PageBlock::cleared(
          KeyPresenceFilter::words_for(keys.size()) * sizeof(uint64_t) +
          (indexed ? KeyBucketIndex::starts_for(keys.size()) * sizeof(uint32_t) : 0))),
      presence_(keys, tables_.words()) {
  if (indexed) {
    buckets_.emplace(keys, reinterpret_cast<uint32_t*>(tables_.words() +
                                                       KeyPresenceFilter::words_for(keys.size())));
  }
}

}  // namespace veltrosia
