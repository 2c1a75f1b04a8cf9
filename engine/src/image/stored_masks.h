// The bit vocabulary that engine images store: the bits of
// `NetworkFilterMask`, the `mask` field of every `NetworkFilter` table. The
// rule parser sets them, the list builder and the matcher test them, and
// verification reads `hostname_anchor` of stored masks.
//
// Images are stored by the app and reloaded by later versions of the
// library, so none of these values may change without a new format version.
// Constant data only, safe on any thread.
#ifndef VELTROSIA_IMAGE_STORED_MASKS_H_
#define VELTROSIA_IMAGE_STORED_MASKS_H_

#include <cstdint>

namespace veltrosia {

// Request types, schemes, party, pattern kind, anchors, exception and methods
// of one network rule.
using NetworkFilterMask = uint32_t;

namespace network_mask {
inline constexpr NetworkFilterMask image = 0x00000001;
inline constexpr NetworkFilterMask media = 0x00000002;
inline constexpr NetworkFilterMask object = 0x00000004;
inline constexpr NetworkFilterMask other = 0x00000008;
inline constexpr NetworkFilterMask ping = 0x00000010;
inline constexpr NetworkFilterMask script = 0x00000020;
inline constexpr NetworkFilterMask stylesheet = 0x00000040;
inline constexpr NetworkFilterMask subdocument = 0x00000080;
inline constexpr NetworkFilterMask websocket = 0x00000100;
inline constexpr NetworkFilterMask xmlhttprequest = 0x00000200;
inline constexpr NetworkFilterMask font = 0x00000400;
inline constexpr NetworkFilterMask scheme_http = 0x00000800;
inline constexpr NetworkFilterMask scheme_https = 0x00001000;
inline constexpr NetworkFilterMask important = 0x00002000;
inline constexpr NetworkFilterMask match_case = 0x00004000;
inline constexpr NetworkFilterMask third_party = 0x00010000;
inline constexpr NetworkFilterMask first_party = 0x00020000;
inline constexpr NetworkFilterMask wildcard_regex = 0x00040000;
inline constexpr NetworkFilterMask left_anchor = 0x00080000;
inline constexpr NetworkFilterMask right_anchor = 0x00100000;
inline constexpr NetworkFilterMask hostname_anchor = 0x00200000;
inline constexpr NetworkFilterMask exception = 0x00400000;
inline constexpr NetworkFilterMask complete_regex = 0x01000000;
inline constexpr NetworkFilterMask csp_report = 0x02000000;
inline constexpr NetworkFilterMask method_get = 0x04000000;
inline constexpr NetworkFilterMask method_head = 0x08000000;
inline constexpr NetworkFilterMask hostname_wildcard = 0x10000000;
inline constexpr NetworkFilterMask document = 0x20000000;
inline constexpr NetworkFilterMask method_post = 0x40000000;

// The eleven content types (everything but `document`).
inline constexpr NetworkFilterMask content_types = 0x000007ff;
// The eleven content types and `document`.
inline constexpr NetworkFilterMask all_types = content_types | document;
inline constexpr NetworkFilterMask methods = method_get | method_head | method_post;
// The default of a "removeparam" rule without a positive type.
inline constexpr NetworkFilterMask removeparam_types = document | xmlhttprequest | subdocument;
// The bits any rule can carry; 0x00008000, 0x00800000 and 0x80000000 are never set.
inline constexpr NetworkFilterMask defined_bits = 0x7f7f7fff;
// A plain hostname rule ("||host^"): all types, both schemes, both parties,
// `hostname_anchor`, `right_anchor`. Also the image's value of an absent mask.
inline constexpr NetworkFilterMask default_mask = 0x20331fff;
// The mask every rule starts from, and an "@@" rule.
inline constexpr NetworkFilterMask initial = scheme_http | scheme_https | third_party | first_party;
inline constexpr NetworkFilterMask initial_exception = initial | exception;
static_assert(all_types == 0x200007ff && methods == 0x4c000000 && initial == 0x00031800 &&
              initial_exception == 0x00431800 && removeparam_types == 0x20000280);
}  // namespace network_mask

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_STORED_MASKS_H_
