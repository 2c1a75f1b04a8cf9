/*
 * Measures one step in the calling process, with memory figures read from /proc/self/status. The
 * peak is reset through clear_refs before the timed calls, so VmHWM afterwards reflects the calls
 * rather than the setup. The do-while loop makes exactly one call for a once step; a repeated step
 * keeps calling until 50 calls or 0.2 s of summed call time. The reported time is the median call.
 */
#include "growth_measure.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace veltrosia::growth {
namespace {

// One line of /proc/self/status, in kB; 0 when absent.
long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field must start the line; strtol skips the spaces after the colon and stops at the "
    // kB" unit, so "VmRSS:  1234 kB" gives 1234.
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Sets VmHWM back to the current resident size.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Sample measure(uint64_t input_bytes, Timing timing, const std::function<uint64_t()>& call,
               const std::function<void()>& between) {
  Sample sample;
  sample.setup_peak_kb = status_kb("VmHWM:");
  sample.peak_reset = reset_peak();
  sample.base_kb = status_kb("VmRSS:");
  std::vector<double> times;
  double total = 0;
  do {
    const Clock::time_point start = Clock::now();
    sample.output = call();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    total += times.back();
    if (between) between();
  } while (timing == Timing::repeated && times.size() < 50 && total < 0.2);
  sample.peak_kb = status_kb("VmHWM:");
  sample.seconds = median(times);
  sample.calls = static_cast<int>(times.size());
  sample.input_bytes = input_bytes;
  return sample;
}

}  // namespace veltrosia::growth
