// Text hash maps of the engine image: a stored text index (see
// hash_index.h) with a parallel vector of `StringVector` tables, the texts of
// each key slot at the slot's position. The `StringVector` table is the
// map's own: its writer is here beside the map's reader.
//
// `HashMapView` only reads the immutable buffer and may be used from any
// thread; the writers belong to the one thread that builds an image.
#ifndef VELTROSIA_IMAGE_CONTAINERS_HASH_MAP_H_
#define VELTROSIA_IMAGE_CONTAINERS_HASH_MAP_H_

#include <array>
#include <string_view>

#include "image/containers/hash_index.h"
#include "image/image_generated.h"
#include "image/table_writer.h"

namespace veltrosia {

// The required fields of `StringVector`, in slot order.
inline constexpr std::array<RequiredField, 1> kStringVectorRequired = {{
    {flat::StringVector::VT_DATA, "data"},
}};

// A `StringVector` table holding `data`, with its required-field check.
flatbuffers::Offset<flat::StringVector> write_string_vector(flatbuffers::FlatBufferBuilder& builder,
                                                            StringsOffset data);

struct WrittenHashMap {
  StringsOffset keys;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::StringVector>>> values;
};

// Writes a map-form builder: first one string per slot (the key, or an empty
// string for a vacant slot), then per slot its texts, their vector and a
// `StringVector` table, then the keys vector and the values vector.
// Consumes the builder. REQUIRES: map form (internal error otherwise).
WrittenHashMap write_hash_map(flatbuffers::FlatBufferBuilder& builder, HashIndexBuilder map);

// Reader of a stored text hash map.
class HashMapView {
 public:
  using Keys = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;
  using Values = flatbuffers::Vector<flatbuffers::Offset<flat::StringVector>>;

  // The view over `keys` and `values` (the format's `HashMapView::new`);
  // vectors of different lengths are an internal error.
  static HashMapView create(const Keys& keys, const Values& values);

  // The texts of `key`, or nullptr when absent. An index without slots is an
  // internal error; the empty text is never found.
  const flat::StringVector* get(std::string_view key) const;

 private:
  HashMapView(const Keys& keys, const Values& values) : keys_(&keys), values_(&values) {}

  const Keys* keys_;
  const Values* values_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_CONTAINERS_HASH_MAP_H_
