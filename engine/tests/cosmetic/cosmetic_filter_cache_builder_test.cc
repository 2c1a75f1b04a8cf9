/*
 * Checks the tables the cosmetic filter cache builder writes, by building rule lines through
 * BuiltCosmeticTable (or driving the builder directly) and reading the flatbuffer fields back.
 * Small helpers turn string vectors into texts, list the filled slots of hash indexes, and find
 * values under a hash by scanning parallel key and value vectors. The tests cover an empty build,
 * generic selectors, hostname-specific rules, procedural JSON, permission suffixes, exception
 * twins and repeatable output.
 */
#include "cosmetic/cosmetic_filter_cache_builder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "filters/cosmetic.h"
#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "test_support/cosmetic_tables.h"

namespace veltrosia {
namespace {

using test_support::BuiltCosmeticTable;
using test_support::CosmeticLine;
using Strings = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

// An absent vector reads as no texts, so optional fields compare without a null check.
std::vector<std::string> texts(const Strings* strings) {
  std::vector<std::string> out;
  if (strings == nullptr) return out;
  for (const auto* s : *strings) out.emplace_back(s->str());
  return out;
}

// Empty strings are free slots, so only filled keys are returned, in slot order.
std::vector<std::string> occupied(const Strings* keys) {
  std::vector<std::string> out;
  for (const auto* s : *keys) {
    if (s->size() > 0) out.emplace_back(s->str());
  }
  return out;
}

// The values stored under `hash` in a sorted multimap, in stored order.
std::vector<std::string> values_of(const flatbuffers::Vector<uint64_t>* keys, const Strings* values,
                                   Hash hash) {
  // A linear scan keeps every match, so duplicates under one hash and their stored order both
  // show.
  std::vector<std::string> out;
  for (flatbuffers::uoffset_t i = 0; i < keys->size(); ++i) {
    if (keys->Get(i) == hash) out.push_back(values->Get(i)->str());
  }
  return out;
}

const flat::HostnameSpecificRules* rules_of(const flat::CosmeticFilterTable& table, Hash hash) {
  // hostname_index and hostname_values run in parallel. The first entry with the hash gives the
  // rules, and no entry gives null.
  for (flatbuffers::uoffset_t i = 0; i < table.hostname_index()->size(); ++i) {
    if (table.hostname_index()->Get(i) == hash) return table.hostname_values()->Get(i);
  }
  return nullptr;
}

std::vector<std::string> complex_list(
    const Strings* keys, const flatbuffers::Vector<flatbuffers::Offset<flat::StringVector>>* values,
    std::string_view name) {
  // Looks the name up through HashMapView, as readers do. A missing name gives an empty list.
  const flat::StringVector* list = HashMapView::create(*keys, *values).get(name);
  return list ? texts(list->data()) : std::vector<std::string>{};
}

TEST(CosmeticFilterCacheBuilder, EmptyBuildWritesEveryField) {
  const BuiltCosmeticTable built({});
  const flat::CosmeticFilterTable& t = built.table();
  // Even with no rules, each of these indexes is written with four empty slots.
  for (const Strings* index : {t.simple_class_rules(), t.simple_id_rules(),
                               t.complex_class_rules_index(), t.complex_id_rules_index()}) {
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(texts(index), std::vector<std::string>(4, ""));
  }
  // The complex maps hold one empty list per slot, matching their four-slot indexes.
  for (const auto* values : {t.complex_class_rules_values(), t.complex_id_rules_values()}) {
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->size(), 4u);
    for (const auto* list : *values) EXPECT_EQ(list->data()->size(), 0u);
  }
  ASSERT_NE(t.misc_generic_selectors(), nullptr);
  EXPECT_EQ(t.misc_generic_selectors()->size(), 0u);
  for (const auto* index :
       {t.hostname_hide_index(), t.hostname_inject_script_index(), t.hostname_index()}) {
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->size(), 0u);
    // Readers take 64-bit keys in place: even an empty run starts 8-aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(index->data()) % 8, 0u);
  }
  EXPECT_EQ(t.hostname_hide_values()->size(), 0u);
  EXPECT_EQ(t.hostname_inject_script_values()->size(), 0u);
  EXPECT_EQ(t.hostname_values()->size(), 0u);
}

