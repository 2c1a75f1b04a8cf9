/*
 * Read-side accessors over an engine image: network_list_at picks one NetworkFilterList out of the
 * root, NetworkFilterListView pairs each of that list's key vectors with its values vector as a
 * FilterMapView, and the free functions do the same for the cosmetic table's indexes. Each field
 * is read through required_field, so an absent one ends the call with an internal error before any
 * view is built.
 */
#include "image/fb_network_filter.h"

namespace veltrosia {

const flat::NetworkFilterList& network_list_at(const flat::ImageRoot& root, size_t id) {
  const auto& lists = required_field(root.network_rules(), "network_rules");
  // The bound is the stored vector's size, not kNetworkListCount: with eight lists, id 7 passes
  // and id 8 fails here before the unchecked Get.
  check(id < lists.size(), "network list id out of range");
  return *lists.Get(static_cast<flatbuffers::uoffset_t>(id));
}

bool NetworkFilterListView::is_empty() const {
  // The && short-circuits: when the token index has keys, opt_domains_map_index is never read, so
  // its absence raises no error in this call.
  return required_field(list_->filter_map_index(), "filter_map_index").size() == 0 &&
         required_field(list_->opt_domains_map_index(), "opt_domains_map_index").size() == 0;
}

FilterMapView NetworkFilterListView::filter_map() const {
  // Both required_field calls are arguments, so when both fields are absent, the unspecified order
  // in which C++ evaluates arguments decides which name the error carries.
  return FilterMapView(required_field(list_->filter_map_index(), "filter_map_index"),
                       required_field(list_->filter_map_values(), "filter_map_values"));
}

FilterMapView NetworkFilterListView::opt_domains_map() const {
  return FilterMapView(required_field(list_->opt_domains_map_index(), "opt_domains_map_index"),
                       required_field(list_->opt_domains_map_values(), "opt_domains_map_values"));
}

HashIndexView simple_class_rules(const flat::CosmeticFilterTable& table) {
  return HashIndexView(required_field(table.simple_class_rules(), "simple_class_rules"));
}

HashIndexView simple_id_rules(const flat::CosmeticFilterTable& table) {
  return HashIndexView(required_field(table.simple_id_rules(), "simple_id_rules"));
}

HashMapView complex_class_rules(const flat::CosmeticFilterTable& table) {
  // Each cosmetic helper builds a new view on every call from its table's index and values pair;
  // neither vector may be absent.
  return HashMapView::create(
      required_field(table.complex_class_rules_index(), "complex_class_rules_index"),
      required_field(table.complex_class_rules_values(), "complex_class_rules_values"));
}

HashMapView complex_id_rules(const flat::CosmeticFilterTable& table) {
  return HashMapView::create(
      required_field(table.complex_id_rules_index(), "complex_id_rules_index"),
      required_field(table.complex_id_rules_values(), "complex_id_rules_values"));
}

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

SortedMapView hostname_rules_map(const flat::CosmeticFilterTable& table) {
  return SortedMapView(required_field(table.hostname_index(), "hostname_index"),
                       required_field(table.hostname_values(), "hostname_values"));
}

}  // namespace veltrosia
