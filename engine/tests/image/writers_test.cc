/*
 * Tests the code that writes FlatBuffers tables for the image: the generic TableWriter and the
 * writers built on it for network filters, hostname rules, source info and the image root, plus
 * the string, optional-vector and u64-vector helpers and the image size check. Each test first
 * builds any strings and vectors a table points to, then adds scalar and offset fields through a
 * TableWriter or a part struct, and finishes the table. It then reads the buffer back, either
 * through the generated accessors or as a raw flatbuffers::Table whose slots are probed one by
 * one. The tests pin down the exact bytes written, fields left out when they hold their default,
 * shared vtables, and the InternalError messages for missing required fields and oversized
 * buffers.
 */
#include "image/writers.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/internal_error.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using F = flat::NetworkFilter;

// The builder fills its buffer from the back, so GetBufferPointer is the start of the finished
// data and GetSize its length; this copies exactly that range.
std::vector<uint8_t> bytes_of(const FlatBufferBuilder& builder) {
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// A rule with mask 5, pattern "ab" and line 7, its fields added in the order
// given; defaults passed for every other scalar.
std::vector<uint8_t> small_rule(bool reversed_calls) {
  FlatBufferBuilder builder;
  const auto pattern = builder.CreateString("ab");
  // The pattern string is created before the writer, so in the finished buffer it lies after the
  // table, at byte 52 of the expected bytes.
  TableWriter table(builder);
  // The two branches add fields in opposite orders, and only one of them passes a null hostname
  // offset; the test expects both to give the same bytes, so the output must not depend on call
  // order or on null offsets.
  if (reversed_calls) {
    table.add_i32(F::VT_LINE_NUMBER, 7, -1);
    // A value of -1 equals its default of -1, so this field is not written.
    table.add_i32(F::VT_SOURCE_INDEX, -1, -1);
    table.add_offset(F::VT_SINGLE_PATTERN, pattern);
    table.add_u32(F::VT_MASK, 5, 0x20331fff);
  } else {
    table.add_u32(F::VT_MASK, 5, 0x20331fff);
    table.add_offset(F::VT_SINGLE_PATTERN, pattern);
    // A default-constructed Offset is zero, and the expected bytes show the hostname slot as
    // absent.
    table.add_offset(F::VT_HOSTNAME, flatbuffers::Offset<flatbuffers::String>());
    table.add_i32(F::VT_SOURCE_INDEX, -1, -1);
    table.add_i32(F::VT_LINE_NUMBER, 7, -1);
  }
  builder.Finish(table.finish<F>());
  return bytes_of(builder);
}

// Inside the 16-byte table, the 4-byte vtable offset is at 0, mask at 4, single_pattern at 8 and
// line_number at 12, which matches the slot values 0x04, 0x08 and 0x0c in the vtable.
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
  EXPECT_EQ(small_rule(false), expected);
  EXPECT_EQ(small_rule(true), expected);

  // source_index still reads as -1 with its slot absent, because the accessor returns the schema
  // default; the default passed to add_i32 must match it.
  const auto* rule = flatbuffers::GetRoot<F>(expected.data());
  EXPECT_EQ(rule->mask(), 5u);
  EXPECT_EQ(rule->single_pattern()->str(), "ab");
  EXPECT_EQ(rule->source_index(), -1);
  EXPECT_EQ(rule->line_number(), 7);
}

