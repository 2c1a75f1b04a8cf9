// Per-call timing for benchmarks whose calls are far shorter than a
// benchmark iteration's overhead matters for: each iteration makes one call,
// timed on its own with the steady clock, and the median and the 99th
// percentile of those times are reported as counters, in nanoseconds.
#ifndef VELTROSIA_BENCH_SUPPORT_PER_CALL_TIMING_H_
#define VELTROSIA_BENCH_SUPPORT_PER_CALL_TIMING_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace veltrosia::bench {

// Runs `call(i)` once per iteration, cycling i through [0, count), and sets
// the counters "median_ns" and "p99_ns". With `manual_time` the benchmark's
// own time is the sum of the call times (register it with UseManualTime()).
template <typename Call>
void time_each_call(benchmark::State& state, size_t count, Call call, bool manual_time = false) {
  std::vector<double> nanos;
  size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call(i);
    const auto end = std::chrono::steady_clock::now();
    if (++i == count) i = 0;
    const std::chrono::duration<double, std::nano> took = end - start;
    if (manual_time) state.SetIterationTime(took.count() * 1e-9);
    nanos.push_back(took.count());
  }
  if (nanos.empty()) return;
  std::sort(nanos.begin(), nanos.end());
  state.counters["median_ns"] = nanos[nanos.size() / 2];
  state.counters["p99_ns"] = nanos[std::min(nanos.size() - 1, nanos.size() * 99 / 100)];
}

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_SUPPORT_PER_CALL_TIMING_H_
