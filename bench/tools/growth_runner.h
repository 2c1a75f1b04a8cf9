// The parent side of growth_bench: each size of a case in its own forked
// child, under a time and address-space limit, and one table row per size
// on stdout. Single-threaded; the parent waits for each child in turn.
#ifndef VELTROSIA_BENCH_TOOLS_GROWTH_RUNNER_H_
#define VELTROSIA_BENCH_TOOLS_GROWTH_RUNNER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "growth_cases.h"
#include "support/time_text.h"

namespace veltrosia::growth {

// The command line of growth_bench.
struct Options {
  bool quick = false;
  std::vector<std::string> only;
  std::map<std::string, std::vector<uint64_t>> sizes;
  unsigned timeout_seconds = 120;
  double skip_after_seconds = 5;
  uint64_t memory_cap_mb = 8192;
};

using bench::format_seconds;

// Runs the sizes of `c` in turn and prints their rows; the sizes after one
// that failed, or took longer than --skip-after, are skipped. Returns false
// when a child gave no sample.
bool run_case(const Case& c, const std::vector<uint64_t>& sizes, const Engine* general,
              const Options& options);

}  // namespace veltrosia::growth

#endif  // VELTROSIA_BENCH_TOOLS_GROWTH_RUNNER_H_
