// Whole-engine costs on the real general list (or the committed sample when
// it is absent): building an engine from the list text, writing its image,
// and loading that image back (header check, copy, full verification and
// opening). The image size is reported as a counter.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

#include "engine.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

const std::string& general_list() {
  static const std::string text = bench::read_list("ruleset_2.txt");
  return text;
}

Engine build_general() {
  EngineSources sources;
  sources.add_list(general_list(), {});
  return Engine::from_sources(std::move(sources));
}

void BM_EngineFromSources(benchmark::State& state) {
  size_t image_size = 0;
  for (auto _ : state) {
    Engine engine = build_general();
    image_size = engine.image->data().size();
    benchmark::DoNotOptimize(engine.image.get());
  }
  state.counters["image_bytes"] = static_cast<double>(image_size);
  state.counters["list_bytes"] = static_cast<double>(general_list().size());
}
BENCHMARK(BM_EngineFromSources)->Unit(benchmark::kMillisecond);

void BM_WriteImage(benchmark::State& state) {
  const Engine engine = build_general();
  for (auto _ : state) {
    std::vector<uint8_t> bytes = engine.write_image();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_WriteImage)->Unit(benchmark::kMillisecond);

void BM_LoadImage(benchmark::State& state) {
  const std::vector<uint8_t> bytes = build_general().write_image();
  for (auto _ : state) {
    std::variant<Engine, ImageLoadError> loaded = Engine::load_image(bytes);
    if (!std::holds_alternative<Engine>(loaded)) state.SkipWithError("image refused");
    benchmark::DoNotOptimize(loaded.index());
  }
  state.counters["image_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_LoadImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrosia
