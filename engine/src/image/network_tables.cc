/*
 * Read views and writers for the network rule lists. network_list_at and NetworkFilterListView
 * read a list and pair each key vector with its values as a FilterMapView, ending with an internal
 * error on any absent required field. write_network_filter_table writes one rule table, and
 * write_network_filter_list joins a list's two written maps into a NetworkFilterList. Both writers
 * go through TableWriter, giving each scalar its schema default.
 */
#include "image/network_tables.h"

#include "base/internal_error.h"
#include "image/required_field.h"

namespace veltrosia {

const flat::NetworkFilterList& network_list_at(const flat::ImageRoot& root, size_t id) {
  const auto& lists = required_field(root.network_rules(), "network_rules");
  // Bounded by the stored vector, not kNetworkListCount: an image of eight lists accepts ids 0 to
  // 7, and 8 stops here before the unchecked Get.
  check(id < lists.size(), "network list id out of range");
  return *lists.Get(static_cast<flatbuffers::uoffset_t>(id));
}

bool NetworkFilterListView::is_empty() const {
  // Short-circuit: while the token index has keys, opt_domains_map_index is never read, so its
  // absence goes unnoticed in this call.
  return required_field(list_->filter_map_index(), "filter_map_index").size() == 0 &&
         required_field(list_->opt_domains_map_index(), "opt_domains_map_index").size() == 0;
}

FilterMapView NetworkFilterListView::filter_map() const {
  return FilterMapView(required_field(list_->filter_map_index(), "filter_map_index"),
                       required_field(list_->filter_map_values(), "filter_map_values"));
}

FilterMapView NetworkFilterListView::opt_domains_map() const {
  return FilterMapView(required_field(list_->opt_domains_map_index(), "opt_domains_map_index"),
                       required_field(list_->opt_domains_map_values(), "opt_domains_map_values"));
}

flatbuffers::Offset<flat::NetworkFilter> write_network_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const NetworkFilterParts& parts) {
  using F = flat::NetworkFilter;
  TableWriter table(builder);
  // A mask equal to default_mask, 0x20331fff for a plain "||host^" rule, is passed as its own
  // default, so such a rule stores no mask slot.
  table.add_u32(F::VT_MASK, parts.mask, network_mask::default_mask);
  table.add_offset(F::VT_OPT_DOMAINS, parts.opt_domains);
  table.add_offset(F::VT_OPT_NOT_DOMAINS, parts.opt_not_domains);
  table.add_offset(F::VT_OPT_TO_DOMAINS, parts.opt_to_domains);
  table.add_offset(F::VT_OPT_NOT_TO_DOMAINS, parts.opt_not_to_domains);
  table.add_offset(F::VT_SINGLE_PATTERN, parts.single_pattern);
  table.add_offset(F::VT_MULTI_PATTERNS, parts.multi_patterns);
  table.add_offset(F::VT_MODIFIER_OPTION, parts.modifier_option);
  table.add_offset(F::VT_HOSTNAME, parts.hostname);
  table.add_offset(F::VT_TAG, parts.tag);
  table.add_offset(F::VT_RAW_LINE, parts.raw_line);
  // With -1 as the default, images without debug data store neither field.
  table.add_i32(F::VT_SOURCE_INDEX, parts.source_index, -1);
  table.add_i32(F::VT_LINE_NUMBER, parts.line_number, -1);
  return table.finish<F>();
}

flatbuffers::Offset<flat::NetworkFilterList> write_network_filter_list(
    flatbuffers::FlatBufferBuilder& builder, const TokenFilterMultimapBuilder::Written& filter_map,
    const TokenFilterMultimapBuilder::Written& opt_domains_map) {
  TableWriter table(builder);
  table.add_offset(flat::NetworkFilterList::VT_FILTER_MAP_INDEX, filter_map.keys);
  table.add_offset(flat::NetworkFilterList::VT_FILTER_MAP_VALUES, filter_map.values);
  table.add_offset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, opt_domains_map.keys);
  table.add_offset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES, opt_domains_map.values);
  // finish is given kNetworkFilterListRequired, whose four slots are the four offsets added above,
  // in the same order.
  return table.finish<flat::NetworkFilterList>(kNetworkFilterListRequired);
}

}  // namespace veltrosia
