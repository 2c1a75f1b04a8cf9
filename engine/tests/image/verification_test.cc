/*
 * Tests verify_image_root through test_support::verify, which checks an aligned copy of a payload.
 * Images from the writers pass, and the empty image has its expected shape. Payloads that are
 * short, lack a required field or carry one patched byte or word fail with the expected
 * VerificationErrorKind; the patch positions are found through accessors on the good full image.
 * repeated_rule_image and shared_selector_image reach one rule or one string through many
 * references, for tests of the table limit and its growth with payload size, of the apparent-size
 * limit that counts a shared object once, of checking a shared string once, and of the depth
 * limit.
 */
#include "image/verification.h"

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/cosmetic_tables.h"
#include "image/network_tables.h"
#include "image/required_field.h"
#include "image/table_writer.h"
#include "image/unsafe_tools.h"
#include "test_support/image_builder.h"
#include "test_support/image_bytes.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using Kind = VerificationErrorKind;
using test_support::CosmeticParts;
using test_support::eight_lists;
using test_support::field_offset;
using test_support::get_u32;
using test_support::kind_of;
using test_support::position_of;
using test_support::put_u32;
using test_support::root_of;
using test_support::RootParts;
using test_support::verify;

TEST(VerificationTest, ImagesOfTheWritersPass) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"empty", test_support::empty_image()},
      {"empty with debug", test_support::empty_image(true)},
      {"full", test_support::full_image()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each writer image here is a multiple of 8 bytes long.
    EXPECT_EQ(c.payload.size() % 8, 0u);
    EXPECT_EQ(kind_of(verify(c.payload)), std::nullopt);
    const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(c.payload);
    // Reading the same buffer twice must give the same result.
    EXPECT_EQ(test_support::read_everything(buffer.data()),
              test_support::read_everything(buffer.data()));
  }
}

TEST(VerificationTest, EmptyImageHasTheDocumentedShape) {
  const std::vector<uint8_t> payload = test_support::empty_image();
  const flat::ImageRoot& root = root_of(payload);
  // A false debug is the default and is left out, so its vtable entry is 0 and the accessor
  // returns false.
  EXPECT_EQ(field_offset(&root, flat::ImageRoot::VT_DEBUG), 0);
  EXPECT_FALSE(root.debug());
  // All eight network lists are present, even when they are empty.
  ASSERT_EQ(root.network_rules()->size(), 8u);
  for (const flat::NetworkFilterList* list : *root.network_rules()) {
    EXPECT_TRUE(NetworkFilterListView(*list).is_empty());
    EXPECT_EQ(list->filter_map_values()->size(), 0u);
    EXPECT_EQ(list->opt_domains_map_values()->size(), 0u);
  }
  EXPECT_EQ(root.unique_domains_hashes()->size(), 0u);
  EXPECT_EQ(root.source_info()->size(), 0u);
  const flat::CosmeticFilterTable& cosmetic = *root.cosmetic_filters();
  for (const auto* slots :
       {cosmetic.simple_class_rules(), cosmetic.simple_id_rules(),
        cosmetic.complex_class_rules_index(), cosmetic.complex_id_rules_index()}) {
    // Each of the four slot vectors holds four empty strings.
    ASSERT_EQ(slots->size(), 4u);
    for (const flatbuffers::String* slot : *slots) EXPECT_EQ(slot->size(), 0u);
  }
  for (const auto* values :
       {cosmetic.complex_class_rules_values(), cosmetic.complex_id_rules_values()}) {
    ASSERT_EQ(values->size(), 4u);
    for (const flat::StringVector* texts : *values) EXPECT_EQ(texts->data()->size(), 0u);
  }
  EXPECT_EQ(cosmetic.misc_generic_selectors()->size(), 0u);
  EXPECT_EQ(cosmetic.hostname_hide_index()->size(), 0u);
  EXPECT_EQ(cosmetic.hostname_index()->size(), 0u);
}

TEST(VerificationTest, ShortPayloadsAreOutOfBounds) {
  for (size_t size = 0; size < 4; ++size) {
    SCOPED_TRACE(size);
    // These payloads are too short for the 4-byte root offset. Verification reports
    // range_out_of_bounds for them, where AlignedImageBuffer::root() throws.
    EXPECT_EQ(kind_of(verify(std::vector<uint8_t>(size, 0))), Kind::range_out_of_bounds);
  }
}

