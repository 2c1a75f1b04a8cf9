/*
 * Tests the sorted key/value containers kept inside an image: builders that sort entries by key,
 * and read-only views that search the sorted key run. `write_hash_strings` pushes pairs into a
 * `HashStringMultimapBuilder`, stores the key and value vectors in the hostname_hide slots of a
 * `CosmeticFilterTable`, and returns the finished bytes. `HashStringMap` then reopens those bytes
 * for each test. Tests read the raw vectors to check the sort order, and go through `find` and
 * cursor `next` to check lookup. Damaged inputs (a short values vector, a misaligned key run,
 * unsorted keys) check that the views raise `InternalError` or stay inside the run.
 */
#include "image/containers/sorted_map.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/table_writer.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;

// A 64-bit multimap written by the builder into the hostname_hide fields of
// an otherwise empty `CosmeticFilterTable`, the root of its own buffer.
struct HashStringMap {
  // Owns the finished buffer; `table()` and `view()` read from it, so the pointers they hand out
  // are valid only while this object lives.
  std::vector<uint8_t> bytes;
  const flat::CosmeticFilterTable* table() const {
    return flatbuffers::GetRoot<flat::CosmeticFilterTable>(bytes.data());
  }
  HashStringMultimapView view() const {
    return HashStringMultimapView(*table()->hostname_hide_index(),
                                  *table()->hostname_hide_values());
  }
};

HashStringMap write_hash_strings(const std::vector<std::pair<uint64_t, std::string>>& entries,
                                 size_t drop_values = 0) {
  FlatBufferBuilder builder;
  HashStringMultimapBuilder map;
  for (const auto& [key, text] : entries) map.push({key, builder.CreateString(text)});
  // Removes entries before the builder sorts, so the last pushed pairs lose their values: for
  // {1,a},{2,b},{3,c} and 1, the {3,c} pair goes.
  for (size_t i = 0; i < drop_values; ++i) map.entries().pop_back();
  auto written = std::move(map).write(builder);
  // The builder's own key vector would now be shorter too, so it is replaced by the sorted keys of
  // every input entry, leaving more keys than values.
  if (drop_values > 0) {
    // Keys of every entry, values of fewer: a foreign image's mismatch.
    std::vector<uint64_t> keys;
    for (const auto& entry : entries) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    written.keys = builder.CreateVector(keys);
  }
  TableWriter table(builder);
  table.add_offset(flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_INDEX, written.keys);
  table.add_offset(flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_VALUES, written.values);
  builder.Finish(table.finish<flat::CosmeticFilterTable>());
  return {{builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}};
}

// Collects every value stored under `key` in stored order, or nothing when `find` gives no cursor.
std::vector<std::string> values_of(const HashStringMultimapView& view, uint64_t key) {
  std::vector<std::string> out;
  auto cursor = view.find(key);
  if (!cursor) return out;
  while (const flatbuffers::String* value = cursor->next()) out.push_back(value->str());
  return out;
}

TEST(SortedMultimapBuilderTest, SortsStablyByKey) {
  // Equal keys must keep their push order: key 3 holds b then d, and key 5 holds a then c.
  const HashStringMap map = write_hash_strings({{5, "a"}, {3, "b"}, {5, "c"}, {3, "d"}});
  const auto& keys = *map.table()->hostname_hide_index();
  const auto& values = *map.table()->hostname_hide_values();
  ASSERT_EQ(keys.size(), 4u);
  ASSERT_EQ(values.size(), 4u);
  const uint64_t expected_keys[] = {3, 3, 5, 5};
  const char* expected_values[] = {"b", "d", "a", "c"};
  for (flatbuffers::uoffset_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys.Get(i), expected_keys[i]);
    EXPECT_EQ(values.Get(i)->str(), expected_values[i]);
  }
  EXPECT_EQ(values_of(map.view(), 3), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(values_of(map.view(), 5), (std::vector<std::string>{"a", "c"}));
  // The key data sits on an 8-byte boundary of the buffer.
  EXPECT_EQ((reinterpret_cast<const uint8_t*>(keys.data()) - map.bytes.data()) % 8, 0);
}

