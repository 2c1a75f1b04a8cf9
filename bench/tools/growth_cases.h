// The cases of growth_bench: for each, the hostile input generated at a
// size and the step measured on it (see growth_bench.cc for the list).
// Plain data and functions; a step runs in a forked child.
#ifndef VELTROSIA_BENCH_TOOLS_GROWTH_CASES_H_
#define VELTROSIA_BENCH_TOOLS_GROWTH_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "growth_measure.h"

namespace veltrosia::growth {

// An engine of the one list `text`.
Engine build_from(std::string text);

// A case: its sizes and the step that runs in the child.
struct Case {
  // What Sample::output counts.
  enum class Output { verdict, blocked, answer_bytes, image_bytes, wait_us };

  const char* id;
  const char* title;
  Output output;
  bool needs_general;  // queries the engine of the general list
  std::vector<uint64_t> sizes;
  std::vector<uint64_t> quick_sizes;
  Sample (*run)(uint64_t size, const Engine* general);
};

// Every case, in the order they run and are printed.
std::vector<Case> cases();

}  // namespace veltrosia::growth

#endif  // VELTROSIA_BENCH_TOOLS_GROWTH_CASES_H_
