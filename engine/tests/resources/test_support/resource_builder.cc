/*
 * Makes a Resource from plain text by storing the text Base64-encoded, as the resources JSON holds
 * it, and passing the name, aliases, kind, dependencies and permission through unchanged.
 */
#include "test_support/resource_builder.h"

#include <utility>

#include "base/base64.h"

namespace veltrosia::test_support {

Resource make_resource(std::string name, ResourceKind kind, std::string_view text,
                       std::vector<std::string> dependencies, std::vector<std::string> aliases,
                       PermissionBits permission) {
  return Resource{std::move(name),     std::move(aliases),      kind,
                  base64_encode(text), std::move(dependencies), permission};
}

}  // namespace veltrosia::test_support
