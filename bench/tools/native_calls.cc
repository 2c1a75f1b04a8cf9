/*
 * Times each engine entry point in process and writes its figures. run_native_calls reads the
 * corpus, pages, class and id queries, resources and filter lists, then builds an engine and
 * writes every answer to native_answers.tsv before any per-call timing. It then times checks on
 * one thread and on four threads, followed by redirects, cosmetic answers, hidden selectors, image
 * writing, image loading and freeing. CallTimes gathers the nanoseconds of each timed call.
 * Figures turns those times into name and value lines in native_figures.tsv.
 */
#include "native_calls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "support/bench_data.h"
#include "support/request_corpus.h"

namespace veltrosia::bench {
namespace {

// As in the JVM program: whole calls are timed this many times, the class
// and id queries are cycled through to make this many calls in each pass,
// and the threaded check runs on this many engines.
constexpr int kWholeCallRuns = 5;
constexpr size_t kHiddenCallsPerPass = 10'000;
constexpr int kThreads = 4;

using Clock = std::chrono::steady_clock;

// Reads the steady clock and returns the elapsed time as a double, so fractions of a nanosecond
// are kept.
double nanos_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The times of the calls of one method, in nanoseconds.
class CallTimes {
 public:
  template <typename Call>
  void time(Call&& call) {
    const Clock::time_point start = Clock::now();
    call();
    // The end time is read inside nanos_since before push_back runs, so the cost of growing the
    // vector falls outside the measured span.
    nanos_.push_back(nanos_since(start));
  }
  void append(const CallTimes& other) {
    nanos_.insert(nanos_.end(), other.nanos_.begin(), other.nanos_.end());
  }
  size_t count() const { return nanos_.size(); }
  // The time below which `percent` of the calls took; 0 with no calls.
  double percentile(size_t percent) {
    if (nanos_.empty()) return 0;
    std::sort(nanos_.begin(), nanos_.end());
    return nanos_[std::min(nanos_.size() - 1, nanos_.size() * percent / 100)];
  }

 private:
  std::vector<double> nanos_;
};

// One class and id query: names without their leading "." or "#".
struct HiddenQuery {
  std::vector<std::string> classes;
  std::vector<std::string> ids;
  std::vector<std::string> exceptions;
};

struct Inputs {
  std::vector<CorpusRequest> requests;
  std::vector<std::string> pages;
  std::vector<HiddenQuery> queries;
  std::string resources;
  std::vector<std::string> lists;
};

// An empty text gives no parts, but each separator still yields a part. "a  b" split on ' ' gives
// "a", "" and "b", and a trailing separator gives a trailing "".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The TAB-separated fields of each non-empty line of a file.
std::vector<std::vector<std::string>> read_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split_lines(read_file(path))) {
    if (!line.empty()) rows.push_back(split(line, '\t'));
  }
  return rows;
}

std::optional<Inputs> read_inputs(const std::string& dir, int list_count, char** list_paths) {
  Inputs inputs;
  // Rows that do not have exactly three TAB fields are dropped without a message.
  for (const auto& row : read_rows(dir + "/corpus.tsv")) {
    if (row.size() == 3) inputs.requests.push_back({row[0], row[1], row[2]});
  }
  // Only the first TAB field of each non-empty line is kept as the page URL.
  for (const auto& row : read_rows(dir + "/pages.txt")) inputs.pages.push_back(row[0]);
  for (auto& row : read_rows(dir + "/hidden.tsv")) {
    // Pads short rows with empty fields so that row[1] and row[2] exist. An empty field splits
    // into an empty list of names.
    row.resize(3);
    inputs.queries.push_back({split(row[0], ' '), split(row[1], ' '), split(row[2], ' ')});
  }
  inputs.resources = read_file(dir + "/resources.json");
  for (int i = 0; i < list_count; ++i) {
    inputs.lists.push_back(read_file(list_paths[i]));
    // A list file that reads as empty is treated as unreadable and stops the run. An empty
    // resources file is accepted.
    if (inputs.lists.back().empty()) {
      std::fprintf(stderr, "cannot read %s\n", list_paths[i]);
      return std::nullopt;
    }
  }
  // Empty corpus, page or query files are refused here. This also keeps write_answers from
  // dividing by zero pages and keeps the query cycle from taking a modulo by zero.
  if (inputs.requests.empty() || inputs.pages.empty() || inputs.queries.empty()) {
    std::fprintf(stderr, "missing inputs in %s\n", dir.c_str());
    return std::nullopt;
  }
  return inputs;
}

// ---- The engine steps of each native method, after its argument conversions.

std::unique_ptr<Engine> create(const std::vector<std::string>& lists, std::string_view resources) {
  // Resources are loaded only after the engine has been built from the lists.
  auto engine = std::make_unique<Engine>(Engine::from_lists(lists));
  engine->load_resources(resources);
  return engine;
}

