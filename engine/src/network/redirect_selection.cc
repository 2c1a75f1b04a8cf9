/*
 * Picks a request's redirect from the matching rules' options. Each option is split into a
 * resource name and an optional trailing ":priority". Exception matches cancel options whose text
 * equals theirs, and the highest priority among the rest wins.
 */
#include "network/redirect_selection.h"

#include <limits>

#include "network/text_view_set.h"

namespace veltrosia {
namespace {

// Takes a sign, then digits only. The 2^31 cap stops growth before overflow yet lets "-2147483648"
// through; the range check then rejects "+2147483648".
std::optional<int32_t> parse_priority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool is_exception(const ListMatch& match) { return (match.mask & network_mask::exception) != 0; }

}  // namespace

RedirectTarget parse_redirect_value(std::string_view value) {
  // Splits at the last colon: "a:b:5" gives "a:b" with priority 5, while "a:x" stays whole with
  // priority 0.
  size_t colon = value.rfind(':');
  if (colon != std::string_view::npos) {
    if (std::optional<int32_t> priority = parse_priority(value.substr(colon + 1))) {
      return {value.substr(0, colon), *priority};
    }
  }
  return {value, 0};
}

std::optional<RedirectTarget> select_redirect_target(std::span<const ListMatch> matches) {
  if (matches.empty()) return std::nullopt;  // most requests
  TextViewSet excepted;
  for (const ListMatch& match : matches) {
    if (is_exception(match) && match.modifier_option) excepted.insert(*match.modifier_option);
  }
  std::optional<RedirectTarget> candidate;
  for (const ListMatch& match : matches) {
    if (is_exception(match) || !match.modifier_option) continue;
    const std::string_view value = *match.modifier_option;
    // Only an identical option text is excepted, so "r" does not cancel "r:5".
    if (!excepted.empty() && excepted.contains(value)) continue;
    const RedirectTarget target = parse_redirect_value(value);
    // Strictly greater keeps the earliest of equal priorities.
    if (!candidate || target.priority > candidate->priority) candidate = target;
  }
  return candidate;
}

}  // namespace veltrosia
