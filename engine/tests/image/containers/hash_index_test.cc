/*
 * Tests of the open-addressing string index the image stores. HashIndexBuilder places each key by
 * fx_hash masked to a power-of-two slot count, probes onward along the triangular sequence, and
 * doubles the table as soon as an insert leaves more than half the slots in use. Written out, the
 * slots become a flatbuffer string vector whose empty strings mark vacancies; HashIndexView and
 * HashMapView search that vector, and a map adds a parallel vector of string lists. Pinned layouts
 * tie builder and views to one placement scheme. Hand-made foreign vectors check that the views
 * still end on layouts the builder never writes.
 */
#include "image/containers/hash_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/containers/hash_map.h"
#include "image/table_writer.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using Keys = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

// Returns the whole slot array, with empty strings at vacancies, so layouts can be compared slot
// by slot.
std::vector<std::string> set_of(const std::vector<std::string>& keys) {
  HashIndexBuilder set = HashIndexBuilder::new_set();
  for (const std::string& key : keys) set.insert(key);
  return set.keys();
}

TEST(HashIndexBuilderTest, PlacesKeysByFxHashAndTriangularProbing) {
  // Pinned placements: a change of hash, probing or growth fails here.
  struct Case {
    std::vector<std::string> inserted;
    std::vector<std::string> slots;
  };
  // Five keys end in 16 slots because a fifth key in 8 slots passes half. Nine keys end in 32.
  const Case cases[] = {
      {{"abc"}, {"", "", "abc", ""}},  // fx_hash("abc") & 3 == 2
      {{"ad", "banner", "sponsor", "promo", "x"},
       {"sponsor", "", "banner", "", "", "", "", "", "", "ad", "", "", "", "", "x", "promo"}},
      {{"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"},
       {"", "", "",      "iota", "",      "alpha", "epsilon", "beta", "",     "", "",
        "", "", "gamma", "",     "theta", "",      "",        "",     "",     "", "eta",
        "", "", "",      "",     "",      "",      "delta",   "",     "zeta", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted.front());
    EXPECT_EQ(set_of(c.inserted), c.slots);
  }
}

TEST(HashIndexBuilderTest, DoublesAboveHalfFull) {
  HashIndexBuilder set = HashIndexBuilder::new_set();
  EXPECT_EQ(set.slot_count(), 4u);
  EXPECT_EQ(set.keys(), std::vector<std::string>(4));
  const struct {
    const char* key;
    size_t size;
    size_t slots;
  } steps[] = {{"k1", 1, 4},  {"k2", 2, 4},  {"k2", 2, 4},  {"k3", 3, 8},
               {"k4", 4, 8},  {"k5", 5, 16}, {"k1", 5, 16}, {"k6", 6, 16},
               {"k7", 7, 16}, {"k8", 8, 16}, {"k9", 9, 32}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    const std::vector<std::string> before = set.keys();
    const bool present = std::find(before.begin(), before.end(), step.key) != before.end();
    set.insert(step.key);
    EXPECT_EQ(set.size(), step.size);
    EXPECT_EQ(set.slot_count(), step.slots);
    if (present) {
      EXPECT_EQ(set.keys(), before);
    }
  }
}

TEST(HashIndexBuilderTest, CollidingKeysTakeTheTriangularSequence) {
  // k33, k34, k35 and k42 all start at slot 0 of 16 slots.
  std::vector<std::string> slots(16);
  const auto key_at = [&](size_t slot) { return std::string_view(slots[slot]); };
  std::vector<size_t> taken;
  // The slot offsets from the home slot follow 0, 0+1, 1+2, 3+3, giving 0, 1, 3 and 6 for the four
  // colliding keys.
  for (const char* key : {"k33", "k34", "k35", "k42"}) {
    EXPECT_EQ(fx_hash(key) & 15, 0u) << key;
    const ProbeResult result = probe(slots.size(), key, key_at);
    ASSERT_EQ(result.outcome, ProbeResult::Outcome::vacant);
    slots[result.slot] = key;
    taken.push_back(result.slot);
  }
  EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 3, 6}));
  // A key already present is reported at the slot it was placed in, not at a new vacancy.
  EXPECT_EQ(probe(slots.size(), "k35", key_at).slot, 3u);
}

