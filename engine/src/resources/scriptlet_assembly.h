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

#include <array>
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
// When no step can join bytes around a replacement into a new placeholder
// (nearly always), every step's size is counted from the template's and the
// arguments' placeholders alone: a filling that cannot fit then costs a
// scan of its arguments, and one that fits is written once, at its final
// size.
std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size);

// What filling a template needs to know of the template alone, whatever its
// arguments: found with one scan, so that a page query scans each template
// it calls once, however many calls name it.
struct TemplateSites {
  // The occurrences of placeholder N, at index N (1..9).
  std::array<std::size_t, 10> count{};
  // Whether some occurrence of placeholder N follows a proper prefix of a
  // placeholder ("{", "{{d" or "{{d}"): replacing it may join a new one.
  std::array<bool, 10> after_placeholder_start{};

  static TemplateSites of(std::string_view template_text);
};

// The same as above for a template whose `sites` are known.
std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   const TemplateSites& sites,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size);

// The name of the function a function-style resource defines: the content
// starts with "function", white space, a name without white space or
// "(){}", optional white space and "(". nullopt otherwise.
std::optional<std::string_view> scriptlet_function_name(std::string_view content);

}  // namespace veltrosia

#endif  // VELTROSIA_RESOURCES_SCRIPTLET_ASSEMBLY_H_
