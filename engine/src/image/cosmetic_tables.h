// The cosmetic tables of the engine image (schema: image.fbs): the root's
// `CosmeticFilterTable` and the `HostnameSpecificRules` tables of its
// per-hostname map. Here are the bounds-checked views of the table's indexes
// and the writers of both tables; the `StringVector` values of its two text
// hash maps are written and read in containers/hash_map.h. What goes into
// the table is the cosmetic builder's (cosmetic/cosmetic_filter_cache_builder.h).
//
// Views check what verification.h and cheap reader checks promise (see
// network_tables.h), point into the image buffer, are valid while it lives,
// and may be used from any thread. Writers belong to the one thread that
// builds an image and follow the conventions of table_writer.h.
#ifndef VELTROSIA_IMAGE_COSMETIC_TABLES_H_
#define VELTROSIA_IMAGE_COSMETIC_TABLES_H_

#include <array>
#include <cstdint>
#include <span>

#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "image/containers/sorted_map.h"
#include "image/image_generated.h"
#include "image/table_writer.h"

namespace veltrosia {

// Views over the cosmetic table's indexes.
HashIndexView simple_class_rules(const flat::CosmeticFilterTable& table);
HashIndexView simple_id_rules(const flat::CosmeticFilterTable& table);
HashMapView complex_class_rules(const flat::CosmeticFilterTable& table);
HashMapView complex_id_rules(const flat::CosmeticFilterTable& table);
HashStringMultimapView hostname_hide_map(const flat::CosmeticFilterTable& table);
HashStringMultimapView hostname_inject_script_map(const flat::CosmeticFilterTable& table);
SortedMapView hostname_rules_map(const flat::CosmeticFilterTable& table);

// The texts of one `HostnameSpecificRules` table: the already written
// strings of each list, in insertion order.
struct HostnameRulesParts {
  std::span<const StringOffset> unhide;
  std::span<const StringOffset> uninject_script;
  std::span<const StringOffset> procedural_action;
  std::span<const StringOffset> procedural_action_exception;
};

// Writes the vector of each non-empty list of `parts` in slot order (an
// empty list is left out of the table), then the `HostnameSpecificRules`
// table over them, and returns its offset.
flatbuffers::Offset<flat::HostnameSpecificRules> write_hostname_rules_table(
    flatbuffers::FlatBufferBuilder& builder, const HostnameRulesParts& parts);

// The required fields of `CosmeticFilterTable` (all of them), in slot order.
inline constexpr std::array<RequiredField, 13> kCosmeticFilterTableRequired = {{
    {flat::CosmeticFilterTable::VT_SIMPLE_CLASS_RULES, "simple_class_rules"},
    {flat::CosmeticFilterTable::VT_SIMPLE_ID_RULES, "simple_id_rules"},
    {flat::CosmeticFilterTable::VT_MISC_GENERIC_SELECTORS, "misc_generic_selectors"},
    {flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_INDEX, "complex_class_rules_index"},
    {flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_VALUES, "complex_class_rules_values"},
    {flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_INDEX, "complex_id_rules_index"},
    {flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_VALUES, "complex_id_rules_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_INDEX, "hostname_hide_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_VALUES, "hostname_hide_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_INDEX, "hostname_inject_script_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_VALUES, "hostname_inject_script_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INDEX, "hostname_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_VALUES, "hostname_values"},
}};

// The objects a `CosmeticFilterTable` refers to, all created before the
// table is written.
struct CosmeticTableParts {
  StringsOffset simple_class_rules;
  StringsOffset simple_id_rules;
  StringsOffset misc_generic_selectors;
  WrittenHashMap complex_class_rules;
  WrittenHashMap complex_id_rules;
  HashStringMultimapBuilder::Written hostname_hide;
  HashStringMultimapBuilder::Written hostname_inject_script;
  U64sOffset hostname_index;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::HostnameSpecificRules>>>
      hostname_values;
};

// Writes the `CosmeticFilterTable` over `parts`, with its required-field
// check. The one writer of this table: engine builds, test images and
// benchmark images all go through it.
flatbuffers::Offset<flat::CosmeticFilterTable> write_cosmetic_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const CosmeticTableParts& parts);

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_COSMETIC_TABLES_H_