TEST(HashIndexBuilderTest, GetOrInsertReturnsTheListThatIsWritten) {
  HashIndexBuilder map = HashIndexBuilder::new_map();
  // get_or_insert returns a reference to the list stored in the key's slot.
  map.get_or_insert("one", {}).push_back("1a");
  map.get_or_insert("two", {}).push_back("2a");
  // The third key grows the table; the returned list is the one of its new
  // slot.
  std::vector<std::string>& three = map.get_or_insert("three", {});
  EXPECT_TRUE(three.empty());
  EXPECT_EQ(map.slot_count(), 8u);
  three.push_back("3a");
  // For an existing key, the default argument is not stored: "one" ends with only "1a" and "1b".
  map.get_or_insert("one", {"ignored"}).push_back("1b");

  FlatBufferBuilder builder;
  const WrittenHashMap written = write_hash_map(builder, std::move(map));
  TableWriter table(builder);
  // The class-rule fields of CosmeticFilterTable serve only as a place to hold the written keys
  // and values, so the views can read them back.
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_INDEX, written.keys);
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_VALUES, written.values);
  builder.Finish(table.finish<flat::CosmeticFilterTable>());
  const auto* root = flatbuffers::GetRoot<flat::CosmeticFilterTable>(builder.GetBufferPointer());
  // Both vectors have one entry per slot, eight here, which keeps keys and lists at the same
  // index.
  ASSERT_EQ(root->complex_class_rules_index()->size(), 8u);
  ASSERT_EQ(root->complex_class_rules_values()->size(), 8u);

  const HashMapView view =
      HashMapView::create(*root->complex_class_rules_index(), *root->complex_class_rules_values());
  const auto texts = [&](const char* key) {
    std::vector<std::string> out;
    if (const flat::StringVector* list = view.get(key)) {
      for (const auto* text : *list->data()) out.push_back(text->str());
    }
    return out;
  };
  EXPECT_EQ(texts("one"), (std::vector<std::string>{"1a", "1b"}));
  EXPECT_EQ(texts("two"), std::vector<std::string>{"2a"});
  EXPECT_EQ(texts("three"), std::vector<std::string>{"3a"});
  EXPECT_EQ(view.get("four"), nullptr);
  // The empty key is not found, even though vacant slots hold empty strings.
  EXPECT_EQ(view.get(""), nullptr);
  // Vacant slots are empty strings with an empty list.
  for (flatbuffers::uoffset_t i = 0; i < 8; ++i) {
    if (root->complex_class_rules_index()->Get(i)->size() == 0) {
      EXPECT_EQ(root->complex_class_rules_values()->Get(i)->data()->size(), 0u);
    }
  }
}

// A stored set of the given slot texts, as a foreign image might hold it.
struct StoredSet {
  std::vector<uint8_t> bytes;
  explicit StoredSet(const std::vector<std::string>& slots) {
    FlatBufferBuilder builder;
    builder.Finish(write_owned_strings(builder, slots));
    bytes.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
  }
  // The buffer's root is the string vector itself.
  const Keys& keys() const { return *flatbuffers::GetRoot<Keys>(bytes.data()); }
};

TEST(HashIndexViewTest, FindsWrittenKeys) {
  const std::vector<std::string> names = {"ad", "banner", "sponsor", "promo", "x"};
  const StoredSet set(set_of(names));
  const HashIndexView view(set.keys());
  for (const std::string& name : names) EXPECT_TRUE(view.contains(name)) << name;
  for (const char* absent : {"", "a", "adx", "banne", "sponsors"}) {
    EXPECT_FALSE(view.contains(absent)) << absent;
  }
}

TEST(HashIndexViewTest, EndsOnForeignIndexes) {
  struct Case {
    const char* name;
    std::vector<std::string> slots;
  };
  const Case cases[] = {
      {"full, power of two", {"p", "q", "r", "s"}},
      {"full, three slots", {"p", "q", "r"}},
      {"full, one slot", {"p"}},
      {"seven slots with a vacancy", {"p", "q", "r", "s", "t", "u", ""}},
      {"keys placed by another hash", {"x", "ad", "y", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredSet set(c.slots);
    const HashIndexView view(set.keys());
    // Results are ignored here; the point is that each call returns on indexes that have no
    // vacancy or a slot count that is not a power of two.
    for (const char* key : {"", "absent", "abc", "ad", "banner", "k33"}) view.contains(key);
    EXPECT_FALSE(view.contains("absent"));
    EXPECT_FALSE(view.contains(""));
  }
  const StoredSet full({"p", "q", "r", "s"});
  // A full power-of-two index is still searched over every slot.
  for (const char* key : {"p", "q", "r", "s"})
    EXPECT_TRUE(HashIndexView(full.keys()).contains(key));
}

TEST(HashIndexViewTest, IndexWithoutSlotsIsAnInternalError) {
  // With zero slots there is no slot to start from, so contains throws InternalError.
  const StoredSet empty(std::vector<std::string>{});
  EXPECT_THROW(HashIndexView(empty.keys()).contains("a"), InternalError);
}

TEST(HashMapViewTest, RefusesMismatchedVectorsAndEmptyIndexes) {
  FlatBufferBuilder builder;
  std::vector<std::string> eight(8);
  const auto keys = write_owned_strings(builder, eight);
  std::vector<flatbuffers::Offset<flat::StringVector>> tables;
  for (int i = 0; i < 4; ++i)
    tables.push_back(write_string_vector(builder, write_strings(builder, {})));
  const auto values = builder.CreateVector(tables);
  const auto no_keys = write_owned_strings(builder, {});
  const auto no_values =
      builder.CreateVector(std::vector<flatbuffers::Offset<flat::StringVector>>{});
  TableWriter table(builder);
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_INDEX, keys);
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_VALUES, values);
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_INDEX, no_keys);
  table.add_offset(flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_VALUES, no_values);
  builder.Finish(table.finish<flat::CosmeticFilterTable>());
  const auto* root = flatbuffers::GetRoot<flat::CosmeticFilterTable>(builder.GetBufferPointer());

  // Eight keys against four lists is refused when the view is created.
  EXPECT_THROW(
      HashMapView::create(*root->complex_class_rules_index(), *root->complex_class_rules_values()),
      InternalError);
  const HashMapView empty =
      HashMapView::create(*root->complex_id_rules_index(), *root->complex_id_rules_values());
  // An empty pair of vectors is accepted by create, but a lookup on it throws.
  EXPECT_THROW(empty.get("a"), InternalError);
}

}  // namespace
}  // namespace veltrosia