TEST(TableWriterTest, LeavesOutDefaultsAndSharesVtables) {
  FlatBufferBuilder builder;
  TableWriter first(builder);
  // mask equals its default here, so only source_index is stored, giving this table the same
  // one-field shape as the second table.
  first.add_u32(F::VT_MASK, 0x20331fff, 0x20331fff);
  first.add_i32(F::VT_SOURCE_INDEX, 3, -1);
  const auto a = first.finish<F>();
  TableWriter second(builder);
  second.add_i32(F::VT_SOURCE_INDEX, 4, -1);
  const auto b = second.finish<F>();
  TableWriter root(builder);
  root.add_bool(flat::ImageRoot::VT_DEBUG, true, false);
  const auto r = root.finish<flat::ImageRoot>();
  builder.Finish(r);

  const uint8_t* base = builder.GetBufferPointer();
  // Offsets returned by finish count from the end of the buffer, so a table's address is the
  // buffer end minus the offset.
  const auto table_at = [&](flatbuffers::uoffset_t offset) {
    return reinterpret_cast<const flatbuffers::Table*>(base + builder.GetSize() - offset);
  };
  // An optional field offset of 0 means the vtable has no entry for the slot.
  EXPECT_EQ(table_at(a.o)->GetOptionalFieldOffset(F::VT_MASK), 0);
  // Both tables hold only source_index, so the builder reuses one vtable for them; the ImageRoot
  // table has a different shape and gets its own.
  EXPECT_EQ(table_at(a.o)->GetVTable(), table_at(b.o)->GetVTable());
  EXPECT_NE(table_at(a.o)->GetVTable(), table_at(r.o)->GetVTable());
  // With the slot absent, the accessor returns the schema default, which equals the value that was
  // passed.
  EXPECT_EQ(reinterpret_cast<const F*>(table_at(a.o))->mask(), 0x20331fffu);
  EXPECT_EQ(reinterpret_cast<const F*>(table_at(b.o))->source_index(), 4);
  EXPECT_TRUE(flatbuffers::GetRoot<flat::ImageRoot>(base)->debug());
}

TEST(TableWriterTest, MissingRequiredFieldIsAnInternalError) {
  FlatBufferBuilder builder;
  const auto empty = builder.CreateVector(std::vector<uint32_t>{});
  TableWriter table(builder);
  // Only the two index vectors are supplied, so both value vectors required by
  // kNetworkFilterListRequired are missing.
  table.add_offset(flat::NetworkFilterList::VT_FILTER_MAP_INDEX, empty);
  table.add_offset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, empty);
  try {
    // finish is given the required slots and throws on the first one that is missing, so the
    // message names only one of the two fields.
    table.finish<flat::NetworkFilterList>(kNetworkFilterListRequired);
    // FAIL returns from the test, so a missing throw is reported once.
    FAIL() << "expected an internal error";
  } catch (const InternalError& error) {
    // Checked in slot order: filter_map_values (6) before opt_domains_map_values (10).
    EXPECT_STREQ(error.what(), "missing required field filter_map_values");
  }
}

// Each part gets a distinct value, so a part written to the wrong slot reads back wrong.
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
  // Parts left at their initial values must write no field at all.
  builder.Finish(write_network_filter_table(builder, NetworkFilterParts{}));
  const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
  // Vtable entries are 2-byte voffset_t values, so stepping by 2 visits every slot from mask to
  // line_number.
  for (flatbuffers::voffset_t slot = F::VT_MASK; slot <= F::VT_LINE_NUMBER; slot += 2) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(table->GetOptionalFieldOffset(slot), 0);
  }
  const F& rule = *reinterpret_cast<const F*>(table);
  // Every slot is absent, so these values are the schema defaults returned by the accessors.
  EXPECT_EQ(rule.mask(), 0x20331fffu);
  EXPECT_EQ(rule.source_index(), -1);
  EXPECT_EQ(rule.line_number(), -1);
}

// The slots a table holds fields in, among `first` to `last`.
std::vector<flatbuffers::voffset_t> present_slots(const flatbuffers::Table& table,
                                                  flatbuffers::voffset_t first,
                                                  flatbuffers::voffset_t last) {
  std::vector<flatbuffers::voffset_t> slots;
  // A slot is reported only if the vtable gives it a nonzero field offset; absent slots and slots
  // past the end of a short vtable both read as 0.
  for (flatbuffers::voffset_t slot = first; slot <= last; slot += 2) {
    if (table.GetOptionalFieldOffset(slot) != 0) slots.push_back(slot);
  }
  return slots;
}

