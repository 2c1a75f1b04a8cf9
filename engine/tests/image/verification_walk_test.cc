// Verification beyond the structure of the tables: the quick walk and the
// observed walk decide and report exactly as the full walk, the observed
// walk reports every object it checks, and images that break what a reader
// relies on are refused, so that no verified image fails a query.
#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/cosmetic_tables.h"
#include "image/image_root.h"
#include "image/network_tables.h"
#include "image/table_writer.h"
#include "image/unsafe_tools.h"
#include "image/verification.h"
#include "image/verification_observer.h"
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

// Records the walk's reports and checks, as they arrive, that they nest and
// that every range reported lies inside the payload.
class RecordingObserver final : public VerificationObserver {
 public:
  explicit RecordingObserver(std::span<const uint8_t> payload) : payload_(payload) {}

  void enter_table(std::string_view type, uint64_t position, uint64_t vtable,
                   uint64_t vtable_size) override {
    expect_inside(position, 4);
    expect_inside(vtable, vtable_size);
    ++tables[std::string(type)];
    open_.push_back({std::string(type), ""});
  }
  void leave_table() override {
    ASSERT_FALSE(open_.empty());
    EXPECT_FALSE(open_.back().type.empty()) << "a vector left as a table";
    open_.pop_back();
  }
  void field(std::string_view name, uint64_t position, uint64_t size, bool reference) override {
    ASSERT_FALSE(open_.empty());
    ASSERT_FALSE(open_.back().type.empty()) << "field " << name << " outside a table";
    expect_inside(position, size);
    if (reference) {
      EXPECT_EQ(size, 4u);
    }
    open_.back().field = std::string(name);
    field_positions[open_.back().type + "." + open_.back().field].push_back(position);
  }
  void enter_vector(uint64_t position, uint64_t count, uint64_t element_size,
                    VectorElements) override {
    expect_inside(position, 4 + count * element_size);
    ASSERT_FALSE(open_.empty());
    open_.push_back({"", context() + "[]"});
  }
  void leave_vector() override {
    ASSERT_FALSE(open_.empty());
    EXPECT_TRUE(open_.back().type.empty()) << "a table left as a vector";
    open_.pop_back();
  }
  void string(uint64_t position, uint64_t length) override {
    expect_inside(position, 4 + length + 1);
    if (position + 4 + length > payload_.size()) return;
    strings[context()].emplace_back(reinterpret_cast<const char*>(payload_.data() + position + 4),
                                    length);
    string_positions[context()].push_back(position);
  }

  bool balanced() const { return open_.empty(); }

  std::map<std::string, int> tables;
  // By "Type.field", with "[]" for the elements of a vector.
  std::map<std::string, std::vector<std::string>> strings;
  std::map<std::string, std::vector<uint64_t>> string_positions;
  std::map<std::string, std::vector<uint64_t>> field_positions;

 private:
  struct Open {
    std::string type;   // empty for a vector
    std::string field;  // a table's current field; a vector's context
  };
  // "Type.field" of the innermost open table, or the context of the vector.
  std::string context() const {
    if (open_.empty()) return "";
    const Open& last = open_.back();
    return last.type.empty() ? last.field : last.type + "." + last.field;
  }
  void expect_inside(uint64_t position, uint64_t size) {
    EXPECT_LE(position + size, payload_.size()) << "at " << position << ", " << size << " bytes";
  }

  std::span<const uint8_t> payload_;
  std::vector<Open> open_;
};

// The quick walk (rule tables through their cached vtables, string vectors
// with summed apparent sizes) and the observed walk (always the full walk,
// reporting) must decide and report exactly as the walk that checks every
// vtable, slot and step again; the observer's checks hold on the way.
auto error_fields(const std::optional<VerificationError>& error) {
  return error ? std::optional(std::tuple(error->kind, error->name, error->begin, error->end,
                                          error->signed_offset))
               : std::nullopt;
}

void expect_same_as_full_walk(const std::vector<uint8_t>& payload, VerifierOptions options = {}) {
  options.quick_walk = false;
  const auto full = error_fields(verify(payload, options));
  options.quick_walk = true;
  EXPECT_EQ(error_fields(verify(payload, options)), full);
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  RecordingObserver observer(buffer.data());
  EXPECT_EQ(error_fields(verify_image_root(buffer.data(), observer, options)), full);
}

