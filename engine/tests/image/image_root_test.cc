/*
 * Tests the writers for the image's source information table and for its root table.
 * `write_source_info_table` is driven case by case from a table of setters and read-back checks,
 * and `present_slots` confirms which fields were written. Counts of zero and unset strings are
 * left out of the table, while an empty invalid-lines list is kept. `finish_image_root` finishes
 * the builder with the root and returns the finished bytes. It throws an `InternalError` naming
 * any required part that is absent.
 */
#include "image/image_root.h"

#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "test_support/table_slots.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using test_support::present_slots;

TEST(SourceInfoWriterTest, EachPartReadsBackFromItsOwnSlotAndZeroCountsAreLeftOut) {
  using S = flat::SourceInfo;
  struct Case {
    const char* name;
    std::vector<flatbuffers::voffset_t> slots;
    // Fills one part of `SourceInfoParts`. The builder is passed in because string and vector
    // parts must be created in the same buffer.
    void (*set)(FlatBufferBuilder&, SourceInfoParts&);
    // Reads the finished table back to check that the stored value matches the one the setter
    // wrote.
    bool (*reads_back)(const S&);
  };
  const Case cases[] = {
      {"title",
       {S::VT_TITLE},
       [](FlatBufferBuilder& b, SourceInfoParts& p) { p.title = b.CreateString("Ads"); },
       [](const S& s) { return s.title()->str() == "Ads"; }},
      {"homepage",
       {S::VT_HOMEPAGE},
       [](FlatBufferBuilder& b, SourceInfoParts& p) { p.homepage = b.CreateString("https://h/"); },
       [](const S& s) { return s.homepage()->str() == "https://h/"; }},
      {"network_filter_count",
       {S::VT_NETWORK_FILTER_COUNT},
       [](FlatBufferBuilder&, SourceInfoParts& p) { p.network_filter_count = 7; },
       [](const S& s) { return s.network_filter_count() == 7; }},
      {"cosmetic_filter_count",
       {S::VT_COSMETIC_FILTER_COUNT},
       [](FlatBufferBuilder&, SourceInfoParts& p) { p.cosmetic_filter_count = 8; },
       [](const S& s) { return s.cosmetic_filter_count() == 8; }},
      {"parse_error",
       {S::VT_PARSE_ERROR},
       [](FlatBufferBuilder&, SourceInfoParts& p) { p.parse_error = 9; },
       [](const S& s) { return s.parse_error() == 9; }},
      {"invalid_lines",
       {S::VT_INVALID_LINES},
       [](FlatBufferBuilder& b, SourceInfoParts& p) {
         const std::vector<std::string_view> lines = {"##", "$$bad"};
         p.invalid_lines = write_strings(b, lines);
       },
       [](const S& s) {
         return s.invalid_lines()->size() == 2 && s.invalid_lines()->Get(1)->str() == "$$bad";
       }},
      // A debug image keeps the list of invalid lines even when it is empty.
      {"no invalid lines",
       {S::VT_INVALID_LINES},
       [](FlatBufferBuilder& b, SourceInfoParts& p) { p.invalid_lines = write_strings(b, {}); },
       [](const S& s) { return s.invalid_lines()->size() == 0; }},
      {"zero counts",
       {},
       [](FlatBufferBuilder&, SourceInfoParts& p) {
         // Zero is written explicitly, so this case checks that the writer leaves zero counts out
         // and does not just keep their defaults.
         p.network_filter_count = p.cosmetic_filter_count = p.parse_error = 0;
       },
       [](const S& s) {
         return s.network_filter_count() == 0 && s.cosmetic_filter_count() == 0 &&
                s.parse_error() == 0 && s.title() == nullptr && s.invalid_lines() == nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatBufferBuilder builder;
    SourceInfoParts parts;
    c.set(builder, parts);
    builder.Finish(write_source_info_table(builder, parts));

    const auto& table = *flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
    EXPECT_EQ(present_slots(table, S::VT_TITLE, S::VT_INVALID_LINES), c.slots);
    // The generic table is reinterpreted as `SourceInfo` so that the generated accessors can read
    // the fields.
    EXPECT_TRUE(c.reads_back(*reinterpret_cast<const S*>(&table)));
  }
}

TEST(ImageRootWriterTest, FinishesTheBufferWithTheRoot) {
  FlatBufferBuilder builder;
  const std::vector<uint64_t> hashes = {11, 12};
  ImageRootParts parts;
  parts.network_rules =
      builder.CreateVector(std::vector<flatbuffers::Offset<flat::NetworkFilterList>>{});
  parts.unique_domains_hashes = write_u64_vector(builder, hashes);
  parts.cosmetic_filters = TableWriter(builder).finish<flat::CosmeticFilterTable>();
  parts.debug = true;
  parts.source_info = builder.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
  // Returns a span over the builder's finished bytes, so the span is valid only while `builder`
  // lives and is not changed.
  const std::span<const uint8_t> payload = finish_image_root(builder, parts);

  EXPECT_EQ(payload.data(), builder.GetBufferPointer());
  EXPECT_EQ(payload.size(), builder.GetSize());
  const flat::ImageRoot& root = *flatbuffers::GetRoot<flat::ImageRoot>(payload.data());
  EXPECT_TRUE(root.debug());
  ASSERT_EQ(root.unique_domains_hashes()->size(), 2u);
  EXPECT_EQ(root.unique_domains_hashes()->Get(1), 12u);
  EXPECT_EQ(root.network_rules()->size(), 0u);
  // An empty `CosmeticFilterTable` still counts as present; only a null offset is treated as
  // missing.
  EXPECT_NE(root.cosmetic_filters(), nullptr);
  EXPECT_EQ(root.source_info()->size(), 0u);
}

TEST(ImageRootWriterTest, AMissingPartIsAnInternalErrorNamingIt) {
  using Parts = ImageRootParts;
  struct Case {
    void (*drop)(Parts&);
    const char* message;
  };
  const Case cases[] = {
      {[](Parts& p) { p.network_rules.o = 0; }, "missing required field network_rules"},
      {[](Parts& p) { p.unique_domains_hashes.o = 0; },
       "missing required field unique_domains_hashes"},
      {[](Parts& p) { p.cosmetic_filters.o = 0; }, "missing required field cosmetic_filters"},
      {[](Parts& p) { p.source_info.o = 0; }, "missing required field source_info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FlatBufferBuilder builder;
    const auto empty = builder.CreateVector(std::vector<uint32_t>{});
    Parts parts;
    // Every part starts with the same nonzero offset, so each case leaves exactly one part
    // missing: the one its `drop` function sets to zero.
    parts.network_rules.o = empty.o;
    parts.unique_domains_hashes.o = empty.o;
    parts.cosmetic_filters.o = empty.o;
    parts.source_info.o = empty.o;
    c.drop(parts);
    try {
      // The return value is not used; only the exception and its message matter here.
      finish_image_root(builder, parts);
      ADD_FAILURE() << "expected an internal error";
    } catch (const InternalError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace veltrosia