TEST(HostnameRulesWriterTest, EachListReadsBackFromItsOwnSlotAndEmptyListsAreLeftOut) {
  using H = flat::HostnameSpecificRules;
  struct Case {
    // The case with slot 0 sets no list, which checks that a table of only empty lists has no
    // fields.
    flatbuffers::voffset_t slot;  // 0: every list empty
    std::span<const StringOffset> HostnameRulesParts::*list;
  };
  const Case cases[] = {
      {H::VT_UNHIDE, &HostnameRulesParts::unhide},
      {H::VT_UNINJECT_SCRIPT, &HostnameRulesParts::uninject_script},
      {H::VT_PROCEDURAL_ACTION, &HostnameRulesParts::procedural_action},
      {H::VT_PROCEDURAL_ACTION_EXCEPTION, &HostnameRulesParts::procedural_action_exception},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    FlatBufferBuilder builder;
    const std::vector<StringOffset> texts = {builder.CreateString("first"),
                                             builder.CreateString("second")};
    HostnameRulesParts parts;
    // The span member views texts, which stays alive until the table is finished later in this
    // same iteration.
    if (c.list != nullptr) parts.*c.list = texts;
    builder.Finish(write_hostname_rules_table(builder, parts));

    const auto& table = *flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
    const auto expected_slots = c.slot == 0 ? std::vector<flatbuffers::voffset_t>{}
                                            : std::vector<flatbuffers::voffset_t>{c.slot};
    // Only the filled list's slot may be present; the three unset lists must be left out.
    EXPECT_EQ(present_slots(table, H::VT_UNHIDE, H::VT_PROCEDURAL_ACTION_EXCEPTION),
              expected_slots);
    if (c.slot == 0) continue;
    // GetPointer follows the stored offset to the vector of string offsets.
    const auto* stored = table.GetPointer<const flatbuffers::Vector<StringOffset>*>(c.slot);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ(stored->Get(0)->str(), "first");
    EXPECT_EQ(stored->Get(1)->str(), "second");
  }
}

