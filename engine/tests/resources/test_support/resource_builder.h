// Test helpers that make resources as the resources JSON gives them, for the
// tests of the reader, the registry and the scriptlet assembly.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_RESOURCE_BUILDER_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_RESOURCE_BUILDER_H_

#include <string>
#include <string_view>
#include <vector>

#include "resources/resource_storage.h"

namespace veltrosia::test_support {

// A resource whose content is `text` in Base64.
Resource make_resource(std::string name, ResourceKind kind, std::string_view text,
                       std::vector<std::string> dependencies = {},
                       std::vector<std::string> aliases = {}, PermissionBits permission = {});

constexpr ResourceKind mime(MimeType::Code code) { return ResourceKind::of_mime(MimeType{code}); }
inline constexpr ResourceKind kTemplate = ResourceKind::of_template();
inline constexpr ResourceKind kJavascript = mime(MimeType::application_javascript);
inline constexpr ResourceKind kFnJavascript = mime(MimeType::fn_javascript);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_RESOURCE_BUILDER_H_
