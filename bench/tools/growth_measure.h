// The measuring side of growth_bench: one step timed in the process that
// runs it, with the resident memory it added (see growth_bench.cc for the
// figures reported). Runs in a forked child, on its one thread.
#ifndef VELTROSIA_BENCH_TOOLS_GROWTH_MEASURE_H_
#define VELTROSIA_BENCH_TOOLS_GROWTH_MEASURE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace veltrosia::growth {

using Clock = std::chrono::steady_clock;

// What one child measured, sent back to the parent through a pipe.
struct Sample {
  double seconds = 0;        // the median call
  int calls = 0;             // calls made
  uint64_t input_bytes = 0;  // the size of the generated input
  uint64_t output = 0;       // what the step gave; see Case::output
  long setup_peak_kb = 0;    // VmHWM before the calls: input and engine made
  long base_kb = 0;          // VmRSS before the calls
  long peak_kb = 0;          // VmHWM after the calls (reset before them)
  bool peak_reset = false;   // clear_refs accepted the reset
};

// How a step is timed: checks and page queries are repeated in one child;
// builds and first checks are made once, as the app makes them.
enum class Timing { repeated, once };

// The middle value (the upper one of an even count). REQUIRES: not empty.
double median(std::vector<double> values);

// Times `call` (which returns what the step gave) on an input of
// `input_bytes`: once, or repeated up to 50 times within 0.2 s with
// `between` run untimed after each call. Keeps the median call.
Sample measure(uint64_t input_bytes, Timing timing, const std::function<uint64_t()>& call,
               const std::function<void()>& between = nullptr);

}  // namespace veltrosia::growth

#endif  // VELTROSIA_BENCH_TOOLS_GROWTH_MEASURE_H_
