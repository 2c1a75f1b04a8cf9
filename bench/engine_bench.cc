// Whole-engine costs on the real general list (or the committed sample when
// it is absent): building an engine from the list text, writing its image,
// and loading that image back (header check, copy, full verification and
// opening). The image size is reported as a counter.
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "engine_testing.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

const std::string& general_list() {
  static const std::string text = bench::read_list("ruleset_2.txt");
  return text;
}

// The general list with the tracking, social, url-tracking and
// cookie-notice lists.
const std::vector<std::string>& five_lists() {
  static const std::vector<std::string> texts = {
      general_list(), bench::read_list("ruleset_3.txt"), bench::read_list("ruleset_4.txt"),
      bench::read_list("ruleset_17.txt"), bench::read_list("ruleset_18.txt")};
  return texts;
}

Engine build_general() {
  EngineSources sources;
  sources.add_list(general_list(), {});
  return engine_testing::from_sources(std::move(sources));
}

Engine build_five() {
  EngineSources sources;
  for (const std::string& text : five_lists()) sources.add_list(text, {});
  return engine_testing::from_sources(std::move(sources));
}

// Arg 0: the general list alone; 1: the five lists.
void BM_EngineFromSources(benchmark::State& state) {
  const bool all_five = state.range(0) != 0;
  size_t image_size = 0;
  for (auto _ : state) {
    Engine engine = all_five ? build_five() : build_general();
    image_size = engine_testing::image(engine)->data().size();
    benchmark::DoNotOptimize(engine_testing::image(engine).get());
  }
  state.counters["image_bytes"] = static_cast<double>(image_size);
  state.SetLabel(all_five ? "five lists" : "general list");
}
BENCHMARK(BM_EngineFromSources)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteImage(benchmark::State& state) {
  const Engine engine = build_general();
  for (auto _ : state) {
    std::vector<uint8_t> bytes = engine.write_image();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_WriteImage)->Unit(benchmark::kMillisecond);

void BM_LoadImage(benchmark::State& state) {
  const bool all_five = state.range(0) != 0;
  const std::vector<uint8_t> bytes = (all_five ? build_five() : build_general()).write_image();
  for (auto _ : state) {
    std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(bytes);
    if (!std::holds_alternative<Engine>(loaded)) state.SkipWithError("image refused");
    benchmark::DoNotOptimize(loaded.index());
  }
  state.counters["image_bytes"] = static_cast<double>(bytes.size());
  state.SetLabel(all_five ? "five lists" : "general list");
}
BENCHMARK(BM_LoadImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrosia
