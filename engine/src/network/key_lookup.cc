#include "network/key_lookup.h"

#include <algorithm>
#include <bit>

namespace veltrosia {

namespace {

// log2 of the presence filter's words: about 8 to 16 bits a key, at least
// two words, at most 2^26 (2^32 bits).
uint32_t presence_log2_words(size_t key_count) {
  uint32_t log2_words = 1;
  while (log2_words < 26 && (uint64_t{64} << log2_words) < uint64_t{8} * key_count) ++log2_words;
  return log2_words;
}

// log2 of the bucket count: about two to four keys a bucket, so 4 bytes of
// index for every 2 to 4 keys.
uint32_t bucket_bits(size_t key_count) {
  return key_count < 4 ? 0 : std::min<uint32_t>(24, std::bit_width(key_count) - 2);
}

}  // namespace

size_t KeyPresenceFilter::words_for(size_t key_count) {
  return size_t{1} << presence_log2_words(key_count);
}

KeyPresenceFilter::KeyPresenceFilter(std::span<const TokenKey> keys, uint64_t* words)
    : words_(words), shift_(64 - presence_log2_words(keys.size())) {
  for (TokenKey key : keys) {
    const uint64_t hash = hash_of(key);
    words[hash >> shift_] |= mask_of(hash);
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
  // Two passes without a branch on the keys (a scan that stops at each
  // bucket's end mispredicts once a bucket): the end of each bucket that
  // holds keys, written by its last key, then a running maximum carries it
  // over the empty buckets after it. starts[0] stays 0.
  for (size_t position = 0; position < keys.size(); ++position) {
    starts[(uint64_t{keys[position]} >> shift_) + 1] = static_cast<uint32_t>(position + 1);
  }
  const size_t buckets = size_t{1} << (32 - shift_);
  for (size_t bucket = 1; bucket <= buckets; ++bucket) {
    starts[bucket] = std::max(starts[bucket], starts[bucket - 1]);
  }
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
