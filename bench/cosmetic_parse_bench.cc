// Parsing speed of the cosmetic rule parser over the cosmetic lines of the
// real general list (or the committed sample when it is absent).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/unicode.h"
#include "filters/cosmetic.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

// The trimmed lines that hold a cosmetic separator, comments left out; a
// stand-in for the engine's line classifier.
std::vector<std::string> cosmetic_lines(const std::string& list) {
  static constexpr std::string_view kSeparators[] = {"##",  "#@#",  "#?#",  "#$#",
                                                     "#%#", "#@?#", "#@$#", "#@%#"};
  std::vector<std::string> lines;
  for (const std::string& raw : bench::split_lines(list)) {
    const std::string_view line = trim_white_space(raw);
    if (line.starts_with('!')) continue;
    if (std::any_of(std::begin(kSeparators), std::end(kSeparators),
                    [&](std::string_view s) { return line.find(s) != line.npos; })) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

void parse_all(benchmark::State& state, bool debug) {
  const std::vector<std::string> lines = cosmetic_lines(bench::read_list("ruleset_2.txt"));
  size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(CosmeticFilter::from_rule_text(line, debug, PermissionBits{}));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_ParseCosmeticLines(benchmark::State& state) { parse_all(state, false); }
BENCHMARK(BM_ParseCosmeticLines)->Unit(benchmark::kMillisecond);

void BM_ParseCosmeticLinesWithDebugData(benchmark::State& state) { parse_all(state, true); }
BENCHMARK(BM_ParseCosmeticLinesWithDebugData)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrosia
