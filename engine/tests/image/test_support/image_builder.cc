/*
 * Writes complete engine images for tests and reads them back in full. write_network_list,
 * write_cosmetic_table and finish_image wrap the image writers, so empty_image and full_image only
 * supply content. Every step runs on one FlatBufferBuilder: child strings, vectors and tables are
 * written before the table that refers to them, and finish_image comes last. read_everything walks
 * a finished payload through the generated accessors, the sorted-map views and the hash-index
 * views. It folds each value read into a Digest, so two reads of the same image can be compared.
 */
#include "test_support/image_builder.h"

#include <string_view>

#include "base/hashes.h"
#include "image/containers/hash_map.h"
#include "image/cosmetic_tables.h"
#include "image/image_root.h"
#include "image/network_tables.h"
#include "image/required_field.h"
#include "image/table_writer.h"

namespace veltrosia::test_support {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

}  // namespace

// The builders are taken by value and consumed by write, so callers pass temporaries or std::move
// their own, and the defaults give empty maps.
Offset<flat::NetworkFilterList> write_network_list(FlatBufferBuilder& builder,
                                                   TokenFilterMultimapBuilder filter_map,
                                                   TokenFilterMultimapBuilder opt_domains_map) {
  // Both maps are written before the list table, since the list stores their offsets.
  const auto filters = std::move(filter_map).write(builder);
  const auto domains = std::move(opt_domains_map).write(builder);
  return write_network_filter_list(builder, filters, domains);
}

std::vector<Offset<flat::NetworkFilterList>> eight_lists(FlatBufferBuilder& builder,
                                                         Offset<flat::NetworkFilterList> first) {
  // first takes index 0 and the loop adds empty lists until there are eight.
  std::vector<Offset<flat::NetworkFilterList>> lists = {first};
  while (lists.size() < 8) lists.push_back(write_network_list(builder));
  return lists;
}

Offset<flat::CosmeticFilterTable> write_cosmetic_table(FlatBufferBuilder& builder,
                                                       CosmeticParts parts) {
  CosmeticTableParts written;
  // take_keys consumes each set builder, and only its keys are stored, as a vector of strings.
  written.simple_class_rules =
      write_owned_strings(builder, std::move(parts.simple_class).take_keys());
  written.simple_id_rules = write_owned_strings(builder, std::move(parts.simple_id).take_keys());
  written.misc_generic_selectors = write_owned_strings(builder, parts.misc_generic);
  written.complex_class_rules = write_hash_map(builder, std::move(parts.complex_class));
  written.complex_id_rules = write_hash_map(builder, std::move(parts.complex_id));
  written.hostname_hide = std::move(parts.hostname_hide).write(builder);
  written.hostname_inject_script = std::move(parts.hostname_inject_script).write(builder);
  // hostname_rules is split into parallel vectors, so entry i of hostname_index belongs to entry i
  // of hostname_values. The caller must give keys in ascending order without repeats, as
  // CosmeticParts requires, because nothing here sorts them.
  std::vector<uint64_t> hostname_keys;
  std::vector<Offset<flat::HostnameSpecificRules>> hostname_values;
  for (const auto& [key, value] : parts.hostname_rules) {
    hostname_keys.push_back(key);
    hostname_values.push_back(value);
  }
  written.hostname_index = write_u64_vector(builder, hostname_keys);
  written.hostname_values = builder.CreateVector(hostname_values);
  return write_cosmetic_filter_table(builder, written);
}

std::vector<uint8_t> finish_image(FlatBufferBuilder& builder, const RootParts& parts) {
  ImageRootParts root;
  root.network_rules = builder.CreateVector(parts.lists);
  root.source_info = builder.CreateVector(parts.sources);
  root.unique_domains_hashes = write_u64_vector(builder, parts.domain_hashes);
  root.cosmetic_filters = parts.cosmetic;
  root.debug = parts.debug;
  // finish_image_root returns a span into the builder's memory, so the bytes are copied into a
  // vector that outlives the builder.
  const std::span<const uint8_t> payload = finish_image_root(builder, root);
  return {payload.begin(), payload.end()};
}

std::vector<uint8_t> empty_image(bool debug) {
  FlatBufferBuilder builder;
  RootParts parts;
  // There are always eight lists, the same count full_image writes, and each one here is empty.
  for (int i = 0; i < 8; ++i) parts.lists.push_back(write_network_list(builder));
  parts.cosmetic = write_cosmetic_table(builder, CosmeticParts{});
  parts.debug = debug;
  return finish_image(builder, parts);
}

namespace {

Offset<flat::NetworkFilter> write_rule(FlatBufferBuilder& builder, uint32_t mask,
                                       std::string_view pattern, int32_t line) {
  // Every field of the rule is filled, so a read touches every slot. Only mask, pattern and line
  // differ between calls.
  NetworkFilterParts rule;
  rule.mask = mask;
  rule.opt_domains = builder.CreateVector(std::vector<uint32_t>{0, 1});
  rule.opt_not_domains = builder.CreateVector(std::vector<uint32_t>{2});
  rule.opt_to_domains = builder.CreateVector(std::vector<uint32_t>{1});
  rule.opt_not_to_domains = builder.CreateVector(std::vector<uint32_t>{0});
  rule.single_pattern = builder.CreateString(pattern);
  const std::vector<std::string_view> patterns = {"ads",
                                                  "tr\xc3\xa4"
                                                  "ck"};
  rule.multi_patterns = write_strings(builder, patterns);
  rule.modifier_option = builder.CreateString("noop.js");
  rule.hostname = builder.CreateString("example.com");
  rule.tag = builder.CreateString("tag");
  rule.raw_line = builder.CreateString("||example.com^$tag=tag");
  rule.source_index = 1;
  rule.line_number = line;
  return write_network_filter_table(builder, rule);
}

Offset<flat::HostnameSpecificRules> write_hostname_rules(FlatBufferBuilder& builder,
                                                         std::string_view selector) {
  const std::vector<StringOffset> unhide = {builder.CreateString(selector)};
  // The empty uninject text checks that a zero-length string is stored and read back.
  const std::vector<StringOffset> uninject = {builder.CreateString("")};
  HostnameRulesParts parts;
  parts.unhide = unhide;
  parts.uninject_script = uninject;
  return write_hostname_rules_table(builder, parts);
}

Offset<flat::SourceInfo> write_source(FlatBufferBuilder& builder, std::string_view title,
                                      int32_t rules) {
  SourceInfoParts parts;
  parts.title = builder.CreateString(title);
  parts.homepage = builder.CreateString("https://example.org/");
  const std::vector<std::string_view> invalid = {"##", "$$bad"};
  parts.invalid_lines = write_strings(builder, invalid);
  // Only the title and network_filter_count come from the caller; every other field is the same
  // for each source.
  parts.network_filter_count = rules;
  parts.cosmetic_filter_count = 3;
  parts.parse_error = 2;
  return write_source_info_table(builder, parts);
}

}  // namespace

std::vector<uint8_t> full_image() {
  FlatBufferBuilder builder;
  RootParts parts;
  // Three rules with distinct masks, patterns and lines, each referenced from several maps, so one
  // rule table is reached by more than one path.
  const auto rule_a = write_rule(builder, 0x1234, "/ads/", 10);
  const auto rule_b = write_rule(builder, 0x20331fff, "banner", 11);
  const auto rule_c = write_rule(builder, 0x80000001, "track", 12);
  TokenFilterMultimapBuilder filters;
  // The ads key gets two entries, rule_a then rule_c, so its cursor yields more than one rule.
  filters.push({token_key_of("ads"), 1, rule_a});
  filters.push({token_key_of("banner"), 2, rule_b});
  filters.push({token_key_of("ads"), 3, rule_c});
  TokenFilterMultimapBuilder domains;
  domains.push({token_key_of("example.com"), 1, rule_a});
  // The all-ones key is also the top edge probe in read_multimap, so this entry is found both as a
  // stored key and as that probe.
  domains.push({0xffffffffu, 3, rule_c});
  for (int i = 0; i < 8; ++i) {
    // Only lists 1 and 5 get entries. List 5 reuses rule_c, so one rule table is reachable from
    // two lists.
    if (i == 1) {
      parts.lists.push_back(write_network_list(builder, std::move(filters), std::move(domains)));
    } else if (i == 5) {
      TokenFilterMultimapBuilder more;
      more.push({token_key_of("track"), 3, rule_c});
      parts.lists.push_back(write_network_list(builder, std::move(more)));
    } else {
      parts.lists.push_back(write_network_list(builder));
    }
  }

  CosmeticParts cosmetic;
  for (const char* name : {"ad", "banner", "sponsor", "promo", "x"})
    cosmetic.simple_class.insert(name);
  cosmetic.simple_id.insert("top-ad");
  cosmetic.misc_generic = {"div[data-ad]", "a[href^=\"https://ads.\"]"};
  // get_or_insert returns the text list for a key, so the second call appends to the same ad
  // entry, which then holds two selectors.
  cosmetic.complex_class.get_or_insert("ad", {}).push_back(".ad > img");
  cosmetic.complex_class.get_or_insert("ad", {}).push_back(".ad.big");
  cosmetic.complex_class.get_or_insert("wide", {}).push_back("div .wide");
  cosmetic.complex_id.get_or_insert("main", {}).push_back("#main .ad");
  const Hash site = hash_text("example.com");
  const Hash other = hash_text("example.org");
  cosmetic.hostname_hide.push({site, builder.CreateString(".site-ad")});
  cosmetic.hostname_hide.push({other, builder.CreateString("#other")});
  // This second entry under site is pushed after the entry for other, so the values of one key are
  // not adjacent in push order.
  cosmetic.hostname_hide.push({site, builder.CreateString(".site-ad-2")});
  cosmetic.hostname_inject_script.push({site, builder.CreateString("set-constant, x, 1\x30\x31")});
  const auto rules_low = write_hostname_rules(builder, ".keep");
  const auto rules_high = write_hostname_rules(builder, ".keep-too");
  // site and other are hashes whose order is not known in advance; min and max keep the pair
  // ascending, as CosmeticParts requires.
  cosmetic.hostname_rules = {{std::min(site, other), rules_low},
                             {std::max(site, other), rules_high}};
  parts.cosmetic = write_cosmetic_table(builder, std::move(cosmetic));

  parts.domain_hashes = {hash_text("a.com"), hash_text("b.com"), hash_text("c.com")};
  // debug is set so the flag reads back as true rather than as its default.
  parts.debug = true;
  parts.sources = {write_source(builder, "Ads", 3), write_source(builder,
                                                                 "Tr\xc3\xa4"
                                                                 "cking",
                                                                 1)};
  return finish_image(builder, parts);
}

namespace {

// Accumulates what was read, so the reads cannot be optimized away and two
// reads of the same image can be compared.
struct Digest {
  uint64_t value = 0;
  // Multiply, then add the input plus 1. The +1 means a zero input still changes the state, e.g.
  // from 0, add(0) gives 1, and add(0) again gives 0x100000001b3 + 1.
  void add(uint64_t x) { value = value * 0x100000001b3ull + x + 1; }
  void add(const flatbuffers::String* s) {
    // A null string adds the marker 7; null scalar and string vectors use 9 and 11. An absent
    // field therefore still changes the digest.
    if (s == nullptr) return add(uint64_t{7});
    add(fx_hash(std::string_view(s->c_str(), s->size())));
  }
  template <typename T>
  void add_scalars(const flatbuffers::Vector<T>* v) {
    if (v == nullptr) return add(uint64_t{9});
    // Each element is widened to uint64_t, so both the values and their order affect the digest.
    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) add(static_cast<uint64_t>(v->Get(i)));
  }
  void add_strings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* v) {
    if (v == nullptr) return add(uint64_t{11});
    for (flatbuffers::uoffset_t i = 0; i < v->size(); ++i) add(v->Get(i));
  }
};

void read_rule(const flat::NetworkFilter& rule, Digest& digest) {
  digest.add(rule.mask());
  digest.add_scalars(rule.opt_domains());
  digest.add_scalars(rule.opt_not_domains());
  digest.add_scalars(rule.opt_to_domains());
  digest.add_scalars(rule.opt_not_to_domains());
  digest.add(rule.single_pattern());
  digest.add_strings(rule.multi_patterns());
  digest.add(rule.modifier_option());
  digest.add(rule.hostname());
  digest.add(rule.tag());
  digest.add(rule.raw_line());
  // Casting through uint32_t first turns -1 into 0xffffffff instead of sign-extending it to 64
  // bits.
  digest.add(static_cast<uint32_t>(rule.source_index()));
  digest.add(static_cast<uint32_t>(rule.line_number()));
}

// Reads every value twice: once by position in the values vector, then through the view for each
// stored key plus 0 and the all-ones key. This exercises the cursor for each key and the lookup of
// absent keys. A repeated key in keys() is probed once per repeat, and each hit adds a 1 after its
// values.
template <typename Key, typename Value, typename ReadValue>
void read_multimap(const SortedMultimapView<Key, Value>& view,
                   const flatbuffers::Vector<flatbuffers::Offset<Value>>& values,
                   ReadValue read_value, Digest& digest) {
  for (flatbuffers::uoffset_t i = 0; i < values.size(); ++i) read_value(*values.Get(i));
  // The keys are copied because the probe list then gets the two edge values appended.
  std::vector<Key> probes(view.keys().begin(), view.keys().end());
  probes.push_back(0);
  probes.push_back(static_cast<Key>(~Key{0}));
  for (Key key : probes) {
    auto cursor = view.find(key);
    // When find gives no cursor, the probe adds nothing to the digest.
    if (!cursor) continue;
    while (const Value* value = cursor->next()) read_value(*value);
    digest.add(uint64_t{1});
  }
}

void read_hostname_rules(const flat::HostnameSpecificRules& rules, Digest& digest) {
  digest.add_strings(rules.unhide());
  digest.add_strings(rules.uninject_script());
  digest.add_strings(rules.procedural_action());
  digest.add_strings(rules.procedural_action_exception());
}

