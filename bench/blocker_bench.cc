// Per-request cost of the network decision: `Engine::check`, that is
// `Request::build` followed by the blocker's evaluation, over the deterministic request corpus
// (100,000 requests on real site names, see support/request_corpus.h), for an engine built from the
// real general list alone and from the five real lists together. Each request is timed on its own;
// the median and the 99th percentile are reported as counters in nanoseconds, with the fraction of
// the corpus that the engine blocks. The build and the evaluation are also
// timed apart.
//
// Without bench/data (or with ENGINE_BENCH_SAMPLE_ONLY set, as in CI) every
// list falls back to the committed sample.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "engine_testing.h"
#include "support/bench_data.h"
#include "support/per_call_timing.h"
#include "support/request_corpus.h"
#include "url/request.h"

namespace veltrosia {
namespace {

using bench::time_each_call;

const std::vector<std::string>& list_names(bool all_five) {
  static const std::vector<std::string> kGeneral = {"ruleset_2.txt"};
  static const std::vector<std::string> kFive = {"ruleset_2.txt", "ruleset_3.txt", "ruleset_4.txt",
                                                 "ruleset_17.txt", "ruleset_18.txt"};
  return all_five ? kFive : kGeneral;
}

// The list texts, read once and kept for the corpus and the builds.
const std::map<std::string, std::string>& list_texts() {
  static const auto* texts = [] {
    auto* read = new std::map<std::string, std::string>;
    for (const std::string& name : list_names(true)) (*read)[name] = bench::read_list(name);
    return read;
  }();
  return *texts;
}

// One corpus for every figure: made from the five lists' names.
const std::vector<bench::CorpusRequest>& corpus() {
  static const auto* requests = [] {
    std::vector<std::string_view> texts;
    for (const std::string& name : list_names(true)) texts.push_back(list_texts().at(name));
    return new std::vector<bench::CorpusRequest>(bench::make_request_corpus(texts));
  }();
  return *requests;
}

const Engine& engine(bool all_five) {
  static std::unique_ptr<Engine> engines[2];
  std::unique_ptr<Engine>& slot = engines[all_five ? 1 : 0];
  if (!slot) {
    std::vector<std::string> texts;
    for (const std::string& name : list_names(all_five)) texts.push_back(list_texts().at(name));
    slot = std::make_unique<Engine>(Engine::from_lists(std::move(texts)));
  }
  return *slot;
}

// The fraction of the corpus that the engine blocks, as the native check
// would answer.
double blocked_fraction(const Engine& e) {
  size_t blocked = 0;
  for (const bench::CorpusRequest& r : corpus()) {
    if (e.check(r.url, r.source_url, r.type) != CheckVerdict::allow) ++blocked;
  }
  return static_cast<double>(blocked) / static_cast<double>(corpus().size());
}

void BM_CheckRequest(benchmark::State& state) {
  const bool all_five = state.range(0) != 0;
  const Engine& e = engine(all_five);
  const std::vector<bench::CorpusRequest>& requests = corpus();
  time_each_call(
      state, requests.size(),
      [&](size_t i) {
        const bench::CorpusRequest& r = requests[i];
        benchmark::DoNotOptimize(e.check(r.url, r.source_url, r.type));
      },
      /*manual_time=*/true);
  state.counters["blocked_fraction"] = blocked_fraction(e);
  state.counters["corpus_size"] = static_cast<double>(requests.size());
  state.SetLabel(all_five ? "five lists" : "general list");
}
BENCHMARK(BM_CheckRequest)->Arg(0)->Arg(1)->UseManualTime();

void BM_RequestBuildOfCorpus(benchmark::State& state) {
  const std::vector<bench::CorpusRequest>& requests = corpus();
  time_each_call(
      state, requests.size(),
      [&](size_t i) {
        const bench::CorpusRequest& r = requests[i];
        benchmark::DoNotOptimize(Request::build(r.url, r.source_url, r.type, "get"));
      },
      /*manual_time=*/true);
}
BENCHMARK(BM_RequestBuildOfCorpus)->UseManualTime();

// The check alone, on requests built beforehand (the first 20,000
// of the corpus, to bound the memory they take).
void BM_EvaluateOnly(benchmark::State& state) {
  const bool all_five = state.range(0) != 0;
  const Engine& e = engine(all_five);
  std::vector<Request> built;
  for (const bench::CorpusRequest& r : corpus()) {
    if (built.size() == 20'000) break;
    if (auto request = Request::build(r.url, r.source_url, r.type, "get"))
      built.push_back(std::move(*request));
  }
  time_each_call(
      state, built.size(),
      [&](size_t i) { benchmark::DoNotOptimize(engine_testing::check(e, built[i])); },
      /*manual_time=*/true);
  state.SetLabel(all_five ? "five lists" : "general list");
}
BENCHMARK(BM_EvaluateOnly)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
}  // namespace veltrosia
