// Fast lookups in the sorted 32-bit key vectors of a network rule list's two
// indexes, built once when a Blocker is made and kept beside the image.
//
// The keys are token keys: bits of a hash, so they spread evenly over the
// 32-bit range. A `KeyLookup` answers "first position of this key" with one
// read of a presence bit, one read of a bucket start and a short scan, where
// the binary search of the image format reads about log2(n) scattered keys.
// On ascending keys it finds exactly the position that binary search finds;
// keys that do not ascend (a foreign image) get no lookup, and their searches
// keep the binary search.
//
// Immutable once built; any number of threads may read it. Moving a
// `KeyLookup` keeps its tables in place.
#ifndef VELTROSIA_NETWORK_KEY_LOOKUP_H_
#define VELTROSIA_NETWORK_KEY_LOOKUP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/hashes.h"
#include "image/containers/sorted_map.h"
#include "image/page_block.h"

namespace veltrosia {

// A set of 32-bit keys answered approximately: `may_contain` is true for
// every key of the set and for a small fraction (1 in 50 to 1 in 20) of
// others. Each key sets two bits of one 64-bit word, so a test reads one
// word, at about 8 to 16 bits a key (one bit a key would need twice the
// words for as few false answers).
// Reads words it does not own (the block of its `KeyLookup`).
class KeyPresenceFilter {
 public:
  // The words a filter of `key_count` keys reads: a power of two, at least
  // two.
  static size_t words_for(size_t key_count);

  // Sets the bits of `keys` in `words`, words_for(keys.size()) zeroed words
  // that must outlive the filter.
  KeyPresenceFilter(std::span<const TokenKey> keys, uint64_t* words);

  bool may_contain(TokenKey key) const {
    const uint64_t hash = hash_of(key);
    const uint64_t mask = mask_of(hash);
    return (words_[hash >> shift_] & mask) == mask;
  }

 private:
  // The word is the hash's top bits (at most 26), the two bits its bits 20
  // to 25 and 26 to 31: apart, as a filter has at most 2^26 words.
  static uint64_t hash_of(TokenKey key) { return uint64_t{key} * 0x9e3779b97f4a7c15u; }
  static uint64_t mask_of(uint64_t hash) {
    return (uint64_t{1} << ((hash >> 20) & 63)) | (uint64_t{1} << ((hash >> 26) & 63));
  }

  const uint64_t* words_;
  uint32_t shift_;  // 64 - log2(word count), at most 63
};

// The first position of each bucket of keys that share their top bits, over
// an ascending run of keys. Reads entries it does not own (the block of its
// `KeyLookup`).
class KeyBucketIndex {
 public:
  // Whether an index can be made of `keys`: they ascend (unsigned order)
  // and their count fits 32 bits.
  static bool can_index(std::span<const TokenKey> keys);
  // The entries an index of `key_count` keys reads.
  static size_t starts_for(size_t key_count);

  // Writes the index of `keys` into `starts`, starts_for(keys.size())
  // zeroed entries that must outlive the index. REQUIRES: can_index(keys).
  KeyBucketIndex(std::span<const TokenKey> keys, uint32_t* starts);

  // The first position of `key` in `keys` (the run the index was made of),
  // or none when no key equals it.
  std::optional<size_t> find(std::span<const TokenKey> keys, TokenKey key) const;

  size_t key_count() const { return key_count_; }

 private:
  // Past this many keys in a bucket's remainder, binary search it instead of
  // scanning (a long run of one key, or clustered keys of a foreign image).
  static constexpr size_t kLinearScanLimit = 16;

  // starts_[b] is the first position whose key's bucket is b or more;
  // 2^bits + 1 entries, the last one the key count.
  const uint32_t* starts_;
  size_t key_count_;
  uint32_t shift_;  // 32 - bits; a key's bucket is key >> shift_
};

// The lookup of one key vector: presence filter, then bucket index when the
// keys ascend, else the image format's binary search. Both tables lie in one
// block it owns, populated in one call when made (page_block.h): a fresh
// process's first search makes the tables of the lists it reaches, and a
// fault per page of them cost it about twice the time.
class KeyLookup {
 public:
  explicit KeyLookup(std::span<const TokenKey> keys)
      : KeyLookup(keys, KeyBucketIndex::can_index(keys)) {}

  // False only for keys that are certainly absent.
  bool may_contain(TokenKey key) const { return presence_.may_contain(key); }

  // The first position of `key` in `keys`, which must be the run this lookup
  // was made of (a run of another length is searched by binary search).
  std::optional<size_t> find(std::span<const TokenKey> keys, TokenKey key) const;

 private:
  KeyLookup(std::span<const TokenKey> keys, bool indexed);

  // The presence filter's words, then the bucket index's entries. Declared
  // first: the tables below read it.
  PageBlock tables_;
  KeyPresenceFilter presence_;
  std::optional<KeyBucketIndex> buckets_;
};

// Inline: every list search calls these for most of its keys.
inline std::optional<size_t> KeyBucketIndex::find(std::span<const TokenKey> keys,
                                                  TokenKey key) const {
  const size_t bucket = static_cast<size_t>(uint64_t{key} >> shift_);
  size_t position = starts_[bucket];
  const size_t end = starts_[bucket + 1];
  if (end - position > kLinearScanLimit) {
    position = std::lower_bound(keys.begin() + position, keys.begin() + end, key) - keys.begin();
  } else {
    while (position < end && keys[position] < key) ++position;
  }
  if (position < end && keys[position] == key) return position;
  return std::nullopt;
}

inline std::optional<size_t> KeyLookup::find(std::span<const TokenKey> keys, TokenKey key) const {
  if (buckets_ && buckets_->key_count() == keys.size()) return buckets_->find(keys, key);
  return find_first_key(keys, key);
}

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_KEY_LOOKUP_H_
