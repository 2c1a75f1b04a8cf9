/*
 * Tests that write_network_filter_table stores each NetworkFilterParts field in its own vtable
 * slot and leaves defaulted ones out, and that write_network_filter_list combines two written
 * token multimaps into a list readable through NetworkFilterListView. Rules are built into a
 * FlatBufferBuilder and the buffer is finished. The root is then read back, either directly or
 * after copying into an AlignedImageBuffer. The helper masks_under drains a map cursor so that
 * stored order and absent keys compare as plain vectors. A list whose filter map offset is null
 * must raise InternalError naming that field.
 */
#include "image/network_tables.h"

#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/unsafe_tools.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using F = flat::NetworkFilter;

// Every field gets a distinct value, so a field written into the wrong slot would read back as
// another field's value and fail its check.
TEST(NetworkFilterWriterTest, EachPartReadsBackFromItsOwnSlot) {
  FlatBufferBuilder builder;
  NetworkFilterParts parts;
  parts.mask = 5;
  parts.opt_domains = builder.CreateVector(std::vector<uint32_t>{1});
  parts.opt_not_domains = builder.CreateVector(std::vector<uint32_t>{2});
  parts.opt_to_domains = builder.CreateVector(std::vector<uint32_t>{3});
  parts.opt_not_to_domains = builder.CreateVector(std::vector<uint32_t>{4});
  parts.single_pattern = builder.CreateString("single");
  const std::vector<std::string_view> multi = {"multi"};
  parts.multi_patterns = write_strings(builder, multi);
  parts.modifier_option = builder.CreateString("modifier");
  parts.hostname = builder.CreateString("hostname");
  parts.tag = builder.CreateString("tag");
  parts.raw_line = builder.CreateString("raw");
  parts.source_index = 6;
  parts.line_number = 7;
  // The rule table is made the buffer root, so GetRoot below finds it directly.
  builder.Finish(write_network_filter_table(builder, parts));

  const F& rule = *flatbuffers::GetRoot<F>(builder.GetBufferPointer());
  EXPECT_EQ(rule.mask(), 5u);
  EXPECT_EQ(rule.opt_domains()->Get(0), 1u);
  EXPECT_EQ(rule.opt_not_domains()->Get(0), 2u);
  EXPECT_EQ(rule.opt_to_domains()->Get(0), 3u);
  EXPECT_EQ(rule.opt_not_to_domains()->Get(0), 4u);
  EXPECT_EQ(rule.single_pattern()->str(), "single");
  EXPECT_EQ(rule.multi_patterns()->Get(0)->str(), "multi");
  EXPECT_EQ(rule.modifier_option()->str(), "modifier");
  EXPECT_EQ(rule.hostname()->str(), "hostname");
  EXPECT_EQ(rule.tag()->str(), "tag");
  EXPECT_EQ(rule.raw_line()->str(), "raw");
  EXPECT_EQ(rule.source_index(), 6);
  EXPECT_EQ(rule.line_number(), 7);
}

TEST(NetworkFilterWriterTest, DefaultPartsWriteATableWithoutFields) {
  FlatBufferBuilder builder;
  builder.Finish(write_network_filter_table(builder, NetworkFilterParts{}));
  const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
  // Slots advance by 2 because vtable entries are 16-bit offsets. Walking from VT_MASK to
  // VT_LINE_NUMBER visits each slot from mask to line_number, and an offset of 0 means the field
  // was not stored.
  for (flatbuffers::voffset_t slot = F::VT_MASK; slot <= F::VT_LINE_NUMBER; slot += 2) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(table->GetOptionalFieldOffset(slot), 0);
  }
  // With nothing stored, the accessors fall back to the schema defaults, and this checks them for
  // the three scalars.
  const F& rule = *reinterpret_cast<const F*>(table);
  EXPECT_EQ(rule.mask(), 0x20331fffu);
  EXPECT_EQ(rule.source_index(), -1);
  EXPECT_EQ(rule.line_number(), -1);
}

