// Which rule kinds one list contributes to an engine build.
#ifndef VELTROSIA_FILTERS_RULE_SELECTION_H_
#define VELTROSIA_FILTERS_RULE_SELECTION_H_

#include <cstdint>

namespace veltrosia {

// One byte of a list's parse settings; the numbers are part of the list
// settings interface.
enum class RuleSelection : uint8_t {
  all = 0,
  network_only = 1,
  cosmetic_only = 2,
};

}  // namespace veltrosia

#endif  // VELTROSIA_FILTERS_RULE_SELECTION_H_
