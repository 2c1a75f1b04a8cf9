// Network rule lines parsed per second over real lists, with the count of
// refused lines per error code. Parsing every line of the real lists here
// also checks that none breaks an invariant (an InternalError would end the
// program).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/unicode.h"
#include "filters/network.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

constexpr std::array<const char*, 5> kLists = {"ruleset_2.txt", "ruleset_3.txt", "ruleset_4.txt",
                                               "ruleset_17.txt", "ruleset_18.txt"};

// A rough stand-in for the line classifier: drops empty lines, comments,
// header lines and every line with a cosmetic or HTML-filtering separator.
bool looks_like_network_rule(std::string_view line) {
  if (line.empty() || line.front() == '!' || line.front() == '[') return false;
  for (const std::string_view separator :
       {"##", "#@#", "#?#", "#$#", "#%#", "#@?#", "#@$#", "#@%#", "$$", "$@$"}) {
    if (line.find(separator) != std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::string> network_lines(const std::string& list_name) {
  std::vector<std::string> lines;
  for (const std::string& raw : bench::split_lines(bench::read_list(list_name))) {
    const std::string_view line = trim_white_space(raw);
    if (looks_like_network_rule(line)) lines.emplace_back(line);
  }
  return lines;
}

// Argument: the index of the list in kLists; 1 as the second argument keeps
// the raw lines (debug).
void BM_ParseNetworkLines(benchmark::State& state) {
  const std::vector<std::string> lines = network_lines(kLists[state.range(0)]);
  const bool debug = state.range(1) != 0;
  std::array<size_t, 32> refused_by_code{};
  for (auto _ : state) {
    refused_by_code = {};
    for (const std::string& line : lines) {
      NetworkFilterResult result = NetworkFilter::from_rule_text(line, debug);
      if (const auto* error = std::get_if<NetworkFilterParseError>(&result)) {
        ++refused_by_code[static_cast<size_t>(*error) % refused_by_code.size()];
      }
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetLabel(kLists[state.range(0)]);
  state.counters["lines"] = static_cast<double>(lines.size());
  for (size_t code = 0; code < refused_by_code.size(); ++code) {
    if (refused_by_code[code] != 0) {
      state.counters["e" + std::to_string(code)] = static_cast<double>(refused_by_code[code]);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ParseNetworkLines)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond);

void BM_BadfilterKey(benchmark::State& state) {
  const std::vector<std::string> lines = network_lines(kLists[0]);
  std::vector<NetworkFilter> filters;
  for (const std::string& line : lines) {
    NetworkFilterResult result = NetworkFilter::from_rule_text(line, false);
    if (auto* filter = std::get_if<NetworkFilter>(&result)) filters.push_back(std::move(*filter));
  }
  for (auto _ : state) {
    for (const NetworkFilter& filter : filters) {
      benchmark::DoNotOptimize(NetworkFilter::badfilter_key(filter));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * filters.size()));
}
BENCHMARK(BM_BadfilterKey)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrosia
