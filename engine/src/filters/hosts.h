// Hosts-file lists: each line names one hostname, alone or after an address,
// and each usable hostname becomes the rule "||hostname^"
// (`NetworkFilter::from_hosts_entry`, declared in filters/network.h).
//
// Every function here is pure and safe on any thread.
#ifndef VELTROSIA_FILTERS_HOSTS_H_
#define VELTROSIA_FILTERS_HOSTS_H_

#include <optional>
#include <string_view>

#include "filters/rule_selection.h"

namespace veltrosia {

// The hostname of one trimmed, non-empty hosts-file line (a slice of the
// line), or nullopt when the line is unsupported: every line of a
// `cosmetic_only` list, a '!' comment, a line that is empty once a '#'
// comment is cut off, three or more fields, or the name "localhost".
std::optional<std::string_view> parse_hosts_line(std::string_view line,
                                                 RuleSelection rule_selection);

// True when `name` holds a character that no hosts-file hostname may hold:
// one of / ^ * ! ? $ & ( ) { } [ ] + = ~ ` | @ , ' " > < : ; or a Unicode
// White_Space character.
bool has_hosts_name_reject_char(std::string_view name);

}  // namespace veltrosia

#endif  // VELTROSIA_FILTERS_HOSTS_H_
