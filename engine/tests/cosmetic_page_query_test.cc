// The page query end to end: a real image with network lists (for the
// generic-hiding check) and the cosmetic table, queried through the engine,
// which hands the blocker's generic-hiding answer to the cosmetic cache.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cosmetic/cosmetic_filter_cache_builder.h"
#include "engine.h"
#include "engine_testing.h"
#include "filters/cosmetic.h"
#include "filters/network.h"
#include "network/fb_network_builder.h"
#include "test_support/engines.h"
#include "test_support/long_hosts.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

std::shared_ptr<const EngineImage> build_image(const std::vector<std::string>& network,
                                               const std::vector<std::string>& cosmetic) {
  ImageBuilder image;
  std::vector<NetworkFilterListBuilder> builders = NetworkFilterListBuilder::create_all();
  for (const std::string& line : network) {
    NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
    auto* rule = std::get_if<NetworkFilter>(&parsed);
    EXPECT_NE(rule, nullptr) << line;
    if (rule == nullptr) continue;
    for (NetworkListId id : test_support::route_for_test(*rule)) {
      NetworkFilterListBuilder::add(builders, *rule, -1, -1, id, image);
    }
  }
  CosmeticFilterCacheBuilder cosmetic_builder;
  for (const std::string& line : cosmetic) {
    auto parsed = CosmeticFilter::from_rule_text(line, false, PermissionBits{});
    auto* rule = std::get_if<CosmeticFilter>(&parsed);
    EXPECT_NE(rule, nullptr) << line;
    if (rule != nullptr) cosmetic_builder.add_rule(std::move(*rule), image.fbb);
  }
  auto lists = NetworkFilterListBuilder::finish(std::move(builders), {}, image);
  auto table = std::move(cosmetic_builder).write(image.fbb);
  auto sources = image.fbb.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
  auto domains = image.fbb.CreateVector(image.domain_ids.hashes());
  image.fbb.Finish(flat::CreateImageRoot(image.fbb, lists, domains, table, false, sources));
  std::span<const uint8_t> bytes(image.fbb.GetBufferPointer(), image.fbb.GetSize());
  return EngineImage::open(AlignedImageBuffer::copy_from(bytes));
}

using test_support::sorted;

// An engine over `image` whose scriptlets and redirects come from
// `resources`.
Engine engine_of(std::shared_ptr<const EngineImage> image,
                 const test_support::FakeResources& resources) {
  Engine engine = engine_testing::install_image(std::move(image));
  engine_testing::set_resources(engine, std::make_unique<test_support::FakeResources>(resources));
  return engine;
}

TEST(CosmeticPageQuery, EndToEnd) {
  const auto image =
      build_image({"@@||quiet.com^$generichide"},
                  {"##[misc]", "##.generic-class", "example.com##.ad", "shop.example.com#@#.ad",
                   "quiet.com##.host", "example.com##+js(foo, 1)",
                   // A page selector that is also generic is hidden once.
                   "other.org##[misc]"});
  test_support::FakeResources resources;
  resources.add("foo.js", ResourceKind::template_kind, "foo({{1}});");
  const Engine engine = engine_of(image, resources);

  struct Case {
    std::string_view url;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
    std::string script;
    bool generichide;
  };
  const Case kCases[] = {
      {"not a url", {}, {}, "", false},
      {"https://example.com/page",
       {".ad", "[misc]"},
       {},
       "try {\nfoo(1);\n} catch ( e ) { }\n",
       false},
      {"https://shop.example.com/",
       {"[misc]"},
       {".ad"},
       "try {\nfoo(1);\n} catch ( e ) { }\n",
       false},
      {"https://quiet.com/", {".host"}, {}, "", true},
      {"https://sub.quiet.com/", {".host"}, {}, "", true},
      {"https://other.org/", {"[misc]"}, {}, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const CosmeticPageResult result = engine_testing::query_page(engine, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
    EXPECT_EQ(result.script, c.script);
    EXPECT_EQ(result.generichide, c.generichide);
    EXPECT_TRUE(result.procedural_actions.empty());
  }
  const std::string_view classes[] = {"generic-class"};
  EXPECT_EQ(engine_testing::hidden_selectors(engine, classes, {}, {}),
            std::vector<std::string>{".generic-class"});
}

// Pages whose hosts have very many labels get their answers: the
// generic-hiding check still finds a rule on a parent domain. Such a host is
// its own registrable domain, so no hostname rule of a parent applies. A host
// with a non-ASCII byte is converted only up to 1,024 bytes; a longer one
// leaves the url unparsed, and the page gets the empty result.
TEST(CosmeticPageQuery, HostsOfVeryManyLabels) {
  using test_support::repeated;
  const auto image = build_image({"@@$generichide,domain=quiet.com"},
                                 {"##[misc]", "quiet.com##.host", "com##.tld"});
  const Engine engine = engine_of(image, test_support::FakeResources());
  struct Case {
    std::string url;
    std::vector<std::string> hide;
    bool generichide;
  };
  const Case kCases[] = {
      {"https://" + repeated("a.", 100'000) + "quiet.com/", {}, true},
      {"https://" + repeated("a.", 100'000) + "com/", {"[misc]"}, false},
      {"https://" + repeated("\xc3\xbc.", 20) + "quiet.com/", {".host", ".tld"}, true},
      {"https://" + repeated("\xc3\xbc.", 300) + "quiet.com/", {}, true},  // 909 bytes
      {"https://" + repeated("\xc3\xbc.", 300) + "com/", {"[misc]"}, false},
      {"https://" + repeated("\xc3\xbc.", 100'000) + "com/", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    const CosmeticPageResult result = engine_testing::query_page(engine, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(result.generichide, c.generichide);
  }
}

}  // namespace
}  // namespace veltrosia