// The masks of the rules under `key` of `map`, in stored order.
std::vector<uint32_t> masks_under(const FilterMapView& map, uint32_t key) {
  std::vector<uint32_t> masks;
  // When find gives no cursor for the key, the vector stays empty, so an absent key compares equal
  // to {}.
  if (auto cursor = map.find(key)) {
    while (const F* rule = cursor->next()) masks.push_back(rule->mask());
  }
  return masks;
}

TEST(NetworkFilterListWriterTest, EachMapReadsBackThroughTheListView) {
  FlatBufferBuilder builder;
  // Each call writes a table holding only a mask, so the mask alone identifies which rule a cursor
  // returned.
  const auto rule = [&](uint32_t mask) {
    NetworkFilterParts parts;
    parts.mask = mask;
    return write_network_filter_table(builder, parts);
  };
  const auto first = rule(1);
  const auto second = rule(2);
  TokenFilterMultimapBuilder tokens;
  // Key 7 gets two entries, first then second, and key 3 gets one. The checks below expect each
  // key to return its own rules in pushed order, e.g. key 7 yields masks {1, 2}.
  tokens.push({7, 0, first});
  tokens.push({3, 0, second});
  tokens.push({7, 0, second});
  TokenFilterMultimapBuilder domains;
  domains.push({5, 0, second});
  // write consumes each builder, hence the std::move. Both maps are written before the list table
  // that stores their offsets.
  const auto written_tokens = std::move(tokens).write(builder);
  const auto written_domains = std::move(domains).write(builder);
  builder.Finish(write_network_filter_list(builder, written_tokens, written_domains));
  // Read where a loaded image lies: in an 8-byte aligned buffer.
  const AlignedImageBuffer image = AlignedImageBuffer::copy_from(
      std::span<const uint8_t>(builder.GetBufferPointer(), builder.GetSize()));

  // The list is viewed through the aligned copy rather than through the builder's own memory.
  const NetworkFilterListView list(
      *flatbuffers::GetRoot<flat::NetworkFilterList>(image.data().data()));
  EXPECT_FALSE(list.is_empty());
  EXPECT_EQ(masks_under(list.filter_map(), 3), (std::vector<uint32_t>{2}));
  EXPECT_EQ(masks_under(list.filter_map(), 7), (std::vector<uint32_t>{1, 2}));
  // Key 5 exists only in the domain map, so the token map returns nothing for it; this shows that
  // the two maps are kept apart.
  EXPECT_EQ(masks_under(list.filter_map(), 5), (std::vector<uint32_t>{}));
  EXPECT_EQ(masks_under(list.opt_domains_map(), 5), (std::vector<uint32_t>{2}));
  EXPECT_EQ(masks_under(list.opt_domains_map(), 7), (std::vector<uint32_t>{}));
}

TEST(NetworkFilterListWriterTest, EmptyMapsGiveAnEmptyListAndAbsentOnesAnInternalError) {
  FlatBufferBuilder builder;
  // Maps written from empty builders still yield real offsets, so both required fields are present
  // and the list reads as empty.
  const auto empty_tokens = TokenFilterMultimapBuilder().write(builder);
  const auto empty_domains = TokenFilterMultimapBuilder().write(builder);
  builder.Finish(write_network_filter_list(builder, empty_tokens, empty_domains));
  const AlignedImageBuffer image = AlignedImageBuffer::copy_from(
      std::span<const uint8_t>(builder.GetBufferPointer(), builder.GetSize()));
  EXPECT_TRUE(
      NetworkFilterListView(*flatbuffers::GetRoot<flat::NetworkFilterList>(image.data().data()))
          .is_empty());

  // A fresh builder is used because the first one is already finished.
  FlatBufferBuilder other;
  const auto domains = TokenFilterMultimapBuilder().write(other);
  try {
    // A default-constructed Offset stands for a missing filter map. The writer rejects it and
    // names the field in the exception message.
    write_network_filter_list(other, {}, domains);
    ADD_FAILURE() << "expected an internal error";
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.what(), "missing required field filter_map_index");
  }
}

}  // namespace
}  // namespace veltrosia
