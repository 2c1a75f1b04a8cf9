/*
 * Tests `NetworkFilterListBuilder`, which sorts parsed network filters into per-list builders from
 * `create_all`, together with the `ImageBuilder` that collects domain ids and the FlatBuffers
 * output. `add` picks an index key for each filter: an include-domain entry in `opt_domains_map`,
 * a token entry in `filter_map`, or no key, in which case the filter is parked. `DomainIdMap`
 * numbers domain hashes in the order they are first seen, and `write_network_filter` writes one
 * filter as a table that is read back here.
 */
#include "filters/fb_network_builder.h"

#include <gtest/gtest.h>

#include <variant>

#include "test_support/network_image.h"

namespace veltrosia {
namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT only works in functions returning void.
NetworkFilter parse(const char* line) {
  NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
  EXPECT_TRUE(std::holds_alternative<NetworkFilter>(parsed)) << line;
  return std::get<NetworkFilter>(std::move(parsed));
}

// Each case builds a fresh set of builders and a fresh image, so tokens used by one case cannot
// shift the key choice in another.
struct Added {
  std::vector<NetworkFilterListBuilder> builders = NetworkFilterListBuilder::create_all();
  ImageBuilder image;

  const NetworkFilterListBuilder& add(const char* line, NetworkListId id = NetworkListId::filters) {
    // The two -1 arguments are the ones write_network_filter gets in WrittenTableReadsBack, where
    // they leave the line-number and source-index fields unwritten.
    NetworkFilterListBuilder::add(builders, parse(line), -1, -1, id, image);
    // Returns the builder of the list the filter went into, indexed by the list id's integer
    // value.
    return builders[static_cast<size_t>(id)];
  }
};

TEST(NetworkFilterListBuilderTest, KeyChoice) {
  struct Case {
    const char* line;
    bool domain_index;
    std::vector<const char*> keys;  // texts whose token keys are expected
  };
  const Case kCases[] = {
      // A single include domain wins over tokens.
      {"/banner/ads$domain=example.com", true, {"example.com"}},
      // Include and exclude domains without tokens: every include domain.
      {"$domain=a.com|b.com|~c.com", true, {"a.com", "b.com"}},
      // Hostname tokens: cdn is seeded, banner unused, so banner wins.
      {"||cdn.banner^", false, {"banner"}},
      // Without a right anchor the final run is skipped.
      {"ad/banner", false, {"ad"}},
      // With a right anchor the run at position 0 is skipped.
      {"ad/banner|", false, {"banner"}},
      // The removeparam name, lower-cased, gives tokens when nothing else
      // does ('_' separates tokens; the first unused one wins).
      {"$removeparam=UTM_source", false, {"utm"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    Added added;
    // Every case goes into the removeparam list, which is the list where the "$removeparam=" name
    // itself can supply tokens.
    const NetworkFilterListBuilder& builder = added.add(c.line, NetworkListId::removeparam);
    // `domain_index` selects the map that should hold the keys, and the other map must stay empty.
    const auto& entries = c.domain_index ? builder.opt_domains_map() : builder.filter_map();
    const auto& other = c.domain_index ? builder.filter_map() : builder.opt_domains_map();
    EXPECT_TRUE(other.empty());
    ASSERT_EQ(entries.size(), c.keys.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // Keys are compared in the order the entries were added.
      EXPECT_EQ(entries[i].key, token_key_of(c.keys[i]));
    }
  }
}

TEST(NetworkFilterListBuilderTest, SecondRuleWithSameTokensTakesAnUnusedOne) {
  Added added;
  added.add("/alpha/beta/gamma");
  // The identical second rule finds "alpha" already used and takes "beta", the next unused token.
  const NetworkFilterListBuilder& builder = added.add("/alpha/beta/gamma");
  ASSERT_EQ(builder.filter_map().size(), 2u);
  EXPECT_EQ(builder.filter_map()[0].key, token_key_of("alpha"));
  EXPECT_EQ(builder.filter_map()[1].key, token_key_of("beta"));
}

TEST(NetworkFilterListBuilderTest, KeyLessRulesParkExceptInRemoveparam) {
  Added added;
  // "$image" has neither a token nor an include domain, so in the filters list it is parked.
  EXPECT_EQ(added.add("$image").parked().size(), 1u);
  EXPECT_TRUE(added.builders[5].filter_map().empty());
  const NetworkFilterListBuilder& removeparam = added.add("$image", NetworkListId::removeparam);
  EXPECT_TRUE(removeparam.parked().empty());
  ASSERT_EQ(removeparam.filter_map().size(), 1u);
  // The removeparam list files the same key-less rule under key 0 instead of parking it.
  EXPECT_EQ(removeparam.filter_map()[0].key, 0u);
}

TEST(NetworkFilterListBuilderTest, TooManyIncludeDomainsGoUnderKeyZeroAtOnce) {
  std::string line = "$domain=";
  // Builds "$domain=d0.com|d1.com|…|d256.com", which has 257 include domains.
  for (int i = 0; i < 257; ++i) line += (i ? "|d" : "d") + std::to_string(i) + ".com";
  Added added;
  NetworkFilterListBuilder::add(added.builders, parse(line.c_str()), -1, -1, NetworkListId::filters,
                                added.image);
  const NetworkFilterListBuilder& builder = added.builders[5];
  EXPECT_TRUE(builder.parked().empty());
  ASSERT_EQ(builder.filter_map().size(), 1u);
  EXPECT_EQ(builder.filter_map()[0].key, 0u);
  // Even when filed under key 0, all 257 domains still receive ids in the image.
  EXPECT_EQ(added.image.domain_ids.hashes().size(), 257u);
}

TEST(NetworkFilterListBuilderTest, ListIdOutOfRangeIsAnInternalError) {
  Added added;
  // 8 is past the last list id, so add throws rather than indexing past the end of the builders.
  EXPECT_THROW(NetworkFilterListBuilder::add(added.builders, parse("ads"), -1, -1,
                                             static_cast<NetworkListId>(8), added.image),
               InternalError);
}

TEST(DomainIdMapTest, NumbersInOrderFirstMet) {
  DomainIdMap map;
  EXPECT_EQ(map.get_or_insert(30), 0u);
  EXPECT_EQ(map.get_or_insert(10), 1u);
  EXPECT_EQ(map.get_or_insert(30), 0u);
  // `hashes()` lists the hashes in id order, which is the order first seen: 30 got 0 and 10 got 1.
  EXPECT_EQ(map.hashes(), (std::vector<Hash>{30, 10}));
}

TEST(WriteNetworkFilterTest, WrittenTableReadsBack) {
  ImageBuilder image;
  // The rule names a.com first, yet the written list reads {0, 1}, not {1, 0}, so the ids come out
  // in ascending order.
  image.domain_ids.get_or_insert(hash_text("b.com"));  // b.com gets id 0, a.com id 1
  auto offset = write_network_filter(parse("||example.com^$domain=a.com|b.com"), -1, -1, image);
  // Finishing with this offset as the root lets GetRoot read the table back.
  image.fbb.Finish(flatbuffers::Offset<flat::NetworkFilter>(offset));
  const auto* table = flatbuffers::GetRoot<flat::NetworkFilter>(image.fbb.GetBufferPointer());
  // The default mask is left out and reads back as the default.
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(flat::NetworkFilter::VT_MASK));
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(flat::NetworkFilter::VT_LINE_NUMBER));
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(flat::NetworkFilter::VT_SOURCE_INDEX));
  ASSERT_NE(table->opt_domains(), nullptr);
  EXPECT_EQ(std::vector<uint32_t>(table->opt_domains()->begin(), table->opt_domains()->end()),
            (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(table->hostname()->string_view(), "example.com");
  // "||example.com^" has no pattern beyond its hostname, so no pattern string is written.
  EXPECT_EQ(table->single_pattern(), nullptr);
}

}  // namespace
}  // namespace veltrosia
