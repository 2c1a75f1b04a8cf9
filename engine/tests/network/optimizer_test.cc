/*
 * Tests rule fusion as the image builder applies it. key_zero_rules reads back the tables stored
 * under key 0 of one list. The tests check that rules with equal masks are stored as one rule
 * whose multi pattern lists the members' texts. They also check how an empty member pattern, tags,
 * debug positions and raw lines are carried over. fuse_rules is also called directly on hand-made
 * NetworkFilter values. The last two tests check that badfilter lines remove the rules they name
 * and that every list is written even when it holds no rules.
 */
#include "network/optimizer.h"

#include <gtest/gtest.h>

#include "image/network_tables.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;

// The tables under key 0 of one list's token index, in stored order.
std::vector<const flat::NetworkFilter*> key_zero_rules(const EngineImage& image, NetworkListId id) {
  NetworkFilterListView list(network_list_at(image.root(), static_cast<size_t>(id)));
  std::vector<const flat::NetworkFilter*> rules;
  FilterMapView map = list.filter_map();
  // A key that is absent gives no cursor, and the cursor's next returns null after the last table,
  // so the loop ends either way.
  if (auto cursor = map.find(0)) {
    while (const flat::NetworkFilter* table = cursor->next()) rules.push_back(table);
  }
  return rules;
}

std::vector<std::string> multi_texts(const flat::NetworkFilter& table) {
  std::vector<std::string> texts;
  // A rule without a multi pattern, such as a single-pattern rule or a fused rule with an empty
  // member, gives an empty vector.
  if (table.multi_patterns() == nullptr) return texts;
  for (const auto* text : *table.multi_patterns()) texts.push_back(text->str());
  return texts;
}

TEST(FusionGroupKeyTest, BinaryMaskAndCompleteRegexBit) {
  // The key is the mask's binary digits without leading zeros, then a colon and a flag; the second
  // mask is the one whose flag is true.
  EXPECT_EQ(fusion_group_key(0x20331fff), "100000001100110001111111111111:false");
  EXPECT_EQ(fusion_group_key(0x01000001), "1000000000000000000000001:true");
}

TEST(RuleFusionTest, AnEmptyMemberPatternEmptiesTheFusedPattern) {
  auto built = build_network_image(
      {"$image,third-party", "/a$image,third-party", "/b$script", "/c$image,third-party"});
  auto rules = key_zero_rules(*built.image, NetworkListId::filters);
  ASSERT_EQ(rules.size(), 2u);
  // One member has no pattern, so the fused rule has neither pattern field;
  // the $script rule stays alone with its single pattern.
  const flat::NetworkFilter* fused = rules[0]->single_pattern() ? rules[1] : rules[0];
  const flat::NetworkFilter* single = rules[0]->single_pattern() ? rules[0] : rules[1];
  EXPECT_EQ(fused->single_pattern(), nullptr);
  EXPECT_EQ(fused->multi_patterns(), nullptr);
  ASSERT_NE(single->single_pattern(), nullptr);
  EXPECT_EQ(single->single_pattern()->str(), "/b");
}

TEST(RuleFusionTest, MultiPatternKeepsMemberOrderAndDuplicates) {
  // The $script rule has a different mask and stays alone, while the four $image rules fuse,
  // keeping the repeated "/a".
  auto built = build_network_image({"/a$image", "/b$image", "/c$image", "/a$image", "/x$script"});
  auto rules = key_zero_rules(*built.image, NetworkListId::filters);
  ASSERT_EQ(rules.size(), 2u);
  const flat::NetworkFilter* fused = rules[0]->multi_patterns() ? rules[0] : rules[1];
  const flat::NetworkFilter* single = rules[0]->multi_patterns() ? rules[1] : rules[0];
  EXPECT_EQ(multi_texts(*fused), (std::vector<std::string>{"/a", "/b", "/c", "/a"}));
  EXPECT_EQ(fused->single_pattern(), nullptr);
  ASSERT_NE(single->single_pattern(), nullptr);
  EXPECT_EQ(single->single_pattern()->str(), "/x");
}

TEST(RuleFusionTest, TaggedRulesFuseWithTheFirstTag) {
  auto built = build_network_image({"/a$tag=x", "/b$tag=y"});
  // Both rules land in the tagged list and fuse into one, which keeps only the first member's tag,
  // "x".
  auto rules = key_zero_rules(*built.image, NetworkListId::tagged);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->tag()->str(), "x");
}

TEST(RuleFusionTest, FusedRulesCarryNoPositionEvenInDebugBuilds) {
  // Even in a debug build the fused rule has -1 for both positions, and its raw line joins the
  // members' lines with " <+> ".
  auto built = build_network_image({"/a$image", "/b$image"}, /*debug=*/true);
  auto rules = key_zero_rules(*built.image, NetworkListId::filters);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->line_number(), -1);
  EXPECT_EQ(rules[0]->source_index(), -1);
  EXPECT_EQ(rules[0]->raw_line()->str(), "/a$image <+> /b$image");
}

// Raw lines of the members that have one are joined in member order, an
// empty one included; only an empty joined text keeps the first rule's.
TEST(RuleFusionTest, RawLinesJoinEveryMemberThatHasOne) {
  const struct {
    std::vector<std::optional<std::string>> raw_lines;
    std::optional<std::string> fused;
  } kCases[] = {
      {{"a", std::nullopt, "b"}, "a <+> b"},
      {{"", "x"}, " <+> x"},
      {{"x", ""}, "x <+> "},
      {{"", ""}, " <+> "},
      {{std::nullopt, ""}, std::nullopt},  // joined text empty: the first rule's stays
      {{std::nullopt, std::nullopt}, std::nullopt},
  };
  // Every member gets the default mask and the pattern "p", so each row fuses into exactly one
  // rule, and only the raw lines differ.
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.raw_lines));
    std::vector<NetworkFilter> members;
    for (const auto& raw : c.raw_lines) {
      NetworkFilter rule;
      rule.mask = network_mask::default_mask;
      rule.pattern = FilterPattern::single(RuleText::owned("p"));
      if (raw) rule.raw_line = RuleText::owned(*raw);
      members.push_back(std::move(rule));
    }
    std::vector<NetworkFilter> fused = fuse_rules(std::move(members));
    ASSERT_EQ(fused.size(), 1u);
    ASSERT_EQ(fused[0].raw_line.has_value(), c.fused.has_value());
    if (c.fused) {
      EXPECT_EQ(fused[0].raw_line->view(), *c.fused);
    }
  }
}

TEST(RuleFusionTest, BadfilterCancelsParkedAndWrittenRules) {
  auto built = build_network_image(
      {"/a$image", "/a$image,badfilter", "||ads.example.com^", "||ads.example.com^$badfilter"});
  // Each rule is cancelled by its badfilter twin, so the list read at index 5 ends with no rules.
  NetworkFilterListView list(network_list_at(built.image->root(), 5));
  EXPECT_TRUE(list.is_empty());
}

TEST(RuleFusionTest, EveryListIsWrittenEvenWhenEmpty) {
  auto built = build_network_image({});
  // Even with no rule lines, network_rules holds one entry per list id, and every filter map has
  // no values.
  ASSERT_EQ(built.image->root().network_rules()->size(), kNetworkListCount);
  for (size_t id = 0; id < kNetworkListCount; ++id) {
    NetworkFilterListView list(network_list_at(built.image->root(), id));
    EXPECT_TRUE(list.is_empty());
    EXPECT_EQ(list.table().filter_map_values()->size(), 0u);
  }
}

}  // namespace
}  // namespace veltrosia
