// One scriptlet call text (what a rule holds between "+js(" and ")")
// through the argument splitter and, when it splits, through script
// assembly over the small engine's resources.
//
// Checks: splitting is deterministic, and `scriptlet_arguments_split`
// agrees with it; the arguments and every script are valid UTF-8; a call
// that splits assembles without error (an internal error would end the page
// query) whatever permission its list has, and no script or filled template
// passes the page's bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_testing.h"
#include "fuzz_support.h"
#include "resources/resource_storage.h"
#include "resources/scriptlet_assembly.h"

namespace veltrosia::fuzz {
namespace {

int test_scriptlet(std::string_view text) {
  const std::optional<std::vector<std::string>> arguments = split_scriptlet_arguments(text);
  expect(arguments == split_scriptlet_arguments(text), "splitting is deterministic");
  expect(scriptlet_arguments_split(text) == arguments.has_value(),
         "the split test agrees with the splitting");
  if (!arguments) return 0;
  for (const std::string& argument : *arguments) {
    expect(is_valid_utf8(argument), "an argument is UTF-8");
  }
  const ResourceStorage& resources = engine_testing::resources(small_engine());
  for (uint8_t permission : {0, 1, 0xff}) {
    const ScriptletCall call{text, PermissionBits{permission}};
    const std::string script = resources.assemble_scriptlets(std::span(&call, 1));
    expect(is_valid_utf8(script), "the script is UTF-8");
    expect(script.size() <= kMaxPageScriptSize, "the script is within its bound");
  }
  if (!arguments->empty()) {
    const std::span<const std::string> rest(arguments->begin() + 1, arguments->end());
    expect(is_valid_utf8(scriptlet_function_call((*arguments)[0], rest)), "a call is UTF-8");
    const std::optional<std::string> filled =
        fill_template_arguments((*arguments)[0], rest, kMaxPageScriptSize);
    expect(!filled || (filled->size() <= kMaxPageScriptSize && is_valid_utf8(*filled)),
           "a filled template is UTF-8 and within its bound");
  }
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_engine_text(data, size, veltrosia::fuzz::test_scriptlet);
}
