// The resources JSON: the reader of the document that lists an engine's
// redirect and scriptlet resources, and the loading of a storage from it.
// The reader is a RapidJSON SAX state machine and builds no document tree;
// a text it refuses anywhere is refused whole, so a storage is either
// replaced by a registry of all of a text's resources or left as it was.
// What a read resource may hold (its content decoding, the registry's
// claims) is decided in resources/resource_storage.h.
//
// Thread-safety: the readers are pure; `load_resources` writes only the
// storage pointer it is given, which the caller keeps from other threads.
#ifndef VELTROSIA_RESOURCES_RESOURCES_JSON_H_
#define VELTROSIA_RESOURCES_RESOURCES_JSON_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "resources/resource_storage.h"

namespace veltrosia {

// Reads the resources JSON: one array of resources, each an object with the
// keys "name", "aliases", "kind", "content", "dependencies", "permission"
// (unknown keys skipped) or a positional array of those values. Returns
// nullopt when anything in the text is wrong; the whole text is then ignored.
std::optional<std::vector<Resource>> read_resources_json(std::string_view text);

// Reads one "kind" value given as standalone JSON: "template",
// {"template":null} or {"mime":"<name>"}. nullopt refuses it.
std::optional<ResourceKind> read_resource_kind(std::string_view json_value);

// The engine's resource loading: an empty `json_text` changes nothing; a
// text that does not read leaves `storage` as it was; otherwise `storage`
// is replaced by a registry of the text's resources. Returns true when it
// was replaced.
bool load_resources(std::unique_ptr<ResourceStorage>& storage, std::string_view json_text);

}  // namespace veltrosia

#endif  // VELTROSIA_RESOURCES_RESOURCES_JSON_H_