std::unique_ptr<Engine> deserialize(std::span<const uint8_t> image, std::string_view resources) {
  // Returns nullptr when the image is refused, and resources are loaded only when the image is
  // accepted.
  std::optional<Engine> loaded = Engine::load_image(image);
  if (!loaded) return nullptr;
  auto owned = std::make_unique<Engine>(std::move(*loaded));
  owned->load_resources(resources);
  return owned;
}

int check(const Engine& engine, const CorpusRequest& r) {
  return static_cast<int>(engine.check(r.url, r.source_url, r.type));
}

std::string redirect(const Engine& engine, const CorpusRequest& r) {
  return engine.redirect(r.url, r.source_url, r.type);
}

std::string cosmetic(const Engine& engine, std::string_view url) {
  return engine.page_answer(url, false).json;
}

std::string hidden(const Engine& engine, const HiddenQuery& query) {
  // The views point into the query's strings, so they are valid only while the query lives.
  const std::vector<std::string_view> classes(query.classes.begin(), query.classes.end());
  const std::vector<std::string_view> ids(query.ids.begin(), query.ids.end());
  return engine.hidden_selectors(classes, ids, query.exceptions);
}

// ---- Answers and figures.

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  // Puts one space between texts, keyed on whether the output is still empty. A leading empty text
  // therefore adds no separator: "" followed by "a" gives "a".
  for (const std::string& text : texts) out.append(out.empty() ? "" : " ").append(text);
  return out;
}

// Writes every answer; returns the mean length of the cosmetic JSON texts.
double write_answers(const Engine& engine, const Inputs& inputs, const std::string& path) {
  // Writes one record per line, tagged R (request: URL, source, type, check result, redirect), P
  // (page and its JSON) or H (classes, ids, exceptions and the selectors).
  std::ofstream out(path, std::ios::binary);
  for (const CorpusRequest& r : inputs.requests) {
    out << "R\t" << r.url << '\t' << r.source_url << '\t' << r.type << '\t' << check(engine, r)
        << '\t' << redirect(engine, r) << '\n';
  }
  size_t json_bytes = 0;
  for (const std::string& page : inputs.pages) {
    const std::string json = cosmetic(engine, page);
    json_bytes += json.size();
    out << "P\t" << page << '\t' << json << '\n';
  }
  for (const HiddenQuery& q : inputs.queries) {
    out << "H\t" << joined(q.classes) << '\t' << joined(q.ids) << '\t' << joined(q.exceptions)
        << '\t' << hidden(engine, q) << '\n';
  }
  return static_cast<double>(json_bytes) / static_cast<double>(inputs.pages.size());
}

class Figures {
 public:
  // Every figure is written in fixed notation with one decimal.
  explicit Figures(const std::string& path) : out_(path, std::ios::binary) {
    out_ << std::fixed << std::setprecision(1);
  }

  void add(const std::string& name, double value) { out_ << name << '\t' << value << '\n'; }
  // A per-call method: its median and 99th percentile.
  void per_call(const std::string& method, const char* label, CallTimes& times) {
    const double median = times.percentile(50), p99 = times.percentile(99);
    std::printf("in process %s: %zu calls, median %.2f us, p99 %.2f us\n", label, times.count(),
                median / 1e3, p99 / 1e3);
    add(method + ".median_ns", median);
    add(method + ".p99_ns", p99);
  }
  // A whole-call method: the median of its runs.
  void whole_call(const std::string& method, CallTimes& times) {
    const double median = times.percentile(50);
    std::printf("in process %s: median of %zu runs %.3f ms\n", method.c_str(), times.count(),
                median / 1e6);
    add(method + ".median_ns", median);
  }

 private:
  std::ofstream out_;
};

// `passes` passes over the requests on one engine, each call timed.
CallTimes time_checks(const Engine& engine, const std::vector<CorpusRequest>& requests,
                      int passes) {
  CallTimes times;
  for (int pass = 0; pass < passes; ++pass) {
    for (const CorpusRequest& r : requests) {
      // DoNotOptimize keeps the unused result from letting the call be dropped.
      times.time([&] { benchmark::DoNotOptimize(check(engine, r)); });
    }
  }
  return times;
}

}  // namespace

