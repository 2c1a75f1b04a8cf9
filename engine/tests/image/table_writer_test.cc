/*
 * Tests TableWriter, which adds scalar and offset fields to a flatbuffers table by slot, each
 * scalar with a default to compare against, and the writer helpers declared beside it. The
 * byte-exact test checks that defaulted and null fields are left out and that call order does not
 * change the output. The sharing test checks that tables storing the same slots share one vtable.
 * Further tests cover required-field checks in finish, the kMaxImageSize limit, the string-vector
 * writers and the 8-byte alignment of uint64 vectors.
 */
#include "image/table_writer.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/image_generated.h"
#include "image/network_tables.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using F = flat::NetworkFilter;

// Copies the finished bytes out so they outlive the builder and can be compared byte for byte.
std::vector<uint8_t> bytes_of(const FlatBufferBuilder& builder) {
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// A rule with mask 5, pattern "ab" and line 7, its fields added in the order
// given; defaults passed for every other scalar.
std::vector<uint8_t> small_rule(bool reversed_calls) {
  FlatBufferBuilder builder;
  const auto pattern = builder.CreateString("ab");
  TableWriter table(builder);
  if (reversed_calls) {
    // This branch adds the slots in descending order and skips the hostname call, yet it must
    // match the other branch exactly.
    table.add_i32(F::VT_LINE_NUMBER, 7, -1);
    // The value equals its default, so no field is stored for this slot.
    table.add_i32(F::VT_SOURCE_INDEX, -1, -1);
    table.add_offset(F::VT_SINGLE_PATTERN, pattern);
    table.add_u32(F::VT_MASK, 5, 0x20331fff);
  } else {
    table.add_u32(F::VT_MASK, 5, 0x20331fff);
    table.add_offset(F::VT_SINGLE_PATTERN, pattern);
    // A null offset counts as absent, so this call adds nothing to the table.
    table.add_offset(F::VT_HOSTNAME, flatbuffers::Offset<flatbuffers::String>());
    table.add_i32(F::VT_SOURCE_INDEX, -1, -1);
    table.add_i32(F::VT_LINE_NUMBER, 7, -1);
  }
  builder.Finish(table.finish<F>());
  return bytes_of(builder);
}

TEST(TableWriterTest, WritesTheConventionalBytes) {
  // Fields widest first, highest slot first: line_number (28), then
  // single_pattern (14), then mask (4); source_index (-1) is left out.
  const std::vector<uint8_t> expected = {
      0x24, 0x00, 0x00, 0x00,  // root offset: table at 36
      0x00, 0x00,              // padding
      // vtable at 6: 30 bytes, table of 16 bytes, slots 4..28
      0x1e, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00,                                                        // 4 mask, 6-12 absent
      0x08, 0x00,                                                  // 14 single_pattern
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16-24 absent
      0x00, 0x00,                                                  // 26 source_index absent
      0x0c, 0x00,                                                  // 28 line_number
      0x1e, 0x00, 0x00, 0x00,                        // table at 36: vtable 30 bytes before
      0x05, 0x00, 0x00, 0x00,                        // mask 5
      0x08, 0x00, 0x00, 0x00,                        // single_pattern: string at 52
      0x07, 0x00, 0x00, 0x00,                        // line_number 7
      0x02, 0x00, 0x00, 0x00, 'a', 'b', 0x00, 0x00,  // "ab", NUL, padding
  };
  // Both call orders are compared against one byte table, so the layout may depend only on which
  // fields are stored, not on the sequence of calls.
  EXPECT_EQ(small_rule(false), expected);
  EXPECT_EQ(small_rule(true), expected);

  // Reading the expected bytes back through the generated accessors confirms they form a valid
  // table. source_index is absent there, so it reads as its default, -1.
  const auto* rule = flatbuffers::GetRoot<F>(expected.data());
  EXPECT_EQ(rule->mask(), 5u);
  EXPECT_EQ(rule->single_pattern()->str(), "ab");
  EXPECT_EQ(rule->source_index(), -1);
  EXPECT_EQ(rule->line_number(), 7);
}

TEST(TableWriterTest, LeavesOutDefaultsAndSharesVtables) {
  FlatBufferBuilder builder;
  TableWriter first(builder);
  // The mask equals its default and is dropped, so a and b each store only source_index and can
  // share one vtable.
  first.add_u32(F::VT_MASK, 0x20331fff, 0x20331fff);
  first.add_i32(F::VT_SOURCE_INDEX, 3, -1);
  const auto a = first.finish<F>();
  TableWriter second(builder);
  second.add_i32(F::VT_SOURCE_INDEX, 4, -1);
  const auto b = second.finish<F>();
  TableWriter root(builder);
  // The ImageRoot table stores a different slot, so it needs a vtable of its own.
  root.add_bool(flat::ImageRoot::VT_DEBUG, true, false);
  const auto r = root.finish<flat::ImageRoot>();
  builder.Finish(r);

  const uint8_t* base = builder.GetBufferPointer();
  // Offset values count back from the end of the buffer, so a table lies at the buffer size minus
  // its offset.
  const auto table_at = [&](flatbuffers::uoffset_t offset) {
    return reinterpret_cast<const flatbuffers::Table*>(base + builder.GetSize() - offset);
  };
  EXPECT_EQ(table_at(a.o)->GetOptionalFieldOffset(F::VT_MASK), 0);
  EXPECT_EQ(table_at(a.o)->GetVTable(), table_at(b.o)->GetVTable());
  EXPECT_NE(table_at(a.o)->GetVTable(), table_at(r.o)->GetVTable());
  EXPECT_EQ(reinterpret_cast<const F*>(table_at(a.o))->mask(), 0x20331fffu);
  EXPECT_EQ(reinterpret_cast<const F*>(table_at(b.o))->source_index(), 4);
  EXPECT_TRUE(flatbuffers::GetRoot<flat::ImageRoot>(base)->debug());
}

TEST(TableWriterTest, MissingRequiredFieldIsAnInternalError) {
  FlatBufferBuilder builder;
  // One empty vector fills both index slots. The two values slots stay unset, so two required
  // fields are missing.
  const auto empty = builder.CreateVector(std::vector<uint32_t>{});
  TableWriter table(builder);
  table.add_offset(flat::NetworkFilterList::VT_FILTER_MAP_INDEX, empty);
  table.add_offset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, empty);
  try {
    // finish goes through the slots in kNetworkFilterListRequired and throws for the first one
    // that is not stored, even though two are missing here.
    table.finish<flat::NetworkFilterList>(kNetworkFilterListRequired);
    FAIL() << "expected an internal error";
  } catch (const InternalError& error) {
    // Checked in slot order: filter_map_values (6) before opt_domains_map_values (10).
    EXPECT_STREQ(error.what(), "missing required field filter_map_values");
  }
}

