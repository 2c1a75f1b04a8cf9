/*
 * Makes read views over the index fields of a `CosmeticFilterTable` and writes that table and its
 * `HostnameSpecificRules` tables. Each view accessor fetches its fields through `required_field`
 * by name, then wraps them in the matching container view. The two hash maps go through
 * `HashMapView::create`, which also compares key and value lengths; the sorted views take their
 * pair as is. On the write side, everything a table refers to is created first, and the
 * `TableWriter` only records offsets.
 */
#include "image/cosmetic_tables.h"

#include "image/required_field.h"

namespace veltrosia {

// The simple rules are key-only sets, so one field makes the whole view.
HashIndexView simple_class_rules(const flat::CosmeticFilterTable& table) {
  return HashIndexView(required_field(table.simple_class_rules(), "simple_class_rules"));
}

HashIndexView simple_id_rules(const flat::CosmeticFilterTable& table) {
  return HashIndexView(required_field(table.simple_id_rules(), "simple_id_rules"));
}

// Index and values are separate table fields; create rejects them when their lengths differ.
HashMapView complex_class_rules(const flat::CosmeticFilterTable& table) {
  return HashMapView::create(
      required_field(table.complex_class_rules_index(), "complex_class_rules_index"),
      required_field(table.complex_class_rules_values(), "complex_class_rules_values"));
}

HashMapView complex_id_rules(const flat::CosmeticFilterTable& table) {
  return HashMapView::create(
      required_field(table.complex_id_rules_index(), "complex_id_rules_index"),
      required_field(table.complex_id_rules_values(), "complex_id_rules_values"));
}

// This view does not compare the two lengths; a value position past the end is caught only when it
// is read.
HashStringMultimapView hostname_hide_map(const flat::CosmeticFilterTable& table) {
  return HashStringMultimapView(
      required_field(table.hostname_hide_index(), "hostname_hide_index"),
      required_field(table.hostname_hide_values(), "hostname_hide_values"));
}

HashStringMultimapView hostname_inject_script_map(const flat::CosmeticFilterTable& table) {
  return HashStringMultimapView(
      required_field(table.hostname_inject_script_index(), "hostname_inject_script_index"),
      required_field(table.hostname_inject_script_values(), "hostname_inject_script_values"));
}

// The view's constructor runs key_run, which checks the alignment of the hostname keys.
SortedMapView hostname_rules_map(const flat::CosmeticFilterTable& table) {
  return SortedMapView(required_field(table.hostname_index(), "hostname_index"),
                       required_field(table.hostname_values(), "hostname_values"));
}

flatbuffers::Offset<flat::HostnameSpecificRules> write_hostname_rules_table(
    flatbuffers::FlatBufferBuilder& builder, const HostnameRulesParts& parts) {
  using H = flat::HostnameSpecificRules;
  // An empty list gets no vector, and the default offset leaves that field out of the table.
  const auto vector_or_none = [&](std::span<const StringOffset> strings) {
    return write_optional_offset_vector(builder, strings).value_or(StringsOffset());
  };
  // All four vectors are created before the TableWriter starts, because FlatBuffers cannot create
  // other objects while a table is being built.
  const StringsOffset unhide = vector_or_none(parts.unhide);
  const StringsOffset uninject_script = vector_or_none(parts.uninject_script);
  const StringsOffset procedural_action = vector_or_none(parts.procedural_action);
  const StringsOffset procedural_action_exception =
      vector_or_none(parts.procedural_action_exception);
  TableWriter table(builder);
  table.add_offset(H::VT_UNHIDE, unhide);
  table.add_offset(H::VT_UNINJECT_SCRIPT, uninject_script);
  table.add_offset(H::VT_PROCEDURAL_ACTION, procedural_action);
  table.add_offset(H::VT_PROCEDURAL_ACTION_EXCEPTION, procedural_action_exception);
  // No required-field list is passed, since any of the four lists may be absent.
  return table.finish<H>();
}

flatbuffers::Offset<flat::CosmeticFilterTable> write_cosmetic_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const CosmeticTableParts& parts) {
  using T = flat::CosmeticFilterTable;
  // Every referenced object already exists in `parts`, so only offsets are added, in the same
  // order as kCosmeticFilterTableRequired.
  TableWriter table(builder);
  table.add_offset(T::VT_SIMPLE_CLASS_RULES, parts.simple_class_rules);
  table.add_offset(T::VT_SIMPLE_ID_RULES, parts.simple_id_rules);
  table.add_offset(T::VT_MISC_GENERIC_SELECTORS, parts.misc_generic_selectors);
  table.add_offset(T::VT_COMPLEX_CLASS_RULES_INDEX, parts.complex_class_rules.keys);
  table.add_offset(T::VT_COMPLEX_CLASS_RULES_VALUES, parts.complex_class_rules.values);
  table.add_offset(T::VT_COMPLEX_ID_RULES_INDEX, parts.complex_id_rules.keys);
  table.add_offset(T::VT_COMPLEX_ID_RULES_VALUES, parts.complex_id_rules.values);
  table.add_offset(T::VT_HOSTNAME_HIDE_INDEX, parts.hostname_hide.keys);
  table.add_offset(T::VT_HOSTNAME_HIDE_VALUES, parts.hostname_hide.values);
  table.add_offset(T::VT_HOSTNAME_INJECT_SCRIPT_INDEX, parts.hostname_inject_script.keys);
  table.add_offset(T::VT_HOSTNAME_INJECT_SCRIPT_VALUES, parts.hostname_inject_script.values);
  table.add_offset(T::VT_HOSTNAME_INDEX, parts.hostname_index);
  table.add_offset(T::VT_HOSTNAME_VALUES, parts.hostname_values);
  // All thirteen fields are required, so any part left at a null offset is caught by this check.
  return table.finish<T>(kCosmeticFilterTableRequired);
}

}  // namespace veltrosia
