/*
 * Writes a map-form `HashIndexBuilder` into the buffer and reads it back through `HashMapView`.
 * The stored map is a keys vector with one string per slot and a parallel vector of `StringVector`
 * tables. Lookup reuses the shared probe walk over the stored keys and, on a hit, returns the
 * value table at the same position. The writer must therefore keep both vectors in slot order and
 * of equal length, which `create` checks on the read side.
 */
#include "image/containers/hash_map.h"

#include <string>
#include <vector>

#include "base/internal_error.h"

namespace veltrosia {

flatbuffers::Offset<flat::StringVector> write_string_vector(flatbuffers::FlatBufferBuilder& builder,
                                                            StringsOffset data) {
  TableWriter table(builder);
  table.add_offset(flat::StringVector::VT_DATA, data);
  return table.finish<flat::StringVector>(kStringVectorRequired);
}

WrittenHashMap write_hash_map(flatbuffers::FlatBufferBuilder& builder, HashIndexBuilder map) {
  check(map.is_map(), "write_hash_map of a hash index set");
  std::vector<std::string> keys = std::move(map).take_keys();
  std::vector<std::vector<std::string>> values = std::move(map).take_values();

  std::vector<StringOffset> key_strings;
  key_strings.reserve(keys.size());
  // Vacant slots are written as empty strings, which the reader's probe takes as vacant; every
  // slot gets a string so key positions match value positions.
  for (const std::string& key : keys) key_strings.push_back(builder.CreateString(key));

  std::vector<flatbuffers::Offset<flat::StringVector>> value_tables;
  value_tables.reserve(values.size());
  // Every slot, vacant ones included, gets a table (over an empty list when vacant), so value i
  // stays beside key i.
  for (const std::vector<std::string>& texts : values) {
    value_tables.push_back(write_string_vector(builder, write_owned_strings(builder, texts)));
  }

  WrittenHashMap written;
  written.keys = builder.CreateVector(key_strings);
  written.values = builder.CreateVector(value_tables);
  check_builder_size(builder);
  return written;
}

HashMapView HashMapView::create(const Keys& keys, const Values& values) {
  check(keys.size() == values.size(), "hash map keys and values differ in length");
  return HashMapView(keys, values);
}

const flat::StringVector* HashMapView::get(std::string_view key) const {
  // probe needs at least one slot, since its mask is slot_count - 1.
  check(keys_->size() != 0, "hash index without slots");
  const ProbeResult result =
      probe(keys_->size(), key, [this](size_t slot) { return stored_key(*keys_, slot); });
  // Vacant and exhausted both mean absent. An empty key is never found, because the walk returns
  // vacant on the first empty stored text before comparing.
  if (result.outcome != ProbeResult::Outcome::found) return nullptr;
  return values_->Get(static_cast<flatbuffers::uoffset_t>(result.slot));
}

}  // namespace veltrosia