// Sizes up to and including kMaxImageSize pass, and one byte more throws, so the limit is
// inclusive.
TEST(ImageSizeTest, ABufferBeyondTwoGigabytesIsAnInternalError) {
  struct Case {
    size_t size;
    bool allowed;
  };
  const Case cases[] = {
      {0, true},
      {kMaxImageSize - 1, true},
      {kMaxImageSize, true},
      {kMaxImageSize + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    if (c.allowed) {
      EXPECT_NO_THROW(check_image_size(c.size));
      continue;
    }
    try {
      check_image_size(c.size);
      ADD_FAILURE() << "expected an internal error";
    } catch (const InternalError& error) {
      EXPECT_STREQ(error.what(), "cannot grow buffer beyond 2 gigabytes");
    }
  }
}

TEST(StringWritersTest, WriteEveryTextAsItsOwnString) {
  FlatBufferBuilder builder;
  // The duplicate and the empty text check that every input gets its own string, including a
  // zero-length one.
  const std::vector<std::string_view> views = {"same", "same", ""};
  const std::vector<std::string> owned = {"same", "x"};
  const auto from_views = write_strings(builder, views);
  const auto from_owned = write_owned_strings(builder, owned);
  // An empty input still writes a present vector of size 0. write_optional_offset_vector instead
  // returns no value for empty input, as the check below shows.
  const auto none = write_strings(builder, {});
  const std::vector<StringOffset> one = {builder.CreateString("k")};
  const auto optional_one = write_optional_offset_vector(builder, one);
  EXPECT_FALSE(write_optional_offset_vector(builder, {}).has_value());
  ASSERT_TRUE(optional_one.has_value());
  TableWriter table(builder);
  table.add_offset(flat::HostnameSpecificRules::VT_UNHIDE, from_views);
  table.add_offset(flat::HostnameSpecificRules::VT_UNINJECT_SCRIPT, from_owned);
  table.add_offset(flat::HostnameSpecificRules::VT_PROCEDURAL_ACTION, none);
  // Dereferencing is valid only because the ASSERT above stopped the test if optional_one were
  // empty.
  table.add_offset(flat::HostnameSpecificRules::VT_PROCEDURAL_ACTION_EXCEPTION, *optional_one);
  builder.Finish(table.finish<flat::HostnameSpecificRules>());

  const auto* rules = flatbuffers::GetRoot<flat::HostnameSpecificRules>(builder.GetBufferPointer());
  ASSERT_EQ(rules->unhide()->size(), 3u);
  EXPECT_EQ(rules->unhide()->Get(0)->str(), "same");
  EXPECT_EQ(rules->unhide()->Get(1)->str(), "same");
  EXPECT_EQ(rules->unhide()->Get(2)->str(), "");
  EXPECT_NE(rules->unhide()->Get(0), rules->unhide()->Get(1));  // not shared
  ASSERT_EQ(rules->uninject_script()->size(), 2u);
  EXPECT_EQ(rules->uninject_script()->Get(1)->str(), "x");
  EXPECT_EQ(rules->procedural_action()->size(), 0u);
  ASSERT_EQ(rules->procedural_action_exception()->size(), 1u);
  EXPECT_EQ(rules->procedural_action_exception()->Get(0)->str(), "k");
}

TEST(U64VectorWriterTest, AlignsEmptyAndNonEmptyVectors) {
  // Preceded by vectors of every parity of 4-byte words, so that only
  // explicit alignment puts the data on a multiple of 8.
  for (size_t count : {0, 1, 2}) {
    // count and before each take 0, 1 and 2, which gives nine layouts.
    for (size_t before : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << count << " after " << before);
      FlatBufferBuilder builder;
      const std::vector<uint64_t> values(count, 0x0102030405060708ull);
      // The before words shift the builder's position by 0, 4 or 8 bytes ahead of the u64 vector,
      // so any alignment in the result must come from write_u64_vector itself.
      builder.CreateVector(std::vector<uint32_t>(before, 1));
      const auto vector = write_u64_vector(builder, values);
      // The builder grows backwards, so this later vector ends up in front of the tested one in
      // the final buffer.
      builder.CreateVector(std::vector<uint32_t>{2});
      builder.Finish(vector);
      // Finish pads the buffer to the largest alignment any write asked for, so once the u64
      // vector asked for 8 the size must be a multiple of 8.
      EXPECT_EQ(builder.GetSize() % 8, 0u);
      const uint8_t* base = builder.GetBufferPointer();
      const auto* read = flatbuffers::GetRoot<flatbuffers::Vector<uint64_t>>(base);
      // The element data, which follows the 4-byte length, must itself be 8-aligned, including
      // when the vector is empty.
      EXPECT_EQ((reinterpret_cast<const uint8_t*>(read->data()) - base) % 8, 0);
      EXPECT_EQ(read->size(), count);
    }
  }
}

}  // namespace
}  // namespace veltrosia
