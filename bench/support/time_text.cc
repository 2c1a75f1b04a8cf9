/*
 * Formats a duration in seconds as microseconds below 1e-3, milliseconds below one second, and
 * seconds otherwise.
 */
#include "support/time_text.h"

#include <cstdio>

namespace veltrosia::bench {

std::string format_seconds(double seconds) {
  char text[32];
  if (seconds < 1e-3) {
    // For example, 0.0000123 becomes "12.3 us", and 0.00456 falls to the next branch as "4.56 ms".
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  } else if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

}  // namespace veltrosia::bench