// List 0 holds, in key order: r1 (mask, pattern), r3 (pattern, hostname), r2
// (mask, pattern: r1's vtable), r4 (mask, pattern, hostname), r1 again.
std::vector<uint8_t> mixed_vtables_image() {
  FlatBufferBuilder builder;
  const auto rule = [&](std::optional<uint32_t> mask, const char* pattern, const char* hostname) {
    NetworkFilterParts parts;
    parts.mask = mask.value_or(network_mask::default_mask);
    parts.single_pattern = builder.CreateString(pattern);
    if (hostname) parts.hostname = builder.CreateString(hostname);
    return write_network_filter_table(builder, parts);
  };
  const auto r1 = rule(1, "one", nullptr);
  const auto r2 = rule(2, "two", nullptr);
  const auto r3 = rule(std::nullopt, "three", "example.org");
  const auto r4 = rule(4, "four", "example.com");
  TokenFilterMultimapBuilder filters;
  filters.push({1, 0, r1});
  filters.push({2, 1, r3});
  filters.push({3, 2, r2});
  filters.push({4, 3, r4});
  filters.push({5, 4, r1});
  RootParts parts;
  parts.lists = eight_lists(builder, test_support::write_network_list(builder, std::move(filters)));
  parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  return test_support::finish_image(builder, parts);
}

// The rule table at `index` of list 0's filter map.
size_t rule_position(const std::vector<uint8_t>& payload, size_t index) {
  return position_of(payload, root_of(payload).network_rules()->Get(0)->filter_map_values()->Get(
                                  static_cast<flatbuffers::uoffset_t>(index)));
}

size_t vtable_position(const std::vector<uint8_t>& payload, size_t table) {
  return table - static_cast<int32_t>(get_u32(payload, table));
}

// Rule vectors reached from several lists and slots: the lists A, B, A, C,
// B, an empty list, A, B, where A refers `a_references` times to rule r1 and
// once to r2 (also from its domain map), C is a list table of its own whose
// two maps are both A's filter map, and B refers to r2 and to r3. Every kind
// of object that the walk checks once lies below them, some reached from
// both A and B: r1's long pattern (r2's raw line and a string of r3's
// patterns too), r1's pattern vector with a long string of its own, r1's
// one DomainId list as both its include and its exclude list, r2's own
// DomainIds, r3's long hostname. The quick walk walks each of the three
// rule vectors once; their other references add the totals of walking them
// again.
std::vector<uint8_t> shared_lists_image(size_t a_references) {
  FlatBufferBuilder builder;
  const auto long_text = builder.CreateString(std::string(80, 'p'));
  const auto short_text = builder.CreateString("short");
  const auto ids = builder.CreateVector(std::vector<uint32_t>{0, 1});
  NetworkFilterParts r1_parts;
  r1_parts.mask = 1;
  r1_parts.opt_domains = ids;
  r1_parts.opt_not_domains = ids;
  r1_parts.single_pattern = long_text;
  r1_parts.multi_patterns = builder.CreateVector(
      std::vector<Offset<flatbuffers::String>>{long_text, short_text, builder.CreateString("x"),
                                               builder.CreateString(std::string(100, 'm'))});
  const auto r1 = write_network_filter_table(builder, r1_parts);
  NetworkFilterParts r2_parts;
  r2_parts.mask = 2;
  r2_parts.opt_domains = builder.CreateVector(std::vector<uint32_t>{1});
  r2_parts.single_pattern = short_text;
  r2_parts.raw_line = long_text;
  const auto r2 = write_network_filter_table(builder, r2_parts);
  NetworkFilterParts r3_parts;
  r3_parts.hostname = builder.CreateString(std::string(70, 'h'));
  r3_parts.multi_patterns = builder.CreateVector(
      std::vector<Offset<flatbuffers::String>>{builder.CreateString("y"), long_text});
  const auto r3 = write_network_filter_table(builder, r3_parts);

  TokenFilterMultimapBuilder a_filters;
  for (size_t i = 0; i < a_references; ++i) a_filters.push({1, 0, r1});
  a_filters.push({2, 1, r2});
  TokenFilterMultimapBuilder a_domains;
  a_domains.push({1, 1, r2});
  const auto a_filter_map = std::move(a_filters).write(builder);
  const auto a =
      write_network_filter_list(builder, a_filter_map, std::move(a_domains).write(builder));
  const auto c = write_network_filter_list(builder, a_filter_map, a_filter_map);
  TokenFilterMultimapBuilder b_filters;
  b_filters.push({1, 1, r2});
  b_filters.push({3, 2, r3});
  const auto b = test_support::write_network_list(builder, std::move(b_filters));
  const auto empty = test_support::write_network_list(builder);
  RootParts parts;
  parts.lists = {a, b, a, c, b, empty, a, b};
  parts.domain_hashes = {10, 11};
  CosmeticParts cosmetic;
  cosmetic.misc_generic = {"div.ad", std::string(90, 's')};
  parts.cosmetic = test_support::write_cosmetic_table(builder, std::move(cosmetic));
  return test_support::finish_image(builder, parts);
}

