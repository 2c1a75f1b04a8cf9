/*
 * Times two text hashes and white-space trimming, each as its own benchmark, over the lines of the
 * general list. The lines are read and split before the timed loop, so only the per-line calls are
 * measured. Items count lines, and only the first benchmark also reports bytes.
 */
#include <benchmark/benchmark.h>

#include "base/hashes.h"
#include "base/unicode.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

void BM_HashTextOfListLines(benchmark::State& state) {
  const auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  size_t bytes = 0;
  // Bytes per iteration are the summed line lengths; lines of 10 and 20 bytes give 30.
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    // DoNotOptimize keeps each hash alive so the call is not dropped.
    for (const auto& line : lines) benchmark::DoNotOptimize(hash_text(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_HashTextOfListLines);

void BM_FxHashOfListLines(benchmark::State& state) {
  const auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(fx_hash(line));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_FxHashOfListLines);

void BM_TrimWhiteSpace(benchmark::State& state) {
  const auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(trim_white_space(line));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_TrimWhiteSpace);

}  // namespace
}  // namespace veltrosia
