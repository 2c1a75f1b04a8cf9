// Public suffix lookup over the Public Suffix List compiled into the engine
// (see public_suffix_table.h). Pure; safe on any thread.
#ifndef VELTROSIA_URL_PUBLIC_SUFFIX_H_
#define VELTROSIA_URL_PUBLIC_SUFFIX_H_

#include <cstddef>
#include <string_view>

namespace veltrosia {

// Byte length of the public suffix that ends `name`, by the list's ICANN and
// private rules: the longest suffix of whole labels that is public. A suffix
// of one label is always public (the list's default rule); a longer one is
// public when a rule names it, or when a wildcard rule names its parent (a
// wildcard "*.S" also makes S itself public), unless an exception rule names
// it. Labels compare byte for byte, case-sensitively.
// REQUIRES: `name` is a valid domain name without a trailing '.'.
size_t public_suffix_length(std::string_view name);

}  // namespace veltrosia

#endif  // VELTROSIA_URL_PUBLIC_SUFFIX_H_