// The least limit of `field` with which the full walk passes `payload`.
uint64_t least_passing_limit(const std::vector<uint8_t>& payload, uint64_t VerifierOptions::*field,
                             VerifierOptions options = {}) {
  options.quick_walk = false;
  for (options.*field = 0; verify(payload, options); ++(options.*field)) {
  }
  return options.*field;
}

TEST(VerificationTest, RuleVectorsReachedAgainDecideAsWalkingThemAtEachReference) {
  // Many references to r1, so that the walks of A's filter map are most of
  // the apparent size: five of them (A three times, C twice), ending near
  // 1/5, 2/5, 4/5 and 5/5 of it.
  const std::vector<uint8_t> good = shared_lists_image(40);
  ASSERT_EQ(kind_of(verify(good)), std::nullopt);
  const flat::NetworkFilterList& a = *root_of(good).network_rules()->Get(0);
  const flat::NetworkFilter& r1 = *a.filter_map_values()->Get(0);
  const size_t r1_ids = position_of(good, r1.opt_domains());  // {0, 1}
  const size_t r1_pattern = position_of(good, r1.single_pattern());
  const size_t r1_patterns = position_of(good, r1.multi_patterns());

  VerifierOptions fixed_tables;
  fixed_tables.tables_follow_payload_size = false;
  const uint64_t tables = least_passing_limit(good, &VerifierOptions::max_tables, fixed_tables);
  const uint64_t apparent = least_passing_limit(good, &VerifierOptions::max_apparent_size);
  // Root, A (its table and 41 + 1 rule visits), B (its table and 2 rules).
  const uint64_t tables_to_b = 1 + 43 + 3;
  const uint64_t tables_to_c = tables_to_b + 43;
  const auto with_tables = [&](uint64_t limit) {
    VerifierOptions options = fixed_tables;
    options.max_tables = limit;
    return options;
  };
  const auto with_apparent = [](uint64_t limit) {
    VerifierOptions options;
    options.max_apparent_size = limit;
    return options;
  };

  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> u32_writes;  // position, value
    VerifierOptions options;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"unchanged", {}, {}, std::nullopt},
      {"the least table limit that passes", {}, with_tables(tables), std::nullopt},
      {"one table less", {}, with_tables(tables - 1), Kind::too_many_tables},
      {"A's second walk crosses the table limit",
       {},
       with_tables(tables_to_b + 2),
       Kind::too_many_tables},
      {"A's second walk just passes, C's second map crosses",
       {},
       with_tables(tables_to_c + 42),
       Kind::too_many_tables},
      {"C's second map just passes, B's second walk crosses",
       {},
       with_tables(tables_to_c + 83),
       Kind::too_many_tables},
      {"the least apparent size that passes", {}, with_apparent(apparent), std::nullopt},
      {"one byte less", {}, with_apparent(apparent - 1), Kind::apparent_size_too_large},
      {"an apparent size crossed in C's first map",
       {},
       with_apparent(apparent / 2),
       Kind::apparent_size_too_large},
      {"an apparent size crossed in C's second map",
       {},
       with_apparent(apparent * 7 / 10),
       Kind::apparent_size_too_large},
      {"DomainIds of the shared rule that do not ascend",
       {{r1_ids + 4, 1}, {r1_ids + 8, 0}},
       {},
       Kind::broken_invariant},
      {"a long string of the shared rule without its NUL",
       {{r1_pattern + 84, 0x70707070}},
       {},
       Kind::missing_nul},
      {"a pattern vector of the shared rule past the buffer",
       {{r1_patterns, 0x7ffffff0}},
       {},
       Kind::range_out_of_bounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload = good;
    for (const auto& [at, value] : c.u32_writes) put_u32(payload, at, value);
    EXPECT_EQ(kind_of(verify(payload, c.options)), c.kind);
    expect_same_as_full_walk(payload, c.options);
  }
}

