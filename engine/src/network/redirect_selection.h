// The choice of a request's redirect among the rules of the redirects list
// that match it: the redirect of highest priority whose value no matching
// exception names.
//
// A redirect value is "name" or "name:priority". An exception cancels every
// redirect rule whose value equals its own byte for byte (priority suffix
// included), wherever either stands in search order. Among the rest, the
// greatest priority wins; of equal priorities, the earliest in search order.
//
// The choice takes time linear in the matches: the excepted values are a
// `TextViewSet`, so N redirect rules and N exceptions cost O(N), not O(N^2).
// Pure functions; safe to call from any thread.
#ifndef VELTROSIA_NETWORK_REDIRECT_SELECTION_H_
#define VELTROSIA_NETWORK_REDIRECT_SELECTION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "network/list_match.h"

namespace veltrosia {

// The resource name and priority of a redirect value: "name:priority" when
// the text after the last ':' is a decimal 32-bit signed number, else the
// whole value with priority 0.
struct RedirectTarget {
  std::string_view name;
  int32_t priority;
};
RedirectTarget parse_redirect_value(std::string_view value);

// The redirect of highest priority among `matches`, the matches of the
// redirects list in search order (a rule may occur more than once); none
// when every redirect rule is excepted or none matched. The name views
// point into `matches`.
std::optional<RedirectTarget> select_redirect_target(std::span<const ListMatch> matches);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_REDIRECT_SELECTION_H_
