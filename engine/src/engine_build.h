// Building an engine image from filter-list texts: every line of every list
// is classified, parsed and handed to the network list builders or the
// cosmetic table builder, and the image is written once all lists are read.
//
// Thread-safety: a build runs on the calling thread and shares nothing; the
// same sources always give the same image bytes.
#ifndef VELTROSIA_ENGINE_BUILD_H_
#define VELTROSIA_ENGINE_BUILD_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "filters/rule_selection.h"
#include "image/unsafe_tools.h"
#include "lists.h"

namespace veltrosia {

// The kind of one trimmed line of a list. Only the build looks at it.
enum class LineKind : uint8_t {
  empty_line,
  unsupported_line,  // comment, list header, excluded rule kind, "$$" rule
  network_rule,
  cosmetic_rule,
};

// The kind of one trimmed line of a list in the standard filter syntax: the
// first of the tests below that applies decides.
//  1. empty: empty_line; one byte long: unsupported_line;
//  2. '!' first, or '#' followed by white space, or the "[Adblock" header
//     opening: unsupported_line;
//  3. '|' or "@@|" first: a network rule;
//  4. a second '#' within four bytes after the first '#': a cosmetic rule;
//  5. else a network rule, unless the line holds "$$" (unsupported_line).
// A rule kind that `selection` excludes is unsupported_line.
LineKind classify_line(std::string_view line, RuleSelection selection);

// What a build counted that the image does not keep: per list, in order, the
// rules refused for what their expression would cost (see
// regex/regex_admission.h). Each is also among the list's `parse_error`.
struct BuildCounts {
  std::vector<uint32_t> refused_for_cost;
};

// The image payload of `sources`. Never fails on any input: lines that give
// no rule are counted in their list's `SourceInfo`, and with `counts` the
// rules refused for cost there too. Only an internal error (an image beyond
// 2 GiB, memory exhaustion) ends it. The parsed rules borrow from the list
// texts only while it runs.
AlignedImageBuffer build_image(const EngineSources& sources, BuildCounts* counts = nullptr);

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_BUILD_H_