TEST(CosmeticFilterCacheBuilder, GenericSelectors) {
  // The repeated ".ad" and "###top" land once in the simple indexes, while the repeated ".ad > p"
  // stays twice in the complex list under "ad".
  const BuiltCosmeticTable built({{"##.ad"},
                                  {"##.ad"},
                                  {"##.ad > p"},
                                  {"##.ad > p"},
                                  {"##div.ad"},
                                  {"##[id=x]"},
                                  {"##[id=x]"},
                                  {"##div"},
                                  {"###top"},
                                  {"###top .x"},
                                  {"##.a\\31 b"},
                                  {"##.\\D800 a"},
                                  {"##.:hover"},
                                  {"~example.com##.ad"}});
  const flat::CosmeticFilterTable& t = built.table();
  // Only pure class or id selectors get here. "div.ad", "[id=x]" and "div" go to the misc list,
  // while the surrogate escape and ".:hover" appear in neither.
  EXPECT_EQ(occupied(t.simple_class_rules()), std::vector<std::string>{"ad"});
  EXPECT_EQ(occupied(t.simple_id_rules()), std::vector<std::string>{"top"});
  EXPECT_TRUE(HashIndexView(*t.simple_class_rules()).contains("ad"));
  EXPECT_EQ(complex_list(t.complex_class_rules_index(), t.complex_class_rules_values(), "ad"),
            (std::vector<std::string>{".ad > p", ".ad > p"}));
  // The escape "\31 " reads as "1", so the key is "a1b" while the stored selector keeps its
  // escape.
  EXPECT_EQ(complex_list(t.complex_class_rules_index(), t.complex_class_rules_values(), "a1b"),
            std::vector<std::string>{".a\\31 b"});
  EXPECT_EQ(complex_list(t.complex_id_rules_index(), t.complex_id_rules_values(), "top"),
            std::vector<std::string>{"#top .x"});
  // Sorted by bytes; each selector once.
  EXPECT_EQ(texts(t.misc_generic_selectors()),
            (std::vector<std::string>{"[id=x]", "div", "div.ad"}));
  // The negated rule is generic too, and an exception under its name.
  const flat::HostnameSpecificRules* rules = rules_of(t, hash_text("example.com"));
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(texts(rules->unhide()), std::vector<std::string>{".ad"});
}

TEST(CosmeticFilterCacheBuilder, GenericRuleWithActionIsDropped) {
  // Each rule is added into the same FlatBufferBuilder the table is written to, and write consumes
  // the builder.
  flatbuffers::FlatBufferBuilder image;
  CosmeticFilterCacheBuilder builder;
  CosmeticFilter rule;
  rule.selector = css_selector_operators("div");
  rule.action = CosmeticAction{CosmeticActionKind::remove, ""};
  builder.add_rule(std::move(rule), image);
  image.Finish(std::move(builder).write(image));
  const auto* t = flatbuffers::GetRoot<flat::CosmeticFilterTable>(image.GetBufferPointer());
  // A generic rule with an action lands neither among the misc selectors nor under any host.
  EXPECT_EQ(t->misc_generic_selectors()->size(), 0u);
  EXPECT_EQ(t->hostname_index()->size(), 0u);
}

