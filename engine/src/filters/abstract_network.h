// The vocabulary of network rules that images never store: the
// `NetworkFilterOptionFlags` byte, the numeric `NetworkFilterParseError`
// kinds, and the table of option keywords. The bits of `NetworkFilterMask`,
// which images do store, belong to the image format (image/stored_masks.h).
//
// Everything here is constant data or a pure function, safe on any thread.
#ifndef VELTROSIA_FILTERS_ABSTRACT_NETWORK_H_
#define VELTROSIA_FILTERS_ABSTRACT_NETWORK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/stored_masks.h"

namespace veltrosia {

// Which special option a network rule carries.
using NetworkFilterOptionFlags = uint8_t;

namespace network_option_flag {
inline constexpr NetworkFilterOptionFlags badfilter = 0x01;
inline constexpr NetworkFilterOptionFlags removeparam = 0x02;
inline constexpr NetworkFilterOptionFlags generichide = 0x04;
inline constexpr NetworkFilterOptionFlags csp = 0x08;
inline constexpr NetworkFilterOptionFlags redirect = 0x10;
// "redirect" and "rewrite" (not "redirect-rule") also block.
inline constexpr NetworkFilterOptionFlags redirect_blocks = 0x20;
}  // namespace network_option_flag

// The longest pattern text, in bytes, of a rule matched through a regular
// expression (a wildcard or regular-expression pattern). Compiling costs time
// and memory in proportion to the expression, under the engine's lock, so a
// longer one is refused when the list is read (`invalid_regex`) and never
// compiled; the longest such pattern of the large real lists has about 1 KB.
inline constexpr size_t kMaxRegexPatternBytes = 4096;

// Why a network rule line (or a hosts-file entry) gives no rule. The numbers
// are counted per list; codes 4, 17, 20, 21 and 22 are never produced.
enum class NetworkFilterParseError : uint8_t {
  invalid_hosts_entry = 0,
  negated_badfilter = 1,
  negated_important = 2,
  negated_match_case = 3,
  negated_redirect = 5,
  negated_tag = 6,
  negated_generichide = 7,
  negated_document = 8,
  negated_all = 9,
  generichide_without_exception = 10,
  generichide_with_method = 11,
  empty_redirect = 12,
  empty_removeparam = 13,
  negated_removeparam = 14,
  removeparam_exception = 15,
  invalid_removeparam_name = 16,
  conflicting_modifiers = 18,
  unknown_option = 19,
  hostname_idna_failure = 23,
  csp_with_type = 24,
  match_case_without_regex = 25,
  empty_domain_list = 26,
  // A wildcard or regular-expression pattern longer than
  // `kMaxRegexPatternBytes`: an expression the engine will not compile.
  invalid_regex = 27,
};

// The rows of the option table; several keywords may share a row. The codes
// are not stored anywhere.
enum class NetworkOption : uint8_t {
  domain = 0,  // "domain", "from"
  to = 1,
  badfilter = 2,
  important = 3,
  match_case = 4,
  third_party = 5,  // "third-party", "3p"
  first_party = 6,  // "first-party", "1p"
  tag = 7,
  redirect = 8,  // "redirect", "rewrite"
  redirect_rule = 9,
  csp = 10,
  removeparam = 11,
  generichide = 12,  // "generichide", "ghide"
  document = 13,     // "document", "doc"
  image = 14,
  media = 15,
  object = 16,  // "object", "object-subrequest"
  other = 17,
  ping = 18,  // "ping", "beacon"
  script = 19,
  stylesheet = 20,      // "stylesheet", "css"
  subdocument = 21,     // "subdocument", "frame"
  xmlhttprequest = 22,  // "xmlhttprequest", "xhr"
  websocket = 23,
  font = 24,
  all = 25,
  method = 26,
};

// The option of a keyword, compared exactly (case-sensitively); nullopt for
// a name outside the table, the empty name included.
std::optional<NetworkOption> lookup_network_option(std::string_view name);

// The content-type bit of a type option (codes 13 to 24), or of "all" its
// twelve bits; 0 for every other option.
NetworkFilterMask network_option_type_bits(NetworkOption option);

}  // namespace veltrosia

#endif  // VELTROSIA_FILTERS_ABSTRACT_NETWORK_H_