void read_cosmetic(const flat::CosmeticFilterTable& table, Digest& digest) {
  // Keys probed as lookups that may miss. The result of each lookup is added either way, so the
  // digest records whether the key was found.
  const char* absent[] = {"", "absent-key", "a"};
  for (auto [keys, view] : {std::pair{table.simple_class_rules(), simple_class_rules(table)},
                            std::pair{table.simple_id_rules(), simple_id_rules(table)}}) {
    for (flatbuffers::uoffset_t i = 0; i < keys->size(); ++i) {
      // Each stored key is looked up through the view, so a lookup that misses one of its own keys
      // changes the digest.
      digest.add(view.contains(stored_key(*keys, i)));
    }
    for (const char* key : absent) digest.add(view.contains(key));
  }
  digest.add_strings(&required_field(table.misc_generic_selectors(), "misc_generic_selectors"));
  for (auto [keys, view] :
       {std::pair{table.complex_class_rules_index(), complex_class_rules(table)},
        std::pair{table.complex_id_rules_index(), complex_id_rules(table)}}) {
    for (flatbuffers::uoffset_t i = 0; i < keys->size(); ++i) {
      // get returns null for a key without a text list, and such keys add nothing.
      if (const flat::StringVector* texts = view.get(stored_key(*keys, i))) {
        digest.add_strings(texts->data());
      }
    }
    for (const char* key : absent) digest.add(view.get(key) != nullptr);
  }
  const auto read_string = [&](const flatbuffers::String& s) { digest.add(&s); };
  read_multimap(hostname_hide_map(table),
                required_field(table.hostname_hide_values(), "hostname_hide_values"), read_string,
                digest);
  read_multimap(
      hostname_inject_script_map(table),
      required_field(table.hostname_inject_script_values(), "hostname_inject_script_values"),
      read_string, digest);
  // Hostname tables are read by position and then again by looking each stored key up through the
  // sorted map. A lookup of 0 follows as an extra probe.
  const SortedMapView hostnames = hostname_rules_map(table);
  const auto& hostname_values = required_field(table.hostname_values(), "hostname_values");
  for (flatbuffers::uoffset_t i = 0; i < hostname_values.size(); ++i) {
    read_hostname_rules(*hostname_values.Get(i), digest);
  }
  const auto& hostname_keys = required_field(table.hostname_index(), "hostname_index");
  for (flatbuffers::uoffset_t i = 0; i < hostname_keys.size(); ++i) {
    if (const auto* rules = hostnames.get(hostname_keys.Get(i)))
      read_hostname_rules(*rules, digest);
  }
  digest.add(hostnames.get(0) != nullptr);
}

}  // namespace

uint64_t read_everything(std::span<const uint8_t> payload) {
  // GetRoot does no verification, which is why the caller must pass an aligned payload that was
  // verified or built here.
  const flat::ImageRoot& root = *flatbuffers::GetRoot<flat::ImageRoot>(payload.data());
  Digest digest;
  const auto read_filter = [&](const flat::NetworkFilter& rule) { read_rule(rule, digest); };
  const auto& lists = required_field(root.network_rules(), "network_rules");
  // Each list id is viewed through network_list_at, and both of its maps are read together with
  // their value vectors.
  for (size_t id = 0; id < lists.size(); ++id) {
    const NetworkFilterListView list(network_list_at(root, id));
    // is_empty is added so that whether a list is empty also affects the digest.
    digest.add(list.is_empty());
    read_multimap(list.filter_map(),
                  required_field(list.table().filter_map_values(), "filter_map_values"),
                  read_filter, digest);
    read_multimap(list.opt_domains_map(),
                  required_field(list.table().opt_domains_map_values(), "opt_domains_map_values"),
                  read_filter, digest);
  }
  // The domain hashes are read as raw scalars in stored order.
  digest.add_scalars(&required_field(root.unique_domains_hashes(), "unique_domains_hashes"));
  read_cosmetic(required_field(root.cosmetic_filters(), "cosmetic_filters"), digest);
  digest.add(root.debug());
  const auto& sources = required_field(root.source_info(), "source_info");
  for (flatbuffers::uoffset_t i = 0; i < sources.size(); ++i) {
    const flat::SourceInfo& source = *sources.Get(i);
    digest.add(source.title());
    digest.add(source.homepage());
    digest.add(static_cast<uint32_t>(source.network_filter_count()));
    digest.add(static_cast<uint32_t>(source.cosmetic_filter_count()));
    digest.add(static_cast<uint32_t>(source.parse_error()));
    digest.add_strings(source.invalid_lines());
  }
  return digest.value;
}

}  // namespace veltrosia::test_support
