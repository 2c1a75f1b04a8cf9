// The page query end to end: a real image with network lists (for the
// generic-hiding check) and the cosmetic table, queried through a `Blocker`.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "blocker.h"
#include "cosmetic_filter_cache.h"
#include "cosmetic_filter_cache_builder.h"
#include "filters/cosmetic.h"
#include "filters/fb_network_builder.h"
#include "filters/network.h"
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
    for (NetworkListId id : testing::route_for_test(*rule)) {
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

template <typename Texts>
std::vector<std::string> sorted(const Texts& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CosmeticPageQuery, EndToEnd) {
  const auto image = build_image({"@@||quiet.com^$generichide"},
                                 {"##[misc]", "##.generic-class", "example.com##.ad",
                                  "shop.example.com#@#.ad", "quiet.com##.host", "example.com##+js(foo, 1)",
                                  // A page selector that is also generic is hidden once.
                                  "other.org##[misc]"});
  const Blocker blocker = Blocker::from_image(image);
  const CosmeticFilterCache cache(image);
  testing::FakeResources resources;
  resources.add("foo.js", ResourceKind::template_kind, "foo({{1}});");

  struct Case {
    std::string_view url;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
    std::string script;
    bool generichide;
  };
  const Case kCases[] = {
      {"not a url", {}, {}, "", false},
      {"https://example.com/page", {".ad", "[misc]"}, {}, "try {\nfoo(1);\n} catch ( e ) { }\n", false},
      {"https://shop.example.com/", {"[misc]"}, {".ad"}, "try {\nfoo(1);\n} catch ( e ) { }\n", false},
      {"https://quiet.com/", {".host"}, {}, "", true},
      {"https://sub.quiet.com/", {".host"}, {}, "", true},
      {"https://other.org/", {"[misc]"}, {}, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const CosmeticPageResult result = cache.query_page(blocker, resources, c.url);
    EXPECT_EQ(sorted(result.hide_selectors()), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
    EXPECT_EQ(result.script, c.script);
    EXPECT_EQ(result.generichide, c.generichide);
    EXPECT_TRUE(result.procedural_actions.empty());
  }
  const std::string_view classes[] = {"generic-class"};
  EXPECT_EQ(cache.hidden_selectors(classes, {}, {}), std::vector<std::string>{".generic-class"});
}

}  // namespace
}  // namespace veltrosia
