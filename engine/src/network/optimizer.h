// Rule fusion: in an optimized network list, the parked key-less rules that
// share one mask become a single rule with a `multi` pattern, so a request
// looks at one rule per distinct mask under key 0 instead of one per rule.
// `NetworkFilterListBuilder::finish` (network/fb_network_builder.h) fuses
// each list's parked rules with these before writing them.
//
// Thread-safety: pure functions over values owned by the caller.
#ifndef VELTROSIA_NETWORK_OPTIMIZER_H_
#define VELTROSIA_NETWORK_OPTIMIZER_H_

#include <string>
#include <vector>

#include "filters/network.h"

namespace veltrosia {

// The grouping key of a parked rule: its mask in binary digits (no leading
// zeros, no prefix), ':' and "true" or "false" for its `complete_regex` bit.
std::string fusion_group_key(NetworkFilterMask mask);

// Fuses `rules` (parked order) by group key: a group of one keeps its rule,
// a larger group becomes one rule with the first member's fields, the
// members' patterns as one `multi` pattern (`empty` when any member's is)
// and their raw lines joined with " <+> ". The result is sorted stably by
// `id`.
std::vector<NetworkFilter> fuse_rules(std::vector<NetworkFilter> rules);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_OPTIMIZER_H_
