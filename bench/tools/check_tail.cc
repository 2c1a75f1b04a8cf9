// The slowest checks of the request corpus and what they have in common.
//
//   check_tail [--passes N] [--write-slow FILE] [--only FILE] LIST...
//
// Builds an engine from the lists (names under bench/data, as bench_tool
// takes them), checks the corpus once cold, recording which requests
// compiled a rule expression (the regex cache gained an entry), then N warm
// passes (default 5), each request timed on its own. A request's time is the
// least of its warm times: a neighbour's burst on a shared machine makes a
// call slower, never faster, so the least time is what the check itself
// costs. Prints the median and 99th percentile over all warm calls and over
// the per-request least times, then the slowest 1% by least time, grouped by
// url length, type, query and outcome, beside the same groups over the
// whole corpus.
//
// --write-slow FILE writes the corpus numbers of that slowest 1%, one a
// line. --only FILE runs, after one warm pass over the whole corpus, one
// more pass over the requests named in FILE inside `measured_pass`, so that
//   valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*measured_pass*' check_tail --only FILE LIST...
// (one command line) counts the instructions of exactly those checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "engine_testing.h"
#include "support/bench_data.h"
#include "support/request_corpus.h"

namespace veltrosia {
namespace {

size_t regex_entries(const Engine& engine) {
  return engine_testing::lock_regex_manager(engine)->entry_count();
}

double nanos_of(const Engine& engine, const bench::CorpusRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(engine_testing::check(engine, r.url, r.source_url, r.type));
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

double percentile(std::vector<double> values, size_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// The groups a request falls in, one text per grouping.
std::vector<std::string> groups_of(const bench::CorpusRequest& r,
                                   const std::optional<CheckOutcome>& outcome, bool compiled) {
  std::vector<std::string> groups;
  const size_t length = r.url.size();
  groups.push_back("url bytes " + std::string(length < 64    ? "<64"
                                              : length < 128 ? "64-127"
                                              : length < 256 ? "128-255"
                                              : length < 512 ? "256-511"
                                                             : ">=512"));
  groups.push_back("type " + r.type);
  groups.push_back(r.url.find('?') == std::string::npos ? "no query" : "with query");
  std::string verdict = "unparsed";
  if (outcome) {
    verdict = outcome->filter ? (outcome->exception ? "excepted" : "blocked") : "allowed";
    if (outcome->important) verdict += " important";
    if (outcome->redirect) verdict += " redirect";
    if (outcome->rewritten_url) verdict += " rewritten";
  }
  groups.push_back("outcome " + verdict);
  groups.push_back(compiled ? "compiled on first check" : "compiled nothing");
  return groups;
}

std::vector<size_t> read_numbers(const char* path) {
  std::ifstream in(path);
  std::vector<size_t> numbers;
  for (size_t n; in >> n;) numbers.push_back(n);
  return numbers;
}

[[gnu::noinline]] void measured_pass(const Engine& engine,
                                     const std::vector<bench::CorpusRequest>& requests,
                                     const std::vector<size_t>& only) {
  for (size_t i : only)
    benchmark::DoNotOptimize(
        engine_testing::check(engine, requests[i].url, requests[i].source_url, requests[i].type));
}

int run(int argc, char** argv) {
  int passes = 5;
  const char* write_slow = nullptr;
  const char* only = nullptr;
  EngineSources sources;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--write-slow" && i + 1 < argc) {
      write_slow = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      sources.add_list(bench::read_list_argument(argv[i]), {});
    }
  }
  const Engine engine = engine_testing::from_sources(std::move(sources));
  const std::vector<bench::CorpusRequest> requests = bench::five_list_corpus();

  if (only != nullptr) {
    const std::vector<size_t> chosen = read_numbers(only);
    for (const bench::CorpusRequest& r : requests)
      benchmark::DoNotOptimize(engine_testing::check(engine, r.url, r.source_url, r.type));
    for (size_t i : chosen) {
      if (i >= requests.size()) return 2;
    }
    measured_pass(engine, requests, chosen);
    std::printf("measured %zu checks\n", chosen.size());
    return 0;
  }

  std::vector<bool> compiled(requests.size());
  std::vector<double> cold(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const size_t before = regex_entries(engine);
    cold[i] = nanos_of(engine, requests[i]);
    compiled[i] = regex_entries(engine) != before;
  }
  std::vector<double> least(requests.size(), 1e18);
  std::vector<double> all;
  all.reserve(requests.size() * static_cast<size_t>(passes));
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t i = 0; i < requests.size(); ++i) {
      const double took = nanos_of(engine, requests[i]);
      least[i] = std::min(least[i], took);
      all.push_back(took);
    }
  }
  const double median = percentile(all, 50);
  std::printf("warm calls: median %.0f ns, p99 %.0f ns (%.1fx)\n", median, percentile(all, 99),
              percentile(all, 99) / median);
  std::printf("least time per request: median %.0f ns, p99 %.0f ns (%.1fx)\n",
              percentile(least, 50), percentile(least, 99),
              percentile(least, 99) / percentile(least, 50));
  std::printf(
      "cold pass: first check %.2f ms, median %.0f ns, p99 %.0f ns; %zu requests compiled an "
      "expression\n",
      cold[0] / 1e6, percentile(cold, 50), percentile(cold, 99),
      static_cast<size_t>(std::count(compiled.begin(), compiled.end(), true)));

  std::vector<size_t> order(requests.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return least[a] > least[b]; });
  const size_t slow_count = std::max<size_t>(1, requests.size() / 100);
  std::vector<size_t> slow(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(slow_count));
  std::printf("slowest 1%%: %zu requests, least time %.0f to %.0f ns\n", slow_count,
              least[slow.back()], least[slow.front()]);

  std::map<std::string, std::pair<size_t, size_t>> counts;  // group: slow, all
  std::vector<bool> is_slow(requests.size());
  for (size_t i : slow) is_slow[i] = true;
  for (size_t i = 0; i < requests.size(); ++i) {
    const bench::CorpusRequest& r = requests[i];
    for (const std::string& group :
         groups_of(r, engine_testing::check(engine, r.url, r.source_url, r.type), compiled[i])) {
      auto& [in_slow, in_all] = counts[group];
      in_slow += is_slow[i] ? 1 : 0;
      ++in_all;
    }
  }
  std::printf("%-40s %10s %10s\n", "group", "slowest 1%", "corpus");
  for (const auto& [group, count] : counts) {
    std::printf("%-40s %9.1f%% %9.1f%%\n", group.c_str(), 100.0 * count.first / slow_count,
                100.0 * count.second / requests.size());
  }
  std::printf("the 20 slowest:\n");
  for (size_t k = 0; k < 20 && k < slow.size(); ++k) {
    const bench::CorpusRequest& r = requests[slow[k]];
    std::printf("%6zu %8.0f ns %-14s %.160s\n", slow[k], least[slow[k]], r.type.c_str(),
                r.url.c_str());
  }
  if (write_slow != nullptr) {
    std::ofstream out(write_slow);
    for (size_t i : slow) out << i << '\n';
  }
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) {
  try {
    return veltrosia::run(argc, argv);
  } catch (const veltrosia::bench::ListNotRead& e) {
    std::fprintf(stderr, "check_tail: %s\n", e.what());
    return 1;
  }
}
