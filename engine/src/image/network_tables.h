// The network tables of the engine image (schema: image.fbs): the eight
// `NetworkFilterList` tables of the root's `network_rules`, each with its
// token index and its domain index, and the `NetworkFilter` rule tables they
// hold. Here are the bounds-checked views of these tables and their writers;
// the conversion of a parsed rule into `NetworkFilterParts` is the list
// builder's (network/fb_network_builder.h).
//
// The generated accessors do not check bounds: the views are used only on
// images that were verified (verification.h) or that this process built.
// They keep cheap checks of what verification also refuses (absent required
// fields, the number of network lists, key run alignment, key and value
// vector lengths when values are reached), so that a fault in an image that
// skipped verification is an internal error, never an out-of-bounds read.
// Views point into the image buffer, are valid while it lives, and may be
// used from any thread. Writers belong to the one thread that builds an
// image and follow the conventions of table_writer.h.
#ifndef VELTROSIA_IMAGE_NETWORK_TABLES_H_
#define VELTROSIA_IMAGE_NETWORK_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/containers/sorted_map.h"
#include "image/image_generated.h"
#include "image/stored_masks.h"
#include "image/table_writer.h"

namespace veltrosia {

// Which of the eight network rule lists; the position in the image root's
// `network_rules`.
enum class NetworkListId : uint8_t {
  csp = 0,
  exceptions = 1,
  importants = 2,
  redirects = 3,
  removeparam = 4,
  filters = 5,
  generichide = 6,
  tagged = 7,
};
inline constexpr size_t kNetworkListCount = 8;

// The list at position `id` of the root's `network_rules`; an id not below
// the list count is an internal error. The blocker wraps this by list id.
const flat::NetworkFilterList& network_list_at(const flat::ImageRoot& root, size_t id);

// One network rule list with its token index and its domain index.
class NetworkFilterListView {
 public:
  explicit NetworkFilterListView(const flat::NetworkFilterList& list) : list_(&list) {}

  const flat::NetworkFilterList& table() const { return *list_; }

  // True when neither index has a key; the values vectors are not consulted.
  bool is_empty() const;
  // Token index: `filter_map_index` with `filter_map_values`.
  FilterMapView filter_map() const;
  // Domain index: `opt_domains_map_index` with `opt_domains_map_values`.
  FilterMapView opt_domains_map() const;

 private:
  const flat::NetworkFilterList* list_;
};

// The already written parts of one `NetworkFilter` table. A null reference
// is left out, and so is a scalar equal to its default (the defaults here
// are the schema's). `source_index` and `line_number` are -1 unless the
// image keeps debug data.
struct NetworkFilterParts {
  NetworkFilterMask mask = network_mask::default_mask;
  DomainIdsOffset opt_domains;
  DomainIdsOffset opt_not_domains;
  DomainIdsOffset opt_to_domains;
  DomainIdsOffset opt_not_to_domains;
  StringOffset single_pattern;
  StringsOffset multi_patterns;
  StringOffset modifier_option;
  StringOffset hostname;
  StringOffset tag;
  StringOffset raw_line;
  int32_t source_index = -1;
  int32_t line_number = -1;
};

// Writes a `NetworkFilter` table over `parts` and returns its offset. The
// one writer of this table: engine builds, test images and benchmark images
// all go through it.
flatbuffers::Offset<flat::NetworkFilter> write_network_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const NetworkFilterParts& parts);

// The required fields of `NetworkFilterList`, in slot order.
inline constexpr std::array<RequiredField, 4> kNetworkFilterListRequired = {{
    {flat::NetworkFilterList::VT_FILTER_MAP_INDEX, "filter_map_index"},
    {flat::NetworkFilterList::VT_FILTER_MAP_VALUES, "filter_map_values"},
    {flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, "opt_domains_map_index"},
    {flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES, "opt_domains_map_values"},
}};

// Writes a `NetworkFilterList` table over its two written maps, with its
// required-field check. The one writer of this table: engine builds, test
// images and benchmark images all go through it.
flatbuffers::Offset<flat::NetworkFilterList> write_network_filter_list(
    flatbuffers::FlatBufferBuilder& builder, const TokenFilterMultimapBuilder::Written& filter_map,
    const TokenFilterMultimapBuilder::Written& opt_domains_map);

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_NETWORK_TABLES_H_