TEST(SortedMultimapBuilderTest, ComparesKeysUnsigned) {
  const uint64_t top = uint64_t{1} << 63;
  // Keys at and above 2^63 would sort before 1 if compared as signed 64-bit values.
  const HashStringMap wide = write_hash_strings({{top, "top"}, {~uint64_t{0}, "max"}, {1, "one"}});
  const auto& wide_keys = *wide.table()->hostname_hide_index();
  EXPECT_EQ(wide_keys.Get(0), 1u);
  EXPECT_EQ(wide_keys.Get(1), top);
  EXPECT_EQ(wide_keys.Get(2), ~uint64_t{0});

  FlatBufferBuilder builder;
  flat::NetworkFilterBuilder rule(builder);
  const auto filter = rule.Finish();
  TokenFilterMultimapBuilder narrow;
  // With a signed 32-bit comparison, 0x80000000 would come before 0x7fffffff.
  narrow.push({0x80000000u, 1, filter});
  narrow.push({0x7fffffffu, 2, filter});
  const auto written = std::move(narrow).write(builder);
  // Finishing with the key vector as the root lets `GetRoot` read it directly as a
  // `Vector<uint32_t>`.
  builder.Finish(written.keys);
  const auto* keys =
      flatbuffers::GetRoot<flatbuffers::Vector<uint32_t>>(builder.GetBufferPointer());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ(keys->Get(0), 0x7fffffffu);
  EXPECT_EQ(keys->Get(1), 0x80000000u);
}

// The builder's sort must equal a stable sort by unsigned key whatever bytes
// the keys differ in: only the low byte, only the high byte, bytes in the
// middle, all equal, or spread over the whole key.
TEST(SortedMultimapBuilderTest, SortEqualsStableSortForEveryKeyShape) {
  struct Case {
    const char* name;
    std::vector<uint64_t> pool;  // keys are drawn from these values
  };
  const Case kCases[] = {
      {"low byte", {0, 1, 2, 255}},
      {"high byte", {0, uint64_t{1} << 56, uint64_t{0x80} << 56, uint64_t{0xff} << 56}},
      {"middle bytes", {uint64_t{0x0100} << 16, uint64_t{0x00ff} << 16, uint64_t{0x1234} << 24}},
      {"all equal", {0x0123456789abcdefull}},
      {"spread", {1, 256, 65536, uint64_t{1} << 32, ~uint64_t{0}, uint64_t{1} << 63, 0x7f}},
  };
  for (const Case& c : kCases) {
    // Counts 1 and 2 cover the smallest runs, and 300 repeats each pool value many times, so
    // stability among equal keys is tested.
    for (const size_t count : {size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(count));
      std::vector<std::pair<uint64_t, std::string>> entries;
      // A fixed seed makes the key order the same on every run, so a failure can be reproduced.
      uint64_t state = 12345;
      for (size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the index from bits 33 and up of the state, modulo the pool size. Each value's
        // text is its push position, so a wrong order among equal keys shows up in the values.
        entries.emplace_back(c.pool[(state >> 33) % c.pool.size()], std::to_string(i));
      }
      std::vector<std::pair<uint64_t, std::string>> expected = entries;
      // `std::stable_sort` on the unsigned key is the reference that the builder's output must
      // equal, key by key and value by value.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });

      const HashStringMap map = write_hash_strings(entries);
      const auto& keys = *map.table()->hostname_hide_index();
      const auto& values = *map.table()->hostname_hide_values();
      ASSERT_EQ(keys.size(), count);
      ASSERT_EQ(values.size(), count);
      for (flatbuffers::uoffset_t i = 0; i < count; ++i) {
        EXPECT_EQ(keys.Get(i), expected[i].first);
        EXPECT_EQ(values.Get(i)->str(), expected[i].second);
      }
    }
  }
}

TEST(SortedMultimapViewTest, FindsEveryStoredKeyAndNothingElse) {
  const HashStringMap empty = write_hash_strings({});
  // An empty map returns no cursor for any key, including 0.
  EXPECT_FALSE(empty.view().find(0).has_value());
  EXPECT_EQ(empty.table()->hostname_hide_index()->size(), 0u);

  const HashStringMap map = write_hash_strings(
      {{10, "a"}, {20, "b"}, {20, "c"}, {20, "d"}, {30, "e"}, {1ull << 63, "f"}});
  struct Case {
    uint64_t key;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {0, {}},     {9, {}},  {10, {"a"}},         {15, {}},    {20, {"b", "c", "d"}}, {25, {}},
      {30, {"e"}}, {31, {}}, {1ull << 63, {"f"}}, {~0ull, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(map.view().find(c.key).has_value(), !c.values.empty());
    EXPECT_EQ(values_of(map.view(), c.key), c.values);
  }
}

TEST(SortedMultimapViewTest, CursorStopsAfterItsKey) {
  const HashStringMap map = write_hash_strings({{7, "x"}, {7, "y"}, {7, "z"}, {8, "w"}});
  auto cursor = map.view().find(7);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->next()->str(), "x");
  EXPECT_EQ(cursor->next()->str(), "y");
  EXPECT_EQ(cursor->next()->str(), "z");
  // After the run ends, `next` keeps returning null and never moves on to key 8's value.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cursor->next(), nullptr);
}