TEST(VerificationTest, QuickWalkKeepsEveryDecision) {
  const std::vector<uint8_t> good = mixed_vtables_image();
  ASSERT_EQ(kind_of(verify(good)), std::nullopt);
  const size_t r1 = rule_position(good, 0);
  const size_t r3 = rule_position(good, 1);
  const size_t r2 = rule_position(good, 2);
  ASSERT_EQ(vtable_position(good, r1), vtable_position(good, r2));
  ASSERT_NE(vtable_position(good, r1), vtable_position(good, r3));
  const size_t r2_pattern = position_of(
      good, root_of(good).network_rules()->Get(0)->filter_map_values()->Get(2)->single_pattern());
  const size_t r1_vtable = vtable_position(good, r1);
  const size_t r3_vtable = vtable_position(good, r3);

  struct Case {
    const char* name;
    void (*corrupt)(std::vector<uint8_t>&, size_t);
    size_t position;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"unchanged", [](auto&, size_t) {}, 0, std::nullopt},
      // r1's vtable is cached when r3 is reached.
      {"odd size of another vtable after a cached one", [](auto& p, size_t at) { p[at] |= 1; },
       r3_vtable, Kind::unaligned},
      {"another vtable longer than the buffer", [](auto& p, size_t at) { p[at + 1] = 0xFF; },
       r3_vtable, Kind::range_out_of_bounds},
      {"table of a cached vtable with a bad string", [](auto& p, size_t at) { p[at] = 0xFF; },
       r2_pattern + 4, Kind::invalid_utf8},
      {"table of a cached vtable with a string past the buffer",
       [](auto& p, size_t at) { put_u32(p, at, 0x7fffff00); }, r2_pattern,
       Kind::range_out_of_bounds},
      {"table of a cached vtable without its NUL", [](auto& p, size_t at) { p[at + 7] = 'x'; },
       r2_pattern, Kind::missing_nul},
      {"table pointing outside the buffer", [](auto& p, size_t at) { put_u32(p, at, 0x7fffffff); },
       r2, Kind::signed_offset_out_of_bounds},
      {"shared vtable entry past the buffer",
       [](auto& p, size_t at) { p[at + 4] = 0xFC, p[at + 5] = 0xFF; }, r1_vtable,
       Kind::range_out_of_bounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload = good;
    c.corrupt(payload, c.position);
    EXPECT_EQ(kind_of(verify(payload)), c.kind);
    expect_same_as_full_walk(payload);
  }
}

