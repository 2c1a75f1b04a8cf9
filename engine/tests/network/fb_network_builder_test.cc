#include "network/fb_network_builder.h"

#include <algorithm>
#include <variant>

#include <gtest/gtest.h>

#include "test_support/network_image.h"

namespace veltrosia {
namespace {

NetworkFilter parse(const char* line) {
  NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
  EXPECT_TRUE(std::holds_alternative<NetworkFilter>(parsed)) << line;
  return std::get<NetworkFilter>(std::move(parsed));
}

struct Added {
  std::vector<NetworkFilterListBuilder> builders = NetworkFilterListBuilder::create_all();
  ImageBuilder image;

  const NetworkFilterListBuilder& add(const char* line, NetworkListId id = NetworkListId::filters) {
    NetworkFilterListBuilder::add(builders, parse(line), -1, -1, id, image);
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
    const NetworkFilterListBuilder& builder = added.add(c.line, NetworkListId::removeparam);
    const auto& entries = c.domain_index ? builder.opt_domains_map() : builder.filter_map();
    const auto& other = c.domain_index ? builder.filter_map() : builder.opt_domains_map();
    EXPECT_TRUE(other.empty());
    ASSERT_EQ(entries.size(), c.keys.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, token_key_of(c.keys[i]));
    }
  }
}

// A rule line and the key its rule is expected under.
struct KeyCase {
  const char* line;
  TokenKey key;
};

TEST(NetworkFilterListBuilderTest, HostnameWildcardNeverTokenizesTheLastLabel) {
  const KeyCase kCases[] = {
      // ads is seeded, so unusual wins whenever it is a token at all.
      {"||ads.unusual/x", token_key_of("unusual")},
      {"||ads.unusual*/x", token_key_of("ads")},
      // A wildcard hostname without '.' gives no token; the hostname anchor
      // still writes the rule at once, under key 0.
      {"||adserver*/x", 0},
  };
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    Added added;
    const NetworkFilterListBuilder& builder = added.add(c.line);
    ASSERT_EQ(builder.filter_map().size(), 1u);
    EXPECT_EQ(builder.filter_map()[0].key, c.key);
    EXPECT_TRUE(builder.parked().empty());
  }
}

// The scheme token is seeded like the most common words, so it shows only
// when the rule's other tokens are used even more: after "$removeparam=www"
// the word www counts 2^63 and an http-only or https-only rule on www takes
// its scheme token instead.
TEST(NetworkFilterListBuilderTest, SchemeTokenOfSingleSchemeRules) {
  const KeyCase kCases[] = {
      {"|http://$removeparam=www", token_key_of("http")},
      {"|https://$removeparam=www", token_key_of("https")},
      // Valid for both schemes: no scheme token, so www stays.
      {"|http*://$removeparam=www", token_key_of("www")},
      {"$removeparam=www", token_key_of("www")},
      // No token at all: no scheme token either; the removeparam list writes
      // it at once under key 0.
      {"|http://$image", 0},
  };
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    Added added;
    added.add("$removeparam=www", NetworkListId::removeparam);
    const NetworkFilterListBuilder& builder = added.add(c.line, NetworkListId::removeparam);
    ASSERT_EQ(builder.filter_map().size(), 2u);
    EXPECT_EQ(builder.filter_map()[0].key, token_key_of("www"));
    EXPECT_EQ(builder.filter_map()[1].key, c.key);
  }
}

TEST(NetworkFilterListBuilderTest, SecondRuleWithSameTokensTakesAnUnusedOne) {
  Added added;
  added.add("/alpha/beta/gamma");
  const NetworkFilterListBuilder& builder = added.add("/alpha/beta/gamma");
  ASSERT_EQ(builder.filter_map().size(), 2u);
  EXPECT_EQ(builder.filter_map()[0].key, token_key_of("alpha"));
  EXPECT_EQ(builder.filter_map()[1].key, token_key_of("beta"));
}

TEST(NetworkFilterListBuilderTest, KeyLessRulesParkExceptInRemoveparam) {
  Added added;
  EXPECT_EQ(added.add("$image").parked().size(), 1u);
  EXPECT_TRUE(added.builders[5].filter_map().empty());
  const NetworkFilterListBuilder& removeparam = added.add("$image", NetworkListId::removeparam);
  EXPECT_TRUE(removeparam.parked().empty());
  ASSERT_EQ(removeparam.filter_map().size(), 1u);
  EXPECT_EQ(removeparam.filter_map()[0].key, 0u);
}