TEST(SortedMultimapViewTest, ShortValuesVectorIsAnInternalErrorWhenReached) {
  // Keys 1, 2, 3 with the values of 1 and 2 only.
  const HashStringMap map = write_hash_strings({{1, "a"}, {2, "b"}, {3, "c"}}, 1);
  // Key 2 still has its value, so a short values vector fails only on the entries that go past its
  // end.
  EXPECT_EQ(values_of(map.view(), 2), std::vector<std::string>{"b"});
  auto cursor = map.view().find(3);
  ASSERT_TRUE(cursor.has_value());
  // The cursor for key 3 exists, because the key is present, but its value index is past the two
  // stored values.
  EXPECT_THROW(cursor->next(), InternalError);
}

TEST(SortedMultimapViewTest, UnalignedKeyRunIsAnInternalError) {
  const HashStringMap map = write_hash_strings({{1, "a"}});
  // The same bytes 4 bytes off an 8-byte boundary: 32-bit reads stay
  // aligned, the 64-bit key run does not.
  std::vector<uint64_t> storage(map.bytes.size() / 8 + 2);
  uint8_t* shifted = reinterpret_cast<uint8_t*>(storage.data()) + 4;
  std::memcpy(shifted, map.bytes.data(), map.bytes.size());
  const auto* table = flatbuffers::GetRoot<flat::CosmeticFilterTable>(shifted);
  // The view's constructor checks the key run's alignment itself, so the error comes before any
  // lookup.
  EXPECT_THROW(
      HashStringMultimapView(*table->hostname_hide_index(), *table->hostname_hide_values()),
      InternalError);
}

TEST(SortedMapViewTest, GetsUniqueKeys) {
  FlatBufferBuilder builder;
  const auto rules_a = flat::CreateHostnameSpecificRules(builder);
  const auto rules_b = flat::CreateHostnameSpecificRules(builder);
  // An empty key vector is written so the hostname_hide slot can serve later as the keys of an
  // empty map.
  const auto empty_keys = write_u64_vector(builder, {});
  const auto keys = write_u64_vector(builder, std::vector<uint64_t>{4, 9});
  const auto values = builder.CreateVector(std::vector{rules_a, rules_b});
  TableWriter table(builder);
  table.add_offset(flat::CosmeticFilterTable::VT_HOSTNAME_INDEX, keys);
  table.add_offset(flat::CosmeticFilterTable::VT_HOSTNAME_VALUES, values);
  table.add_offset(flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_INDEX, empty_keys);
  builder.Finish(table.finish<flat::CosmeticFilterTable>());
  const auto* root = flatbuffers::GetRoot<flat::CosmeticFilterTable>(builder.GetBufferPointer());

  const SortedMapView map(*root->hostname_index(), *root->hostname_values());
  // `get` returns the stored value table's own pointer, not a copy, for a present key.
  EXPECT_EQ(map.get(4), root->hostname_values()->Get(0));
  EXPECT_EQ(map.get(9), root->hostname_values()->Get(1));
  for (uint64_t absent : {0ull, 5ull, 10ull}) EXPECT_EQ(map.get(absent), nullptr);
  // Zero keys paired with a two-entry values vector: `get` finds nothing, because the search runs
  // over the keys.
  const SortedMapView empty(*root->hostname_hide_index(), *root->hostname_values());
  EXPECT_EQ(empty.get(4), nullptr);
}

TEST(FindFirstKeyTest, GivesTheFirstOfARunAndEndsOnUnsortedKeys) {
  const std::vector<uint32_t> sorted = {1, 3, 3, 3, 3, 8};
  // With a run of four 3s, the first index of the run, 1, is returned and not any other match.
  EXPECT_EQ(find_first_key<uint32_t>(sorted, 3), 1u);
  EXPECT_EQ(find_first_key<uint32_t>(sorted, 8), 5u);
  EXPECT_EQ(find_first_key<uint32_t>(sorted, 9), std::nullopt);
  // Foreign, unsorted keys: the search may miss, but stays inside the run.
  const std::vector<uint32_t> unsorted = {9, 1, 7, 2, 8};
  for (uint32_t key = 0; key < 12; ++key) {
    // On unsorted keys the result may be empty. Any index it does return must be in range and hold
    // the key asked for.
    const auto found = find_first_key<uint32_t>(unsorted, key);
    if (found) {
      EXPECT_EQ(unsorted[*found], key);
    }
  }
}

}  // namespace
}  // namespace veltrosia
