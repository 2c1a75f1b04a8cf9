// A resources JSON text through the resources reader, the registry, redirect
// data URLs and scriptlet assembly, and through an engine's resource loading.
//
// Checks: reading is deterministic; an engine takes the text exactly when it
// reads (and is not empty); every stored name and alias is found; a redirect
// data URL starts "data:" and names a MIME kind; the script of a call naming
// a resource is UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "resources/resource_storage.h"
#include "resources/resources_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrosia;
  using namespace veltrosia::fuzz;
  const std::string_view text = as_text(data, size);

  const std::optional<std::vector<Resource>> resources = read_resources_json(text);
  expect(resources == read_resources_json(text), "reading is deterministic");
  (void)read_resource_kind(text);

  std::unique_ptr<ResourceStorage> storage = ResourceRegistry::new_empty();
  const bool loaded = load_resources(storage, text);
  expect(loaded == (resources.has_value() && !text.empty()),
         "an engine takes exactly the texts that read");
  if (!resources) return 0;

  for (const Resource& resource : *resources) {
    const std::optional<StoredResource> stored = storage->lookup(resource.name);
    if (!stored) continue;  // refused content, or a name taken before
    size_t same_name = 0;
    for (const Resource& other : *resources) same_name += other.name == resource.name ? 1 : 0;
    if (same_name == 1 && stored->name == resource.name) {  // surely this resource
      for (const std::string& alias : resource.aliases) {
        const std::optional<StoredResource> by_alias = storage->lookup(alias);
        expect(by_alias && by_alias->name == resource.name, "a stored resource's alias is found");
      }
    }
    if (const std::optional<std::string> url = storage->redirect_data_url(resource.name)) {
      expect(url->starts_with("data:") && url->find(";base64,") != std::string::npos,
             "a redirect is a Base64 data URL");
    }
    // A call text naming the resource, quoted so that any name splits.
    std::string call_text = "`";
    for (char c : resource.name) {
      if (c == '`' || c == '\\') call_text.push_back('\\');
      call_text.push_back(c);
    }
    call_text += "`, a, b";
    if (!split_scriptlet_arguments(call_text)) continue;
    const ScriptletCall call{call_text, PermissionBits{0xff}};
    expect(is_valid_utf8(storage->assemble_scriptlets(std::span(&call, 1))), "the script is UTF-8");
  }
  return 0;
}