TEST(NetworkFilterListBuilderTest, TooManyIncludeDomainsGoUnderKeyZeroAtOnce) {
  std::string line = "$domain=";
  for (int i = 0; i < 257; ++i) line += (i ? "|d" : "d") + std::to_string(i) + ".com";
  Added added;
  NetworkFilterListBuilder::add(added.builders, parse(line.c_str()), -1, -1, NetworkListId::filters,
                                added.image);
  const NetworkFilterListBuilder& builder = added.builders[5];
  EXPECT_TRUE(builder.parked().empty());
  ASSERT_EQ(builder.filter_map().size(), 1u);
  EXPECT_EQ(builder.filter_map()[0].key, 0u);
  EXPECT_EQ(added.image.domain_ids.hashes().size(), 257u);
}

TEST(NetworkFilterListBuilderTest, ListIdOutOfRangeIsAnInternalError) {
  Added added;
  EXPECT_THROW(NetworkFilterListBuilder::add(added.builders, parse("ads"), -1, -1,
                                             static_cast<NetworkListId>(8), added.image),
               InternalError);
}

TEST(DomainIdMapTest, NumbersInOrderFirstMet) {
  DomainIdMap map;
  EXPECT_EQ(map.get_or_insert(30), 0u);
  EXPECT_EQ(map.get_or_insert(10), 1u);
  EXPECT_EQ(map.get_or_insert(30), 0u);
  EXPECT_EQ(map.hashes(), (std::vector<Hash>{30, 10}));
}

TEST(WriteNetworkFilterTest, DomainListsShareIdsAndWriteThemAscending) {
  auto built = test_support::build_network_image(
      {"||one.com^$domain=c.com|~b.com", "||two.com^$domain=b.com|a.com|c.com"});
  const EngineImage& image = *built.image;
  ASSERT_EQ(image.root().unique_domains_hashes()->size(), 3u);
  NetworkFilterListView list(network_list_at(image.root(), 5));
  const flat::NetworkFilterList& table = list.table();
  std::vector<const flat::NetworkFilter*> rules;
  for (const auto* values : {table.filter_map_values(), table.opt_domains_map_values()}) {
    for (const flat::NetworkFilter* rule : *values) rules.push_back(rule);
  }
  auto ids = [](const flatbuffers::Vector<uint32_t>* v) {
    return std::vector<uint32_t>(v->begin(), v->end());
  };
  auto id = [&](const char* domain) { return *image.domain_id(hash_text(domain)); };
  bool seen_one = false, seen_two = false;
  for (const flat::NetworkFilter* rule : rules) {
    if (rule->hostname()->string_view() == "one.com") {
      seen_one = true;
      EXPECT_EQ(ids(rule->opt_domains()), std::vector<uint32_t>{id("c.com")});
      EXPECT_EQ(ids(rule->opt_not_domains()), std::vector<uint32_t>{id("b.com")});
    } else {
      seen_two = true;
      std::vector<uint32_t> expected = {id("a.com"), id("b.com"), id("c.com")};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(ids(rule->opt_domains()), expected);
    }
  }
  EXPECT_TRUE(seen_one && seen_two);
}

TEST(WriteNetworkFilterTest, WrittenTableReadsBack) {
  ImageBuilder image;
  image.domain_ids.get_or_insert(hash_text("b.com"));  // b.com gets id 0, a.com id 1
  auto offset = write_network_filter(parse("||example.com^$domain=a.com|b.com"), -1, -1, image);
  image.fbb.Finish(flatbuffers::Offset<flat::NetworkFilter>(offset));
  const auto* table = flatbuffers::GetRoot<flat::NetworkFilter>(image.fbb.GetBufferPointer());
  // The default mask is left out and reads back as the default.
  EXPECT_FALSE(
      reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(flat::NetworkFilter::VT_MASK));
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(
      flat::NetworkFilter::VT_LINE_NUMBER));
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(
      flat::NetworkFilter::VT_SOURCE_INDEX));
  ASSERT_NE(table->opt_domains(), nullptr);
  EXPECT_EQ(std::vector<uint32_t>(table->opt_domains()->begin(), table->opt_domains()->end()),
            (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(table->hostname()->string_view(), "example.com");
  EXPECT_EQ(table->single_pattern(), nullptr);
}

}  // namespace
}  // namespace veltrosia