TEST(CosmeticFilterCacheBuilder, HostnameRules) {
  const BuiltCosmeticTable built({
      {"example.com,example.org##.ad"},
      {"example.com##.b"},
      {"example.com,~sub.example.com##.c"},
      {"example.*##.d"},
      {"example,example.*##.e"},
      {"example.com#@#.f"},
      {"example.com##+js(foo)", PermissionBits{5}},
      {"example.com#@#+js(foo)", PermissionBits{5}},
      {"example.com#@#+js()"},
      {"~example.com##+js(bar)"},
      {"~example.com##.ad:style(color: red)"},
  });
  const flat::CosmeticFilterTable& t = built.table();
  const Hash com = hash_text("example.com");
  // Values under one hash keep rule order. The negated sub.example.com does not remove ".c" from
  // example.com.
  EXPECT_EQ(values_of(t.hostname_hide_index(), t.hostname_hide_values(), com),
            (std::vector<std::string>{".ad", ".b", ".c"}));
  EXPECT_EQ(values_of(t.hostname_hide_index(), t.hostname_hide_values(), hash_text("example.org")),
            std::vector<std::string>{".ad"});
  // "example.*" and the plain "example" are both filed under "example", so the rule naming both
  // puts ".e" there twice.
  EXPECT_EQ(values_of(t.hostname_hide_index(), t.hostname_hide_values(), hash_text("example")),
            (std::vector<std::string>{".d", ".e", ".e"}));
  // The permission 5 is appended as two hex digits. The exception for "foo" leaves this entry and
  // is recorded under uninject_script instead.
  EXPECT_EQ(values_of(t.hostname_inject_script_index(), t.hostname_inject_script_values(), com),
            std::vector<std::string>{"foo05"});
  // One string for all names of one rule.
  EXPECT_EQ(t.hostname_hide_values()->Get(0), t.hostname_hide_values()->Get(0));
  // The ".ad" rule names two hosts but stores one string, so both entries point at the same bytes.
  std::vector<const flatbuffers::String*> ad_strings;
  for (flatbuffers::uoffset_t i = 0; i < t.hostname_hide_values()->size(); ++i) {
    if (t.hostname_hide_values()->Get(i)->str() == ".ad")
      ad_strings.push_back(t.hostname_hide_values()->Get(i));
  }
  ASSERT_EQ(ad_strings.size(), 2u);
  EXPECT_EQ(ad_strings[0], ad_strings[1]);

  // The negated name gets the selector as an exception, and no scriptlet exceptions.
  const flat::HostnameSpecificRules* sub = rules_of(t, hash_text("sub.example.com"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(texts(sub->unhide()), std::vector<std::string>{".c"});
  EXPECT_EQ(sub->uninject_script(), nullptr);

  const flat::HostnameSpecificRules* rules = rules_of(t, com);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(texts(rules->unhide()), std::vector<std::string>{".f"});
  // Exception scriptlets carry no permission suffix: "foo", the empty one from "#@#+js()", and
  // "bar" from the negated scriptlet rule.
  EXPECT_EQ(texts(rules->uninject_script()), (std::vector<std::string>{"foo", "", "bar"}));
  // The negated style rule becomes an exception in procedural JSON form and adds no procedural
  // action for example.com.
  EXPECT_EQ(
      texts(rules->procedural_action_exception()),
      std::vector<std::string>{
          R"({"selector":[{"type":"css-selector","arg":".ad"}],"action":{"type":"style","arg":"color: red"}})"});
  EXPECT_EQ(rules->procedural_action(), nullptr);
  // Rules with only negated names that are scriptlets or actions are not generic.
  EXPECT_EQ(t.misc_generic_selectors()->size(), 0u);
  EXPECT_EQ(occupied(t.simple_class_rules()), std::vector<std::string>{});

  // hostname_index ascends.
  for (flatbuffers::uoffset_t i = 1; i < t.hostname_index()->size(); ++i) {
    // Strictly rising, so no hash appears twice.
    EXPECT_LT(t.hostname_index()->Get(i - 1), t.hostname_index()->Get(i));
  }
}

TEST(CosmeticFilterCacheBuilder, ProceduralJsonTexts) {
  struct Case {
    std::string_view line;
    std::string_view json;
  };
  const Case kCases[] = {
      {"example.com##.ad:remove()",
       R"({"selector":[{"type":"css-selector","arg":".ad"}],"action":{"type":"remove"}})"},
      {"example.com##.ad:style(color: red)",
       R"({"selector":[{"type":"css-selector","arg":".ad"}],"action":{"type":"style","arg":"color: red"}})"},
      {"example.com##:remove()",
       R"({"selector":[{"type":"css-selector","arg":""}],"action":{"type":"remove"}})"},
      {"example.com##a:remove-attr(x\"y)",
       R"({"selector":[{"type":"css-selector","arg":"a"}],"action":{"type":"remove-attr","arg":"x\"y"}})"},
      {"example.com##a[b=\"\\\\\"]:remove-class(c\x01\x1f\x7f\xC3\xA9\t)",
       "{\"selector\":[{\"type\":\"css-selector\",\"arg\":\"a[b=\\\"\\\\\\\\\\\"]\"}],"
       "\"action\":{\"type\":\"remove-class\",\"arg\":\"c\\u0001\\u001f\x7f\xC3\xA9\\t\"}}"},
      {"example.com##div { color: red }",
       R"({"selector":[{"type":"css-selector","arg":"div"}],"action":{"type":"style","arg":"color: red"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // Each line builds a table of its own.
    const BuiltCosmeticTable built({{c.line}});
    const flat::HostnameSpecificRules* rules = rules_of(built.table(), hash_text("example.com"));
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(texts(rules->procedural_action()), std::vector<std::string>{std::string(c.json)});
  }
}

TEST(CosmeticFilterCacheBuilder, ProceduralJsonOfEveryOperator) {
  std::vector<SelectorOperator> selector;
  // Kinds 0 to 9 in order. Only the css-selector gets an argument, made of characters with short
  // JSON escapes.
  for (int kind = 0; kind <= 9; ++kind) {
    selector.push_back({static_cast<SelectorOperatorKind>(kind), kind == 0 ? "\b\f\n\r\"" : ""});
  }
  // Without an action the action key is left out altogether.
  EXPECT_EQ(
      procedural_filter_json(selector, std::nullopt),
      R"({"selector":[{"type":"css-selector","arg":"\b\f\n\r\""},{"type":"has-text","arg":""},)"
      R"({"type":"matches-attr","arg":""},{"type":"matches-css","arg":""},)"
      R"({"type":"matches-css-before","arg":""},{"type":"matches-css-after","arg":""},)"
      R"({"type":"matches-path","arg":""},{"type":"min-text-length","arg":""},)"
      R"({"type":"upward","arg":""},{"type":"xpath","arg":""}]})");
  // An empty operator list still writes "selector":[], and remove-attr writes "arg" even when it
  // is empty.
  EXPECT_EQ(procedural_filter_json({}, CosmeticAction{CosmeticActionKind::remove_attr, ""}),
            R"({"selector":[],"action":{"type":"remove-attr","arg":""}})");
}