TEST(VerificationTest, RefusesImagesThatBreakAReaderInvariant) {
  // Each case changes the full image so that one invariant of the writers
  // breaks (or, for the cases that expect a pass, one that no reader relies
  // on), keeping the buffer well-formed: vectors are only shortened.
  const std::vector<uint8_t> good = test_support::full_image();
  const flat::ImageRoot& root = root_of(good);
  const flat::NetworkFilterList& list = *root.network_rules()->Get(1);
  const flat::CosmeticFilterTable& cosmetic = *root.cosmetic_filters();
  // Rule a (mask 0x1234) and rule b (default mask, not stored) of list 1.
  const flat::NetworkFilter* rule_a = nullptr;
  const flat::NetworkFilter* rule_b = nullptr;
  for (const flat::NetworkFilter* rule : *list.filter_map_values()) {
    if (rule->mask() == 0x1234) rule_a = rule;
    if (field_offset(rule, flat::NetworkFilter::VT_MASK) == 0) rule_b = rule;
  }
  ASSERT_NE(rule_a, nullptr);
  ASSERT_NE(rule_b, nullptr);
  const size_t b_hostname_entry =
      vtable_position(good, position_of(good, rule_b)) + flat::NetworkFilter::VT_HOSTNAME;
  const size_t a_domains = position_of(good, rule_a->opt_domains());  // {0, 1}
  const size_t a_to_domains = position_of(good, rule_a->opt_to_domains());
  const flatbuffers::String& scriptlet = *cosmetic.hostname_inject_script_values()->Get(0);
  const size_t scriptlet_text = position_of(good, &scriptlet) + 4;  // "set-constant, x, 101"
  const size_t scriptlet_end = scriptlet_text + scriptlet.size();
  // The position of a vector's element count.
  const auto count_of = [&](const void* vector) { return position_of(good, vector); };

  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint32_t>> u32_writes;  // position, value
    std::vector<std::pair<size_t, uint8_t>> byte_writes;
    std::optional<std::string_view> invariant;  // nullopt: passes
  };
  const Case cases[] = {
      {"seven network lists",
       {{count_of(root.network_rules()), 7}},
       {},
       "network_rules does not hold eight lists"},
      {"fewer filter map values than keys",
       {{count_of(list.filter_map_values()), 2}},
       {},
       "filter_map_index and filter_map_values differ in length"},
      {"fewer domain map keys than values",
       {{count_of(list.opt_domains_map_index()), 1}},
       {},
       "opt_domains_map_index and opt_domains_map_values differ in length"},
      {"default mask, no hostname",
       {},
       {{b_hostname_entry, 0}, {b_hostname_entry + 1, 0}},
       "hostname_anchor without hostname"},
      {"DomainIds in descending order",
       {{a_domains + 4, 1}, {a_domains + 8, 0}},
       {},
       "DomainIds that do not ascend"},
      {"a repeated DomainId", {{a_domains + 4, 1}}, {}, "DomainIds that do not ascend"},
      {"a DomainId beyond the domain hashes",
       {{a_domains + 8, 3}},
       {},
       "DomainId beyond unique_domains_hashes"},
      {"fewer domain hashes",
       {{count_of(root.unique_domains_hashes()), 2}},
       {},
       "DomainId beyond unique_domains_hashes"},
      {"to-domain ids, never read, beyond the domain hashes",
       {{a_to_domains + 4, 9}},
       {},
       std::nullopt},
      {"class set of 15 slots",
       {{count_of(cosmetic.simple_class_rules()), 15}},
       {},
       "simple_class_rules size is not a power of two"},
      {"id set of no slots",
       {{count_of(cosmetic.simple_id_rules()), 0}},
       {},
       "simple_id_rules size is not a power of two"},
      {"class map of 3 slots",
       {{count_of(cosmetic.complex_class_rules_index()), 3},
        {count_of(cosmetic.complex_class_rules_values()), 3}},
       {},
       "complex_class_rules_index size is not a power of two"},
      {"class map with fewer values",
       {{count_of(cosmetic.complex_class_rules_values()), 2}},
       {},
       "complex_class_rules_index and _values differ in length"},
      {"id map with fewer keys",
       {{count_of(cosmetic.complex_id_rules_index()), 2}},
       {},
       "complex_id_rules_index and _values differ in length"},
      {"fewer hiding selectors",
       {{count_of(cosmetic.hostname_hide_values()), 2}},
       {},
       "hostname_hide_index and _values differ in length"},
      {"fewer scriptlet keys",
       {{count_of(cosmetic.hostname_inject_script_index()), 0}},
       {},
       "hostname_inject_script_index and _values differ in length"},
      {"fewer hostname tables",
       {{count_of(cosmetic.hostname_values()), 1}},
       {},
       "hostname_index and hostname_values differ in length"},
      {"scriptlet permission digit out of range",
       {},
       {{scriptlet_end - 1, 'g'}},
       "scriptlet value that is not a call and its permission"},
      {"scriptlet permission digit in upper case",
       {},
       {{scriptlet_end - 2, 'F'}},
       "scriptlet value that is not a call and its permission"},
      {"scriptlet of one byte",
       {{scriptlet_text - 4, 1}},
       {{scriptlet_text + 1, 0}},
       "scriptlet value that is not a call and its permission"},
      {"scriptlet call that does not split",
       {},
       {{scriptlet_text, '"'}},
       "scriptlet value that is not a call and its permission"},
      {"scriptlet with other permission digits", {}, {{scriptlet_end - 2, 'f'}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload = good;
    for (const auto& [at, value] : c.u32_writes) put_u32(payload, at, value);
    for (const auto& [at, value] : c.byte_writes) payload[at] = value;
    const std::optional<VerificationError> error = verify(payload);
    if (!c.invariant) {
      EXPECT_EQ(kind_of(error), std::nullopt);
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::broken_invariant);
    EXPECT_EQ(error->name, *c.invariant);
    expect_same_as_full_walk(payload);
  }

  // A stored mask: r1 of the mixed image has mask 1 and no hostname.
  std::vector<uint8_t> payload = mixed_vtables_image();
  ASSERT_EQ(kind_of(verify(payload)), std::nullopt);
  const auto& r1 = *root_of(payload).network_rules()->Get(0)->filter_map_values()->Get(0);
  put_u32(payload, position_of(payload, &r1) + field_offset(&r1, flat::NetworkFilter::VT_MASK),
          1 | 0x00200000);
  const std::optional<VerificationError> error = verify(payload);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->name, "hostname_anchor without hostname");
  expect_same_as_full_walk(payload);
}

