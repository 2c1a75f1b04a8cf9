// Read-only access to the tables of an engine image (the schema is
// engine/schema/fb_network_filter.fbs; flatc generates the table types into
// veltrosia::flat).
//
// The generated accessors do not check bounds: they are used only on images
// that were verified (verification.h) or that this process built. The
// helpers here keep cheap checks of what verification also refuses (absent
// required fields, the number of network lists, key run alignment, key and
// value vector lengths when values are reached), so that a fault in an image
// that skipped verification is an internal error, never an out-of-bounds
// read. Views point into the image buffer, are valid while it lives, and may
// be used from any thread.
#ifndef VELTROSIA_IMAGE_FB_NETWORK_FILTER_H_
#define VELTROSIA_IMAGE_FB_NETWORK_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/internal_error.h"
#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "image/containers/sorted_map.h"
#include "image/fb_network_filter_generated.h"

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

// A position in the root's `unique_domains_hashes`; a rule's domain lists
// hold these.
using DomainId = uint32_t;

// `field`, which the schema marks required; absent is an internal error
// "missing required field <name>".
template <typename T>
const T& required_field(const T* field, std::string_view name) {
  if (field == nullptr) [[unlikely]] {
    internal_error(std::string("missing required field ") + std::string(name));
  }
  return *field;
}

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

// Views over the cosmetic table's indexes.
HashIndexView simple_class_rules(const flat::CosmeticFilterTable& table);
HashIndexView simple_id_rules(const flat::CosmeticFilterTable& table);
HashMapView complex_class_rules(const flat::CosmeticFilterTable& table);
HashMapView complex_id_rules(const flat::CosmeticFilterTable& table);
HashStringMultimapView hostname_hide_map(const flat::CosmeticFilterTable& table);
HashStringMultimapView hostname_inject_script_map(const flat::CosmeticFilterTable& table);
SortedMapView hostname_rules_map(const flat::CosmeticFilterTable& table);

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_FB_NETWORK_FILTER_H_