int run_native_calls(int argc, char** argv) {
  // Here argv starts at the data directory, not the program name. The directory, the pass count
  // and at least one list are required, otherwise the function returns 2.
  if (argc < 3) return 2;
  const std::string dir = argv[0];
  // A count that does not parse gives 0 from atoi and is raised to one pass.
  const int passes = std::max(1, std::atoi(argv[1]));
  std::optional<Inputs> read = read_inputs(dir, argc - 2, argv + 2);
  if (!read) return 1;
  const Inputs& in = *read;
  Figures figures(dir + "/native_figures.tsv");

  CallTimes create_times;
  std::unique_ptr<Engine> engine;
  for (int run = 0; run < kWholeCallRuns; ++run) {
    std::unique_ptr<Engine> made;
    create_times.time([&] { made = create(in.lists, in.resources); });
    // Only the first engine is kept for the later steps. Each later one is destroyed at the end of
    // its iteration, outside the timed lambda.
    if (!engine) engine = std::move(made);
  }
  std::printf("in process: lists %zu, requests %zu, pages %zu, class and id queries %zu\n",
              in.lists.size(), in.requests.size(), in.pages.size(), in.queries.size());
  // All answers are written before any per-call timing starts.
  const double json_length = write_answers(*engine, in, dir + "/native_answers.tsv");
  std::printf("in process nativeCosmetic: average answer %.0f bytes\n", json_length);
  figures.add("nativeCosmetic.average_length", json_length);

  CallTimes single = time_checks(*engine, in.requests, passes);
  figures.per_call("nativeCheck", "nativeCheck, 1 thread", single);

  std::vector<std::unique_ptr<Engine>> engines;
  // Each thread gets its own engine, built before timing starts, so no engine is shared between
  // threads.
  for (int t = 0; t < kThreads; ++t) engines.push_back(create(in.lists, in.resources));
  std::vector<CallTimes> each(kThreads);
  std::vector<std::thread> threads;
  // The wall time runs from the first thread start to the last join. For example, 4 threads ×
  // 10,000 requests × 1 pass make 40,000 calls, and over 0.5 s that gives 80,000 checks/s.
  const Clock::time_point wall_start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { each[t] = time_checks(*engines[t], in.requests, passes); });
  }
  for (std::thread& thread : threads) thread.join();
  const double wall = nanos_since(wall_start);
  // Frees the four engines before the remaining single-engine steps run.
  engines.clear();
  CallTimes all;
  for (const CallTimes& times : each) all.append(times);
  figures.per_call("nativeCheck4", "nativeCheck, 4 threads on 4 engines", all);
  const double per_second = static_cast<double>(all.count()) / (wall / 1e9);
  std::printf("in process 4 threads: %.0f checks/s in all\n", per_second);
  figures.add("nativeCheck4.per_second", per_second);

  CallTimes redirects;
  for (int pass = 0; pass < passes; ++pass) {
    for (const CorpusRequest& r : in.requests) {
      redirects.time([&] { benchmark::DoNotOptimize(redirect(*engine, r)); });
    }
  }
  figures.per_call("nativeRedirect", "nativeRedirect", redirects);

  CallTimes pages;
  for (int pass = 0; pass < passes; ++pass) {
    for (const std::string& page : in.pages) {
      pages.time([&] { benchmark::DoNotOptimize(cosmetic(*engine, page)); });
    }
  }
  figures.per_call("nativeCosmetic", "nativeCosmetic", pages);

  CallTimes queries;
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t i = 0; i < kHiddenCallsPerPass; ++i) {
      // Queries are cycled, so every pass makes exactly kHiddenCallsPerPass calls. With 3 queries,
      // call i uses query i % 3.
      const HiddenQuery& q = in.queries[i % in.queries.size()];
      queries.time([&] { benchmark::DoNotOptimize(hidden(*engine, q)); });
    }
  }
  figures.per_call("nativeHidden", "nativeHidden", queries);

  CallTimes serialize_times;
  // Holds the last run's image, which the load and free steps below reuse.
  std::vector<uint8_t> image;
  for (int run = 0; run < kWholeCallRuns; ++run) {
    std::vector<uint8_t> bytes;
    serialize_times.time([&] { bytes = engine->write_image(); });
    image = std::move(bytes);  // the last run's bytes are released untimed
  }
  figures.whole_call("nativeSerialize", serialize_times);
  figures.add("image_bytes", static_cast<double>(image.size()));

  CallTimes deserialize_times, free_times;
  for (int run = 0; run < kWholeCallRuns; ++run) {
    std::unique_ptr<Engine> loaded;
    // The timed load includes load_resources as well as decoding the image.
    deserialize_times.time([&] { loaded = deserialize(image, in.resources); });
    if (!loaded) {
      std::fprintf(stderr, "the written image was refused\n");
      return 1;
    }
    // The engine's destruction is timed on its own as the free figure.
    free_times.time([&] { loaded.reset(); });
  }
  figures.whole_call("nativeDeserialize", deserialize_times);
  figures.whole_call("nativeFree", free_times);
  // The create times were gathered first but are written last, after the other whole-call figures.
  figures.whole_call("nativeCreate", create_times);
  return 0;
}

}  // namespace veltrosia::bench