TEST(VerificationTest, TheObservedWalkReportsEveryObjectWhereTheReadersFindIt) {
  const std::vector<uint8_t> payload = test_support::full_image();
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  RecordingObserver observer(buffer.data());
  ASSERT_EQ(verify_image_root(buffer.data(), observer), std::nullopt);
  EXPECT_TRUE(observer.balanced());

  // Rules reached from several keys are reported each time: the rule of
  // "track" from three, that of "/ads/" from two; their string vectors
  // (`multi_patterns`) are checked and reported once, where the walk first
  // meets them. The lists, the cosmetic table and the sources are each
  // reached once.
  for (const auto& [type, count] : std::map<std::string, int>{{"ImageRoot", 1},
                                                              {"NetworkFilterList", 8},
                                                              {"NetworkFilter", 6},
                                                              {"CosmeticFilterTable", 1},
                                                              {"HostnameSpecificRules", 2},
                                                              {"SourceInfo", 2}}) {
    EXPECT_EQ(observer.tables[type], count) << type;
  }
  using Texts = std::vector<std::string>;
  Texts patterns = observer.strings["NetworkFilter.single_pattern"];
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (Texts{"/ads/", "/ads/", "banner", "track", "track", "track"}));
  EXPECT_EQ(observer.strings["NetworkFilter.multi_patterns[]"].size(), 6u);
  EXPECT_EQ(observer.strings["SourceInfo.title"], (Texts{"Ads",
                                                         "Tr\xc3\xa4"
                                                         "cking"}));
  EXPECT_EQ(observer.strings["SourceInfo.invalid_lines[]"], (Texts{"##", "$$bad", "##", "$$bad"}));
  EXPECT_EQ(observer.strings["HostnameSpecificRules.unhide[]"].size(), 2u);
  EXPECT_EQ(observer.strings["CosmeticFilterTable.hostname_hide_values[]"].size(), 3u);
  EXPECT_EQ(observer.strings["CosmeticFilterTable.misc_generic_selectors[]"],
            (Texts{"div[data-ad]", "a[href^=\"https://ads.\"]"}));
  EXPECT_EQ(observer.strings["StringVector.data[]"].size(), 4u);  // the complex rules
  // Scalar fields as they are stored: the one-byte `debug`, and the masks of
  // all rules but "banner", whose mask is the default and is not stored.
  EXPECT_EQ(observer.field_positions["ImageRoot.debug"].size(), 1u);
  EXPECT_EQ(observer.field_positions["NetworkFilter.mask"].size(), 5u);

  // In the walk's order, where the readers find them.
  const flat::ImageRoot& root = root_of(payload);
  EXPECT_EQ(observer.string_positions["SourceInfo.title"],
            (std::vector<uint64_t>{position_of(payload, root.source_info()->Get(0)->title()),
                                   position_of(payload, root.source_info()->Get(1)->title())}));
  std::vector<uint64_t> pattern_positions;
  for (const flat::NetworkFilterList* list : *root.network_rules()) {
    for (const auto* rules : {list->filter_map_values(), list->opt_domains_map_values()}) {
      for (const flat::NetworkFilter* rule : *rules) {
        pattern_positions.push_back(position_of(payload, rule->single_pattern()));
      }
    }
  }
  EXPECT_EQ(observer.string_positions["NetworkFilter.single_pattern"], pattern_positions);
}

TEST(VerificationTest, QuickAndObservedWalksAgreeWithTheFullWalkOnEveryMutation) {
  for (const std::vector<uint8_t>& good :
       {test_support::full_image(), mixed_vtables_image(), shared_lists_image(2)}) {
    for (size_t at = 0; at < good.size(); ++at) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(good[at] ^ 0x01),
                            uint8_t(good[at] ^ 0x80), uint8_t(good[at] + 4)}) {
        SCOPED_TRACE(::testing::Message() << "byte " << at << " set to " << int{value});
        std::vector<uint8_t> payload = good;
        payload[at] = value;
        expect_same_as_full_walk(payload);
      }
    }
    for (size_t size = 0; size < good.size(); ++size) {
      SCOPED_TRACE(::testing::Message() << "first " << size << " bytes");
      expect_same_as_full_walk(std::vector<uint8_t>(good.begin(), good.begin() + size));
    }
  }
}

