#include "network/key_lookup.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/containers/sorted_map.h"

namespace veltrosia {
namespace {

std::vector<TokenKey> random_keys(size_t count, uint32_t seed, uint32_t modulo) {
  std::mt19937 random(seed);
  std::vector<TokenKey> keys(count);
  for (TokenKey& key : keys) key = modulo == 0 ? random() : random() % modulo;
  return keys;
}

// Every key of the run, its neighbours, the extremes and random keys: the
// lookup must give exactly what the image format's binary search gives,
// also once moved (its tables are read through pointers into its block).
void expect_same_as_binary_search(const std::vector<TokenKey>& keys) {
  KeyLookup made(keys);
  const KeyLookup lookup(std::move(made));
  std::vector<TokenKey> probes = {0, 1, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  for (TokenKey key : keys) {
    probes.push_back(key);
    probes.push_back(key - 1);
    probes.push_back(key + 1);
  }
  for (TokenKey key : random_keys(2000, 7, 0)) probes.push_back(key);
  for (TokenKey key : probes) {
    const std::optional<size_t> expected = find_first_key<TokenKey>(keys, key);
    ASSERT_EQ(lookup.find(keys, key), expected) << "key " << key;
    if (expected) {
      ASSERT_TRUE(lookup.may_contain(key)) << "key " << key;
    }
  }
}

TEST(KeyLookupTest, FindsWhatBinarySearchFinds) {
  struct Case {
    const char* name;
    std::vector<TokenKey> keys;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one key", {5}},
      {"three keys", {0, 5, 0xffffffff}},
      {"four equal keys", {9, 9, 9, 9}},
      {"extremes repeated", {0, 0, 0, 1, 0x80000000, 0xffffffff, 0xffffffff}},
      {"long run of one key", std::vector<TokenKey>(100, 0x12345678)},
  };
  std::vector<TokenKey> clustered = random_keys(5000, 1, 300);  // many repeats, one bucket
  std::vector<TokenKey> spread = random_keys(20000, 2, 0);
  std::vector<TokenKey> mixed = random_keys(3000, 3, 0);
  mixed.insert(mixed.end(), 40, 0);  // the key every request looks up
  mixed.insert(mixed.end(), 25, mixed[17]);
  for (std::vector<TokenKey>* keys : {&clustered, &spread, &mixed})
    std::sort(keys->begin(), keys->end());
  cases.push_back({"clustered", clustered});
  cases.push_back({"spread", spread});
  cases.push_back({"spread with long runs", mixed});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(KeyBucketIndex::can_index(c.keys));
    expect_same_as_binary_search(c.keys);
  }
}

// The filter is what spares most searches the bucket index: a filter that
// let every key through would still find the same positions.
TEST(KeyLookupTest, PresenceFilterTurnsAwayMostAbsentKeys) {
  for (size_t count : {0, 3, 100, 5000, 70000}) {
    SCOPED_TRACE(count);
    std::vector<TokenKey> keys = random_keys(count, 4, 0);
    std::sort(keys.begin(), keys.end());
    const KeyLookup lookup(keys);
    size_t passed = 0;
    for (TokenKey key : random_keys(20000, 5, 0)) {
      passed += !std::binary_search(keys.begin(), keys.end(), key) && lookup.may_contain(key);
    }
    EXPECT_LT(passed, 20000u / 16);
  }
}

TEST(KeyLookupTest, KeysThatDoNotAscendKeepTheBinarySearch) {
  const std::vector<TokenKey> keys = {7, 3, 9, 1, 3, 0xffffffff, 2, 8};
  EXPECT_FALSE(KeyBucketIndex::can_index(keys));
  expect_same_as_binary_search(keys);
}

TEST(KeyLookupTest, RunOfAnotherLengthIsBinarySearched) {
  const std::vector<TokenKey> built = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<TokenKey> other = {2, 4, 6};
  const KeyLookup lookup(built);
  for (TokenKey key = 0; key < 10; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(lookup.find(other, key), find_first_key<TokenKey>(other, key));
  }
}

}  // namespace
}  // namespace veltrosia
