/*
 * Tests the writers that assemble cosmetic filter tables from prebuilt parts. Each test builds the
 * parts in one `FlatBufferBuilder`, calls the writer, finishes the buffer, and reads it back
 * through the views and accessors the engine uses. `present_slots` checks which vtable slots were
 * actually written, so a list that is empty can be shown to be absent rather than stored empty. A
 * writer given an incomplete set of required parts must throw `InternalError` naming the missing
 * field.
 */
#include "image/cosmetic_tables.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/unsafe_tools.h"
#include "test_support/table_slots.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;
using test_support::present_slots;

TEST(HostnameRulesWriterTest, EachListReadsBackFromItsOwnSlotAndEmptyListsAreLeftOut) {
  using H = flat::HostnameSpecificRules;
  struct Case {
    // The slot where the list is expected. With 0, no list is set and no slot in the range may be
    // present.
    flatbuffers::voffset_t slot;  // 0: every list empty
    // A member pointer picks which one list of `HostnameRulesParts` receives the two texts, so
    // each case fills exactly one list.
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
    // The span points into `texts`, which must stay alive until `write_hostname_rules_table` has
    // copied the offsets.
    if (c.list != nullptr) parts.*c.list = texts;
    builder.Finish(write_hostname_rules_table(builder, parts));

    const auto& table = *flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
    const auto expected_slots = c.slot == 0 ? std::vector<flatbuffers::voffset_t>{}
                                            : std::vector<flatbuffers::voffset_t>{c.slot};
    // Only the one filled slot may appear among the four list slots, so the other, empty lists
    // were left out of the table.
    EXPECT_EQ(present_slots(table, H::VT_UNHIDE, H::VT_PROCEDURAL_ACTION_EXCEPTION),
              expected_slots);
    if (c.slot == 0) continue;
    const auto* stored = table.GetPointer<const flatbuffers::Vector<StringOffset>*>(c.slot);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ(stored->Get(0)->str(), "first");
    EXPECT_EQ(stored->Get(1)->str(), "second");
  }
}

// The texts under `key` of `map`, in stored order.
std::vector<std::string> texts_under(const HashStringMultimapView& map, uint64_t key) {
  std::vector<std::string> texts;
  if (auto cursor = map.find(key)) {
    while (const flatbuffers::String* text = cursor->next()) texts.push_back(text->str());
  }
  return texts;
}

TEST(CosmeticFilterTableWriterTest, EachPartReadsBackThroughItsView) {
  FlatBufferBuilder builder;
  CosmeticTableParts parts;
  // Each helper builds a one-key set, map or multimap and writes it, so every part can be told
  // apart by its single key.
  const auto set_of = [&](std::string key) {
    HashIndexBuilder set = HashIndexBuilder::new_set();
    set.insert(std::move(key));
    return write_owned_strings(builder, std::move(set).take_keys());
  };
  const auto map_of = [&](std::string key, std::string selector) {
    HashIndexBuilder map = HashIndexBuilder::new_map();
    map.get_or_insert(std::move(key), {}).push_back(std::move(selector));
    return write_hash_map(builder, std::move(map));
  };
  const auto multimap_of = [&](uint64_t key, std::string_view text) {
    HashStringMultimapBuilder map;
    map.push({key, builder.CreateString(text.data(), text.size())});
    return std::move(map).write(builder);
  };
  parts.simple_class_rules = set_of("banner");
  parts.simple_id_rules = set_of("top");
  const std::vector<std::string_view> misc = {"[data-ad]"};
  parts.misc_generic_selectors = write_strings(builder, misc);
  parts.complex_class_rules = map_of("box", "div.box > .ad");
  parts.complex_id_rules = map_of("side", "#side .ad");
  parts.hostname_hide = multimap_of(11, ".promo");
  parts.hostname_inject_script = multimap_of(12, "set-constant, x, 1");
  const std::vector<StringOffset> unhide = {builder.CreateString(".keep")};
  HostnameRulesParts host_parts;
  host_parts.unhide = unhide;
  const std::vector<flatbuffers::Offset<flat::HostnameSpecificRules>> rules = {
      write_hostname_rules_table(builder, host_parts)};
  const std::vector<uint64_t> hostname_keys = {13};
  parts.hostname_index = write_u64_vector(builder, hostname_keys);
  parts.hostname_values = builder.CreateVector(rules);
  builder.Finish(write_cosmetic_filter_table(builder, parts));
  // Read where a loaded image lies: in an 8-byte aligned buffer.
  const AlignedImageBuffer image = AlignedImageBuffer::copy_from(
      std::span<const uint8_t>(builder.GetBufferPointer(), builder.GetSize()));
  const auto& table = *flatbuffers::GetRoot<flat::CosmeticFilterTable>(image.data().data());

  EXPECT_TRUE(simple_class_rules(table).contains("banner"));
  // Each negative lookup checks that a part was written to its own slot and not to a neighbour's.
  // Here "top" belongs only to the id rules.
  EXPECT_FALSE(simple_class_rules(table).contains("top"));
  EXPECT_TRUE(simple_id_rules(table).contains("top"));
  ASSERT_EQ(table.misc_generic_selectors()->size(), 1u);
  EXPECT_EQ(table.misc_generic_selectors()->Get(0)->str(), "[data-ad]");
  const flat::StringVector* box = complex_class_rules(table).get("box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->data()->Get(0)->str(), "div.box > .ad");
  EXPECT_EQ(complex_class_rules(table).get("side"), nullptr);
  const flat::StringVector* side = complex_id_rules(table).get("side");
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->data()->Get(0)->str(), "#side .ad");
  EXPECT_EQ(texts_under(hostname_hide_map(table), 11), (std::vector<std::string>{".promo"}));
  // Key 12 lives only in the inject-script multimap, so the hide multimap must not return its
  // text.
  EXPECT_EQ(texts_under(hostname_hide_map(table), 12), (std::vector<std::string>{}));
  EXPECT_EQ(texts_under(hostname_inject_script_map(table), 12),
            (std::vector<std::string>{"set-constant, x, 1"}));
  const flat::HostnameSpecificRules* host = hostname_rules_map(table).get(13);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->unhide()->Get(0)->str(), ".keep");
  // Key 11 belongs only to the hide multimap, so the hostname rules map must not return a table
  // for it.
  EXPECT_EQ(hostname_rules_map(table).get(11), nullptr);
}

TEST(CosmeticFilterTableWriterTest, AMissingPartIsAnInternalErrorNamingTheFirstInSlotOrder) {
  FlatBufferBuilder builder;
  CosmeticTableParts parts;
  // Only the first required part is set, so the error must name the next required part in slot
  // order, simple_id_rules.
  parts.simple_class_rules = write_strings(builder, {});
  try {
    write_cosmetic_filter_table(builder, parts);
    ADD_FAILURE() << "expected an internal error";
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.what(), "missing required field simple_id_rules");
  }
}

}  // namespace
}  // namespace veltrosia
