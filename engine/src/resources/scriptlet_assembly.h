// Scriptlet assembly: how a page's scriptlet calls become one script. A call
// names a template, filled with the call's JSON-escaped arguments, or a
// function-style resource, which stands once in the script and is called
// with the arguments as JSON strings; each call is wrapped in try/catch, and
// the texts of the resources it depends on come before all calls. The
// entry point is `ResourceStorage::assemble_scriptlets`, declared in
// resources/resource_storage.h and defined in scriptlet_assembly.cc; this
// header holds the page's bound and the steps a call is made of.
//
// Invariant: a page's script is never longer than kMaxPageScriptSize; a
// template is filled only within the room the script has left.
//
// Thread-safety: free functions, pure; the assembly reads only the immutable
// storage and owns the script it builds.
#ifndef VELTROSIA_RESOURCES_SCRIPTLET_ASSEMBLY_H_
#define VELTROSIA_RESOURCES_SCRIPTLET_ASSEMBLY_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "resources/resource_storage.h"

namespace veltrosia {

// The most a page's script may hold, in bytes. Templates filled with
// arguments that hold later placeholders grow geometrically (60 short rules
// made a 900 MB script), and every call copies its template, so without a
// bound a page's script is not linear in the lists and resources. 4 MiB is
// a hundred times the largest real resource file (37 KB) and stays far
// from what a phone's app can hold: the cosmetic answer writes the script
// JSON-escaped, at most six times this size (a control byte becomes
// "\u00xx").
inline constexpr std::size_t kMaxPageScriptSize = std::size_t{4} << 20;

// A call of the named scriptlet function with `arguments` as JSON strings:
// name("a", "b").
std::string scriptlet_function_call(std::string_view function_name,
                                    std::span<const std::string> arguments);

// `template_text` with placeholders {{1}}..{{9}} replaced, in that order, by
// the JSON-escaped `arguments` (at most nine used; replacement is literal).
// nullopt when the template or the text after any step would be longer than
// `max_size` (also when later steps would shrink it again): each step's
// size is computed before its text is made, so no longer text is ever made.
std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size);

// The name of the function a function-style resource defines: the content
// starts with "function", white space, a name without white space or
// "(){}", optional white space and "(". nullopt otherwise.
std::optional<std::string_view> scriptlet_function_name(std::string_view content);

}  // namespace veltrosia

#endif  // VELTROSIA_RESOURCES_SCRIPTLET_ASSEMBLY_H_