TEST(VerificationTest, QuickAndObservedWalksAgreeWithTheFullWalkAtEveryLimit) {
  for (const std::vector<uint8_t>& payload :
       {test_support::full_image(), mixed_vtables_image(), shared_lists_image(3)}) {
    // Every apparent size limit up to the one the image just passes: the
    // limit is crossed at each check of the walk in turn.
    VerifierOptions options;
    options.quick_walk = false;
    for (options.max_apparent_size = 0; kind_of(verify(payload, options)).has_value();
         ++options.max_apparent_size) {
      SCOPED_TRACE(::testing::Message() << "apparent size " << options.max_apparent_size);
      ASSERT_LT(options.max_apparent_size, payload.size() * 8);
      expect_same_as_full_walk(payload, options);
    }
    expect_same_as_full_walk(payload, options);  // the first limit that passes
    options = {};
    options.tables_follow_payload_size = false;
    const uint64_t tables = least_passing_limit(payload, &VerifierOptions::max_tables, options);
    for (options.max_tables = 0; options.max_tables <= tables; ++options.max_tables) {
      SCOPED_TRACE(::testing::Message() << "tables " << options.max_tables);
      expect_same_as_full_walk(payload, options);
    }
    options = {};
    for (options.max_depth = 0; options.max_depth < 5; ++options.max_depth) {
      SCOPED_TRACE(::testing::Message() << "depth " << options.max_depth);
      expect_same_as_full_walk(payload, options);
    }
  }
}

TEST(VerificationTest, OtherListCountsAreRefusedAndReadingAMissingListIsAnInternalError) {
  // An image of `count` empty network lists.
  const auto image_of = [](size_t count) {
    FlatBufferBuilder builder;
    RootParts parts;
    for (size_t i = 0; i < count; ++i) {
      parts.lists.push_back(test_support::write_network_list(builder));
    }
    parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
    return test_support::finish_image(builder, parts);
  };
  for (const size_t count : {0, 2, 7, 9, 16}) {
    SCOPED_TRACE(::testing::Message() << count << " lists");
    const std::optional<VerificationError> error = verify(image_of(count));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::broken_invariant);
    EXPECT_EQ(error->name, "network_rules does not hold eight lists");
  }
  EXPECT_FALSE(verify(image_of(8)).has_value());
  {
    // The count is refused before any list is walked: here 100,000 slots
    // name one list that lacks its fields.
    FlatBufferBuilder builder;
    TableWriter bare(builder);
    RootParts parts;
    parts.lists.assign(100'000, bare.finish<flat::NetworkFilterList>());
    parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
    const std::optional<VerificationError> error =
        verify(test_support::finish_image(builder, parts));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->name, "network_rules does not hold eight lists");
  }
  const std::vector<uint8_t> payload = image_of(2);
  // The readers, on such an image opened without verification.
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  const auto& root = *flatbuffers::GetRoot<flat::ImageRoot>(buffer.data().data());
  EXPECT_NO_THROW(network_list_at(root, 1));
  EXPECT_THROW(network_list_at(root, 2), InternalError);
  EXPECT_THROW(network_list_at(root, 7), InternalError);
}

TEST(VerificationTest, ReadersNeverFailOnAVerifiedMutation) {
  // Every byte of a full image set to a few values, and every truncation:
  // what verification refuses is never read; what it passes is read
  // completely, in bounds and without an internal error.
  const std::vector<uint8_t> good = test_support::full_image();
  size_t passed = 0;
  const auto check_payload = [&](const std::vector<uint8_t>& payload) {
    const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
    if (verify_image_root(buffer.data())) return;
    ++passed;
    EXPECT_NO_THROW(test_support::read_everything(buffer.data()));
  };
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(good[at] ^ 0x01),
                          uint8_t(good[at] ^ 0x80), uint8_t(good[at] + 4)}) {
      std::vector<uint8_t> payload = good;
      payload[at] = value;
      check_payload(payload);
    }
  }
  for (size_t size = 0; size < good.size(); ++size) {
    check_payload(std::vector<uint8_t>(good.begin(), good.begin() + size));
  }
  EXPECT_GT(passed, good.size());  // many mutations keep a readable image
}

}  // namespace
}  // namespace veltrosia