TEST(SourceInfoWriterTest, EachPartReadsBackFromItsOwnSlotAndZeroCountsAreLeftOut) {
  using S = flat::SourceInfo;
  struct Case {
    const char* name;
    std::vector<flatbuffers::voffset_t> slots;
    // Captureless lambdas convert to these plain function pointers, so each case carries its own
    // setup and check.
    void (*set)(FlatBufferBuilder&, SourceInfoParts&);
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
         // write_strings returns the offset of a vector holding one new string per view.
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
         // Zero counts are treated as defaults and left out, so this case expects no slot to be
         // present.
         p.network_filter_count = p.cosmetic_filter_count = p.parse_error = 0;
       },
       [](const S& s) {
         // Strings and lists that were never set read back as null pointers.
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
    // The range from title to invalid_lines is probed, and only the slots the case names may be
    // present.
    EXPECT_EQ(present_slots(table, S::VT_TITLE, S::VT_INVALID_LINES), c.slots);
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
  // A table with no fields still has a nonzero offset, so it fills the required cosmetic_filters
  // part.
  parts.cosmetic_filters = TableWriter(builder).finish<flat::CosmeticFilterTable>();
  parts.debug = true;
  parts.source_info = builder.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
  // finish_image_root finishes the buffer and returns a span over it.
  const std::span<const uint8_t> payload = finish_image_root(builder, parts);

  // The span must cover the whole finished buffer, from its first byte to its size.
  EXPECT_EQ(payload.data(), builder.GetBufferPointer());
  EXPECT_EQ(payload.size(), builder.GetSize());
  const flat::ImageRoot& root = *flatbuffers::GetRoot<flat::ImageRoot>(payload.data());
  EXPECT_TRUE(root.debug());
  ASSERT_EQ(root.unique_domains_hashes()->size(), 2u);
  EXPECT_EQ(root.unique_domains_hashes()->Get(1), 12u);
  EXPECT_EQ(root.network_rules()->size(), 0u);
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
    // Every part gets the offset of one empty uint32 vector; the test reads nothing back and only
    // checks which part has a zero offset.
    const auto empty = builder.CreateVector(std::vector<uint32_t>{});
    Parts parts;
    parts.network_rules.o = empty.o;
    parts.unique_domains_hashes.o = empty.o;
    parts.cosmetic_filters.o = empty.o;
    parts.source_info.o = empty.o;
    c.drop(parts);
    try {
      finish_image_root(builder, parts);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "expected an internal error";
    } catch (const InternalError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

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
  // Repeated texts and an empty text are included to show that every view gets its own string.
  const std::vector<std::string_view> views = {"same", "same", ""};
  const std::vector<std::string> owned = {"same", "x"};
  const auto from_views = write_strings(builder, views);
  const auto from_owned = write_owned_strings(builder, owned);
  // An empty input still yields a stored vector; procedural_action reads back as non-null with
  // size 0.
  const auto none = write_strings(builder, {});
  const std::vector<StringOffset> one = {builder.CreateString("k")};
  const auto optional_one = write_optional_offset_vector(builder, one);
  // For an empty input, write_optional_offset_vector returns nullopt instead of an empty vector.
  EXPECT_FALSE(write_optional_offset_vector(builder, {}).has_value());
  ASSERT_TRUE(optional_one.has_value());
  TableWriter table(builder);
  table.add_offset(flat::HostnameSpecificRules::VT_UNHIDE, from_views);
  table.add_offset(flat::HostnameSpecificRules::VT_UNINJECT_SCRIPT, from_owned);
  table.add_offset(flat::HostnameSpecificRules::VT_PROCEDURAL_ACTION, none);
  table.add_offset(flat::HostnameSpecificRules::VT_PROCEDURAL_ACTION_EXCEPTION, *optional_one);
  builder.Finish(table.finish<flat::HostnameSpecificRules>());

  const auto* rules = flatbuffers::GetRoot<flat::HostnameSpecificRules>(builder.GetBufferPointer());
  ASSERT_EQ(rules->unhide()->size(), 3u);
  EXPECT_EQ(rules->unhide()->Get(0)->str(), "same");
  EXPECT_EQ(rules->unhide()->Get(1)->str(), "same");
  EXPECT_EQ(rules->unhide()->Get(2)->str(), "");
  // The two equal texts are at different addresses, so write_strings does not share identical
  // strings.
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
    // Each preceding uint32 vector takes its length word plus its elements, that is 1, 2 or 3
    // words, so the u64 data would start on either parity of 4-byte words without explicit
    // alignment.
    for (size_t before : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << count << " after " << before);
      FlatBufferBuilder builder;
      const std::vector<uint64_t> values(count, 0x0102030405060708ull);
      // The preceding vector is written before the u64 vector, which therefore sits nearer the
      // front of the finished buffer.
      builder.CreateVector(std::vector<uint32_t>(before, 1));
      const auto vector = write_u64_vector(builder, values);
      // The vector written after it moves where the buffer starts, so the check also covers
      // padding that was added ahead of it.
      builder.CreateVector(std::vector<uint32_t>{2});
      builder.Finish(vector);
      // Finish pads the buffer to the largest alignment requested so far, so a size that is a
      // multiple of 8 shows that 8-byte alignment was requested, even when count is 0.
      EXPECT_EQ(builder.GetSize() % 8, 0u);
      const uint8_t* base = builder.GetBufferPointer();
      const auto* read = flatbuffers::GetRoot<flatbuffers::Vector<uint64_t>>(base);
      // The element data itself must start on a multiple of 8 from the buffer start.
      EXPECT_EQ((reinterpret_cast<const uint8_t*>(read->data()) - base) % 8, 0);
      EXPECT_EQ(read->size(), count);
    }
  }
}

}  // namespace
}  // namespace veltrosia