// A root table with every field but the one at `omitted_slot`.
std::vector<uint8_t> root_without(flatbuffers::voffset_t omitted_slot) {
  // Every child is written before the root table starts, since a FlatBufferBuilder cannot build a
  // vector or a table while another table is open.
  FlatBufferBuilder builder;
  const auto lists =
      builder.CreateVector(eight_lists(builder, test_support::write_network_list(builder)));
  const auto domains = write_u64_vector(builder, {});
  const auto cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  const auto sources = builder.CreateVector(std::vector<Offset<flat::SourceInfo>>{});
  TableWriter table(builder);
  using R = flat::ImageRoot;
  // An omitted field gets no vtable entry, and verification must treat it as missing.
  if (omitted_slot != R::VT_NETWORK_RULES) table.add_offset(R::VT_NETWORK_RULES, lists);
  if (omitted_slot != R::VT_UNIQUE_DOMAINS_HASHES) {
    table.add_offset(R::VT_UNIQUE_DOMAINS_HASHES, domains);
  }
  if (omitted_slot != R::VT_COSMETIC_FILTERS) table.add_offset(R::VT_COSMETIC_FILTERS, cosmetic);
  if (omitted_slot != R::VT_SOURCE_INFO) table.add_offset(R::VT_SOURCE_INFO, sources);
  // debug is never added, so root_without(VT_DEBUG) yields the complete root.
  builder.Finish(table.finish<R>());
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// An image whose network list, named by all eight slots, lacks the field at
// `omitted_slot`.
std::vector<uint8_t> list_without(flatbuffers::voffset_t omitted_slot) {
  FlatBufferBuilder builder;
  const auto keys = builder.CreateVector(std::vector<uint32_t>{});
  const auto values = builder.CreateVector(std::vector<Offset<flat::NetworkFilter>>{});
  TableWriter list(builder);
  // Slots 4 and 8 (slot % 4 == 0) take the empty u32 key vector, and 6 and 10 take the empty rule
  // vector; Offset<void> carries either raw offset.
  for (flatbuffers::voffset_t slot : {4, 6, 8, 10}) {
    if (slot != omitted_slot)
      list.add_offset(slot, Offset<void>(slot % 4 == 0 ? keys.o : values.o));
  }
  const auto list_offset = list.finish<flat::NetworkFilterList>();
  RootParts parts;
  // All kNetworkListCount root entries refer to this one list.
  parts.lists.assign(kNetworkListCount, list_offset);
  parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  return test_support::finish_image(builder, parts);
}

TEST(VerificationTest, MissingRequiredFieldsAreNamed) {
  struct Case {
    std::vector<uint8_t> payload;
    std::string_view field;
  };
  using R = flat::ImageRoot;
  using L = flat::NetworkFilterList;
  const Case cases[] = {
      {root_without(R::VT_NETWORK_RULES), "network_rules"},
      {root_without(R::VT_UNIQUE_DOMAINS_HASHES), "unique_domains_hashes"},
      {root_without(R::VT_COSMETIC_FILTERS), "cosmetic_filters"},
      {root_without(R::VT_SOURCE_INFO), "source_info"},
      {list_without(L::VT_FILTER_MAP_INDEX), "filter_map_index"},
      {list_without(L::VT_FILTER_MAP_VALUES), "filter_map_values"},
      {list_without(L::VT_OPT_DOMAINS_MAP_INDEX), "opt_domains_map_index"},
      {list_without(L::VT_OPT_DOMAINS_MAP_VALUES), "opt_domains_map_values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::optional<VerificationError> error = verify(c.payload);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::missing_required_field);
    // The error names the schema field that is absent.
    EXPECT_EQ(error->name, c.field);
  }
  // The optional debug field may be absent.
  EXPECT_EQ(kind_of(verify(root_without(R::VT_DEBUG))), std::nullopt);
}

TEST(VerificationTest, ExplicitDefaultMaskPassesAndReadsTheSame) {
  FlatBufferBuilder builder;
  const auto hostname = builder.CreateString("example.com");
  const auto start = builder.StartTable();
  builder.AddOffset(flat::NetworkFilter::VT_HOSTNAME, hostname);
  // AddElement without a default argument stores the value, even though it is the mask that the
  // writers leave out; verification must accept it, and mask() must read it back.
  builder.AddElement<uint32_t>(flat::NetworkFilter::VT_MASK, 0x20331fff);
  const Offset<flat::NetworkFilter> rule(builder.EndTable(start));
  TokenFilterMultimapBuilder filters;
  filters.push({1, 0, rule});
  RootParts parts;
  parts.lists = eight_lists(builder, test_support::write_network_list(builder, std::move(filters)));
  parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  const std::vector<uint8_t> payload = test_support::finish_image(builder, parts);

  EXPECT_EQ(kind_of(verify(payload)), std::nullopt);
  const flat::NetworkFilter& stored =
      *root_of(payload).network_rules()->Get(0)->filter_map_values()->Get(0);
  // A nonzero vtable entry shows the mask is stored rather than defaulted.
  EXPECT_NE(field_offset(&stored, flat::NetworkFilter::VT_MASK), 0);
  EXPECT_EQ(stored.mask(), 0x20331fffu);
}

// The first rule of list 1 of the full image.
const flat::NetworkFilter& first_rule(const std::vector<uint8_t>& payload) {
  return *root_of(payload).network_rules()->Get(1)->filter_map_values()->Get(0);
}

TEST(VerificationTest, CorruptedImagesAreRefused) {
  const std::vector<uint8_t> good = test_support::full_image();
  const flat::ImageRoot& root = root_of(good);
  // The root table's position is the u32 at byte 0. Writing 0xFFFFFFF0 there points past the
  // payload, and adding 2 leaves the table unaligned.
  const size_t root_table = get_u32(good, 0);
  // A string's position is that of its u32 length; its bytes start 4 bytes later, and its NUL
  // follows the last byte.
  const size_t raw_line = position_of(good, first_rule(good).raw_line());
  const size_t raw_line_size = first_rule(good).raw_line()->size();
  const size_t title = position_of(good, root.source_info()->Get(0)->title());
  // The field holds an offset relative to its own position; lowering it by 4 moves the u64 vector
  // 4 bytes back, so its 8-byte elements lose their alignment.
  const size_t domains_field =
      root_table + field_offset(&root, flat::ImageRoot::VT_UNIQUE_DOMAINS_HASHES);
  // The table's first word is a signed distance back to the vtable: 0x7fffffff puts the vtable
  // before the start, and -0x10000 puts it 65536 bytes after the table. The vtable's first u16 is
  // its size; setting bit 0 makes it odd, and a high byte of 0xFF makes it at least 65280.
  const size_t vtable = root_table - static_cast<int32_t>(get_u32(good, root_table));

  struct Case {
    const char* name;
    void (*corrupt)(std::vector<uint8_t>&, size_t);
    size_t position;
    Kind kind;
  };
  // In UTF-8, 0xFF never occurs, 0x80 alone only continues a sequence, C0 80 is an overlong NUL
  // and ED A0 80 a surrogate, and E2 as the last byte starts a sequence that is cut short. 'x'
  // overwrites the terminating NUL, and a length of 0x7fffff00 runs past the payload.
  const Case cases[] = {
      {"byte 0xFF in a string", [](auto& p, size_t at) { p[at] = 0xFF; }, raw_line + 4 + 1,
       Kind::invalid_utf8},
      {"lone continuation byte", [](auto& p, size_t at) { p[at] = 0x80; }, title + 4,
       Kind::invalid_utf8},
      {"overlong NUL", [](auto& p, size_t at) { p[at] = 0xC0, p[at + 1] = 0x80; }, raw_line + 4,
       Kind::invalid_utf8},
      {"surrogate", [](auto& p, size_t at) { p[at] = 0xED, p[at + 1] = 0xA0, p[at + 2] = 0x80; },
       raw_line + 4, Kind::invalid_utf8},
      {"truncated sequence at the end", [](auto& p, size_t at) { p[at] = 0xE2; },
       raw_line + 4 + raw_line_size - 1, Kind::invalid_utf8},
      {"no NUL after a string", [](auto& p, size_t at) { p[at] = 'x'; },
       raw_line + 4 + raw_line_size, Kind::missing_nul},
      {"string longer than the buffer", [](auto& p, size_t at) { put_u32(p, at, 0x7fffff00); },
       raw_line, Kind::range_out_of_bounds},
      {"u64 vector data off an 8-byte boundary",
       [](auto& p, size_t at) { put_u32(p, at, get_u32(p, at) - 4); }, domains_field,
       Kind::unaligned},
      {"vtable behind the buffer start", [](auto& p, size_t at) { put_u32(p, at, 0x7fffffff); },
       root_table, Kind::signed_offset_out_of_bounds},
      {"vtable beyond the buffer end",
       [](auto& p, size_t at) { put_u32(p, at, static_cast<uint32_t>(-0x10000)); }, root_table,
       Kind::signed_offset_out_of_bounds},
      {"odd vtable size", [](auto& p, size_t at) { p[at] |= 1; }, vtable, Kind::unaligned},
      {"vtable longer than the buffer", [](auto& p, size_t at) { p[at + 1] = 0xFF; }, vtable,
       Kind::range_out_of_bounds},
      {"root beyond the buffer", [](auto& p, size_t at) { put_u32(p, at, 0xFFFFFFF0); }, 0,
       Kind::range_out_of_bounds},
      {"unaligned root table", [](auto& p, size_t at) { put_u32(p, at, get_u32(p, at) + 2); }, 0,
       Kind::unaligned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload = good;
    c.corrupt(payload, c.position);
    // Each corruption gets a fresh copy of good, so only one applies at a time.
    EXPECT_EQ(kind_of(verify(payload)), c.kind);
  }
}

// An image whose list 0 refers `references` times to one rule table (mask
// 0) whose `opt_domains` holds `domain_count` ids.
// An image whose `list_copies` network lists are one list (`list_copies`
// references to it) that refers to one rule table `references` times.
std::vector<uint8_t> repeated_rule_image(size_t references, size_t domain_count,
                                         size_t list_copies = 1) {
  FlatBufferBuilder builder;
  // Ids 0 to domain_count - 1 serve both as the rule's opt_domains and as the domain hashes.
  std::vector<uint32_t> ids(domain_count);
  for (size_t i = 0; i < domain_count; ++i) ids[i] = static_cast<uint32_t>(i);
  NetworkFilterParts rule;
  rule.mask = 0;
  rule.opt_domains = builder.CreateVector(ids);
  const auto rule_offset = write_network_filter_table(builder, rule);
  TokenFilterMultimapBuilder filters;
  // Every entry points at the same rule table, so each one is a separate visit to it through its
  // own offset.
  filters.entries().assign(references, TokenFilterEntry{1, 0, rule_offset});
  RootParts parts;
  const auto list = test_support::write_network_list(builder, std::move(filters));
  // With list_copies above 1, the root vector repeats the one list's offset that many times.
  parts.lists = list_copies == 1 ? eight_lists(builder, list) : std::vector(list_copies, list);
  parts.domain_hashes.assign(ids.begin(), ids.end());
  parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  return test_support::finish_image(builder, parts);
}

TEST(VerificationTest, CountsEveryTableVisit) {
  // Root, 8 lists, the cosmetic table and its 8 StringVector tables: 18.
  const size_t fixed_tables = 18;
  // With scaling off, the limit stays 1,000,000: the 18 fixed tables plus 999,982 rule visits
  // reach it exactly, and one more visit fails. With max_tables at 20, two rule visits pass and
  // three fail.
  VerifierOptions fixed;
  fixed.tables_follow_payload_size = false;
  EXPECT_EQ(kind_of(verify(repeated_rule_image(1'000'000 - fixed_tables, 0), fixed)), std::nullopt);
  EXPECT_EQ(kind_of(verify(repeated_rule_image(1'000'000 - fixed_tables + 1, 0), fixed)),
            Kind::too_many_tables);
  fixed.max_tables = fixed_tables + 2;
  EXPECT_EQ(kind_of(verify(repeated_rule_image(2, 0), fixed)), std::nullopt);
  EXPECT_EQ(kind_of(verify(repeated_rule_image(3, 0), fixed)), Kind::too_many_tables);
}

TEST(VerificationTest, TheTableLimitFollowsThePayloadSize) {
  struct Case {
    uint64_t payload_size;
    uint64_t limit;
  };
  // The limit is payload_size / 4, rounded down, but never below 1,000,000: 4,000,007 bytes give
  // 1,000,001, and 32,000,000 give 8,000,000.
  const Case cases[] = {
      {0, 1'000'000},
      {4'000'000, 1'000'000},
      {4'000'007, 1'000'001},
      {32'000'000, 8'000'000},
      {uint64_t{1} << 31, uint64_t{1} << 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "payload " << c.payload_size);
    EXPECT_EQ(table_limit(c.payload_size), c.limit);
  }
  // Every visit through an offset of its own: more than 1,000,000 visits
  // pass in a payload that holds their offsets.
  EXPECT_EQ(kind_of(verify(repeated_rule_image(1'000'000, 0))), std::nullopt);
  // A list reached eight times walks its offsets eight times: the limit
  // still stops visits that the payload does not hold (4.8 million in about
  // 4.8 MB, above its limit of 1.2 million).
  EXPECT_EQ(kind_of(verify(repeated_rule_image(124'000, 0, 8))), std::nullopt);
  // With 124,000 references, eight walks give 992,000 rule visits; with the 18 fixed tables that
  // makes 992,018, which is within the base limit.
  EXPECT_EQ(kind_of(verify(repeated_rule_image(600'000, 0, 8))), Kind::too_many_tables);
}

TEST(VerificationTest, CountsTheApparentSizeOfEachSharedObjectOnce) {
  // One 1 MiB vector below a rule that every reference reaches: its bytes
  // count once, each further reference its own 4 bytes. (Counted at every
  // reference, 2050 references passed 2^31 bytes and the library refused
  // images that it writes itself.)
  const size_t mib_of_ids = (1 << 20) / 4;
  // 262,144 four-byte ids make up the 1 MiB vector. Counted at each of 2050 references, it would
  // come to 2,149,580,800 bytes, above 2^31.
  EXPECT_EQ(kind_of(verify(repeated_rule_image(2050, mib_of_ids))), std::nullopt);
  EXPECT_EQ(kind_of(verify(repeated_rule_image(200'000, mib_of_ids))), std::nullopt);
  VerifierOptions small;
  // Under a 1 MiB cap, 1000 ids (4000 bytes) pass, while a 1 MiB vector plus the rest of the image
  // goes over.
  small.max_apparent_size = 1 << 20;
  EXPECT_EQ(kind_of(verify(repeated_rule_image(1, 1000), small)), std::nullopt);
  EXPECT_EQ(kind_of(verify(repeated_rule_image(1, mib_of_ids), small)),
            Kind::apparent_size_too_large);
}

// An image whose `hostname_hide_values` refer `references` times to one
// string of `length` bytes, its last byte `last`: the one selector of a
// hiding rule for many hostnames.
std::vector<uint8_t> shared_selector_image(size_t references, size_t length, char last) {
  FlatBufferBuilder builder;
  std::string text(length, 'a');
  // Replacing the last byte lets a case make the one shared string invalid or put a NUL inside it.
  text.back() = last;
  const auto selector = builder.CreateString(text);
  CosmeticParts cosmetic;
  // Every hostname i maps to the same selector offset.
  for (size_t i = 0; i < references; ++i) cosmetic.hostname_hide.push({i, selector});
  RootParts parts;
  parts.lists = eight_lists(builder, test_support::write_network_list(builder, {}));
  parts.cosmetic = test_support::write_cosmetic_table(builder, std::move(cosmetic));
  return test_support::finish_image(builder, parts);
}

// A string that many references reach is checked once, whether it passes or
// not; its bytes count once towards the apparent size.
TEST(VerificationTest, ChecksEachSharedStringOnce) {
  struct Case {
    size_t references;
    char last;
    std::optional<Kind> kind;
  };
  // A 0x80 ending the string is a stray continuation byte and fails. A NUL passes, because the
  // string's own terminator lies after its 131,072 bytes.
  const Case cases[] = {
      {1, 'a', std::nullopt},
      {20'000, 'a', std::nullopt},  // 2.6 GB if counted at every reference
      {20'000, '\x80', Kind::invalid_utf8},
      {20'000, '\0', std::nullopt},  // a NUL inside a string is valid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.references << " references, last byte " << int{static_cast<uint8_t>(c.last)});
    EXPECT_EQ(kind_of(verify(shared_selector_image(c.references, 128 * 1024, c.last))), c.kind);
  }
  VerifierOptions small;
  small.max_apparent_size = 1 << 20;
  // 20,000 references to a 128 KiB string pass a 1 MiB cap, since its bytes count once; a single 1
  // MiB string, together with the rest of the image, exceeds it.
  EXPECT_EQ(kind_of(verify(shared_selector_image(20'000, 128 * 1024, 'a'), small)), std::nullopt);
  EXPECT_EQ(kind_of(verify(shared_selector_image(1, 1 << 20, 'a'), small)),
            Kind::apparent_size_too_large);
}

TEST(VerificationTest, LimitsTheDepthOfNestedTables) {
  // root -> list -> rule is three tables deep.
  const std::vector<uint8_t> payload = repeated_rule_image(1, 0);
  VerifierOptions options;
  // A depth of 3 fits root, list and rule exactly; a depth of 2 stops at the rule.
  options.max_depth = 3;
  EXPECT_EQ(kind_of(verify(payload, options)), std::nullopt);
  options.max_depth = 2;
  EXPECT_EQ(kind_of(verify(payload, options)), Kind::depth_limit_reached);
}

}  // namespace
}  // namespace veltrosia