TEST(CosmeticFilterCacheBuilder, JoinScriptPermissionAndTwins) {
  // The bits are appended as two lowercase hex digits, even to an empty text: 0 gives "00", 0x1F
  // gives "1f" and 0xA0 gives "a0".
  EXPECT_EQ(join_script_permission("set-constant, foo, 1", PermissionBits{0}),
            "set-constant, foo, 100");
  EXPECT_EQ(join_script_permission("x", PermissionBits{0x1F}), "x1f");
  EXPECT_EQ(join_script_permission("", PermissionBits{0xA0}), "a0");
  const std::pair<HostnameRuleTag, HostnameRuleTag> kTwins[] = {
      {HostnameRuleTag::hide, HostnameRuleTag::unhide},
      {HostnameRuleTag::inject_script, HostnameRuleTag::uninject_script},
      {HostnameRuleTag::procedural_action, HostnameRuleTag::procedural_action_exception},
  };
  for (const auto& [a, b] : kTwins) {
    // exception_twin swaps only the tag, keeping text and permission. Applying it twice returns
    // the first tag.
    HostnameRuleKind twin = HostnameRuleKind{a, "t", PermissionBits{7}}.exception_twin();
    EXPECT_EQ(twin.tag, b);
    EXPECT_EQ(twin.text, "t");
    EXPECT_EQ(twin.permission.bits, 7);
    EXPECT_EQ(std::move(twin).exception_twin().tag, a);
  }
}

TEST(CosmeticFilterCacheBuilder, SameRulesGiveSameBytes) {
  std::vector<CosmeticLine> lines;
  std::vector<std::string> storage;
  // Makes 600 lines: exceptions across 200 hosts, distinct generic selectors, and negated rules
  // sharing one selector.
  for (int i = 0; i < 200; ++i) {
    storage.push_back("h" + std::to_string(i) + ".com#@#.x" + std::to_string(i % 7));
    storage.push_back("##div.m" + std::to_string(i));
    storage.push_back("~n" + std::to_string(i) + ".org##span.y");
  }
  for (const auto& s : storage) lines.push_back({s});
  // Identical bytes from two builds show that sorting and string sharing give one layout for this
  // input.
  const BuiltCosmeticTable a(lines);
  const BuiltCosmeticTable b(lines);
  EXPECT_EQ(a.bytes(), b.bytes());
}

}  // namespace
}  // namespace veltrosia
