// Helpers for the figures that a Google Benchmark program cannot give: each
// runs in its own process, so that its peak RSS (read with /usr/bin/time -v)
// belongs to that one step, and so that callgrind can count the instructions
// of one pass over the corpus.
//
//   bench_tool build LIST...            build an engine from the lists
//   bench_tool write-image OUT LIST...  build and write the image to OUT
//   bench_tool load IMAGE               load (with verification) an image
//   bench_tool corpus OUT               write the request corpus as TSV
//   bench_tool pages OUT                write the corpus's page urls (its
//                                       distinct source urls), one a line
//   bench_tool hidden-queries OUT       write the class and id query of the
//                                       cosmetic benchmarks as TSV
//   bench_tool resources OUT            write a resources JSON made from the
//                                       files of bench/data/redirect-files
//   bench_tool check-pass LIST...       build, then evaluate the corpus twice
//   bench_tool stats LIST...            per network list: index sizes and the
//                                       rules under the key 0, which every
//                                       request nominates
//   bench_tool cosmetic LIST_FILE RESOURCES_FILE URL
//                                       build from the list file and the
//                                       resources JSON file (paths), then
//                                       answer one page query as
//                                       nativeCosmetic does: prints the
//                                       answer's length and the query's time
//   bench_tool native-calls DIR PASSES LIST...
//                                       the native methods' engine steps in
//                                       process over the JVM benchmark's
//                                       inputs in DIR (native_calls.h)
//   bench_tool outcomes OUT LIST...     build, load the resources of
//                                       bench/data/redirect-files, and write
//                                       the outcome of each corpus request to
//                                       OUT (one line each, for diffing
//                                       before and after a change)
//   bench_tool outcomes-of CORPUS OUT LIST...
//                                       the same for the requests of a corpus
//                                       TSV written by `corpus`, so builds by
//                                       different compilers (whose corpora
//                                       differ: the generator's draws inside
//                                       one expression run in an unspecified
//                                       order) answer the same requests
//
// A LIST is a file name under bench/data (for example ruleset_2.txt), or a
// path when it holds a '/'; with ENGINE_BENCH_SAMPLE_ONLY set a file name
// stands for the committed sample. A list or file that cannot be read ends
// the tool with a message and exit status 1. The corpus is
// the one of blocker_bench (made from the five lists' names), one request a
// line: url, source url and type text separated by TABs. The class and id
// query is one line: the classes, the ids and the exceptions, each a list
// separated by spaces, the three separated by TABs. `check-pass` runs
// the second pass in `measured_pass`, so that
//   valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*measured_pass*' bench_tool check-pass ...
// (one command line)
// counts the instructions of one warm pass (regular expressions compiled).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/internal_error.h"
#include "engine.h"
#include "engine_build.h"
#include "engine_testing.h"
#include "native_calls.h"
#include "support/bench_data.h"
#include "support/cosmetic_inputs.h"
#include "support/request_corpus.h"

namespace veltrosia {
namespace {

// The contents of a file named on the command line; `ListNotRead` when it
// cannot be read.
std::string read_input(const char* path) {
  std::optional<std::string> text = bench::try_read_file(path);
  if (!text) throw bench::ListNotRead(std::string("cannot read ") + path);
  return std::move(*text);
}

Engine build_engine(int argc, char** argv, int first) {
  std::vector<std::string> texts;
  for (int i = first; i < argc; ++i) texts.push_back(bench::read_list_argument(argv[i]));
  return Engine::from_lists(std::move(texts));
}

// The rules of each list refused for what their expression would cost (see
// regex/regex_admission.h), apart from the lines that give no rule: read by
// a second build of the same lists.
void print_refused_for_cost(int argc, char** argv, int first) {
  EngineSources sources;
  for (int i = first; i < argc; ++i) sources.add_list(bench::read_list(argv[i]), {});
  BuildCounts counts;
  build_image(sources, &counts);
  uint32_t total = 0;
  for (size_t i = 0; i < counts.refused_for_cost.size(); ++i) {
    total += counts.refused_for_cost[i];
    if (counts.refused_for_cost[i] != 0) {
      std::printf("refused_for_cost %s %u\n", argv[first + i], counts.refused_for_cost[i]);
    }
  }
  std::printf("refused_for_cost %u\n", total);
}

// The MIME name of a redirect file by its extension.
std::string_view mime_of(const std::filesystem::path& file) {
  static const struct {
    const char* extension;
    const char* mime;
  } kKinds[] = {{".css", "text/css"},          {".gif", "image/gif"},
                {".html", "text/html"},        {".js", "application/javascript"},
                {".json", "application/json"}, {".mp3", "audio/mp3"},
                {".mp4", "video/mp4"},         {".png", "image/png"},
                {".txt", "text/plain"},        {".xml", "text/xml"}};
  for (const auto& kind : kKinds) {
    if (file.extension() == kind.extension) return kind.mime;
  }
  return "application/octet-stream";
}

// One resource per redirect file (sorted by name), named by its file name.
std::string resources_json() {
  const std::filesystem::path dir = std::filesystem::path(ENGINE_BENCH_DATA_DIR) / "redirect-files";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string json = "[";
  for (const std::filesystem::path& file : files) {
    if (json.size() > 1) json += ",";
    json += "{\"name\":\"" + file.filename().string() + "\",\"aliases\":[],\"kind\":{\"mime\":\"" +
            std::string(mime_of(file)) + "\"},\"content\":\"" +
            base64_encode(bench::read_file(file.string())) +
            "\",\"dependencies\":[],\"permission\":0}";
  }
  return json + "]";
}

size_t run_pass(const Engine& engine, const std::vector<bench::CorpusRequest>& requests) {
  size_t blocked = 0;
  for (const bench::CorpusRequest& r : requests) {
    if (engine.check(r.url, r.source_url, r.type) != CheckVerdict::allow) ++blocked;
  }
  return blocked;
}

[[gnu::noinline]] size_t measured_pass(const Engine& engine,
                                       const std::vector<bench::CorpusRequest>& requests) {
  return run_pass(engine, requests);
}

// One line per corpus request: its number, then "unparsed", or the blocking
// rule, exception and important flags, the redirect and the rewritten url.
bool write_outcomes(const Engine& engine, const std::vector<bench::CorpusRequest>& requests,
                    std::ofstream& out) {
  for (size_t i = 0; i < requests.size(); ++i) {
    const bench::CorpusRequest& r = requests[i];
    out << i;
    const std::optional<CheckOutcome> outcome =
        engine_testing::check(engine, r.url, r.source_url, r.type);
    if (!outcome) {
      out << " unparsed\n";
      continue;
    }
    out << " filter " << outcome->filter.has_value() << " exception "
        << outcome->exception.has_value() << " important " << outcome->important << " redirect "
        << outcome->redirect.value_or("-") << " rewritten " << outcome->rewritten_url.value_or("-")
        << '\n';
  }
  return static_cast<bool>(out);
}

// The requests of a corpus TSV (url, source url, type), as `corpus` writes it.
std::vector<bench::CorpusRequest> read_corpus(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<bench::CorpusRequest> requests;
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    requests.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
  }
  return requests;
}

// The resident and peak resident sizes of this process, from /proc.
void print_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0)
      std::printf("%s\n", line.c_str());
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_tool build LIST... | write-image OUT LIST... | load IMAGE |\n"
               "       corpus OUT | pages OUT | hidden-queries OUT | resources OUT |\n"
               "       check-pass LIST... | stats LIST... | native-calls DIR PASSES LIST... |\n"
               "       cosmetic LIST_FILE RESOURCES_FILE URL | outcomes OUT LIST... |\n"
               "       outcomes-of CORPUS OUT LIST...\n");
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "build" && argc >= 3) {
    Engine engine = build_engine(argc, argv, 2);
    print_refused_for_cost(argc, argv, 2);
    std::printf("image_bytes %zu\n", engine_testing::image(engine)->data().size());
    print_memory();
    return 0;
  }
  if (command == "write-image" && argc >= 4) {
    const std::vector<uint8_t> bytes = build_engine(argc, argv, 3).write_image();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    std::printf("image_bytes %zu\n", bytes.size());
    return out ? 0 : 1;
  }
  if (command == "load" && argc == 3) {
    std::string bytes = read_input(argv[2]);
    const size_t size = bytes.size();
    auto loaded = engine_testing::load_image(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!std::holds_alternative<Engine>(loaded)) {
      std::fprintf(stderr, "image refused\n");
      return 1;
    }
    // The file's bytes are the caller's (a Java byte[] in the app): release
    // them, so that the resident size left is the engine's.
    std::string().swap(bytes);
    std::printf("loaded %zu bytes\n", size);
    print_memory();
    return 0;
  }
  if (command == "corpus" && argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    for (const bench::CorpusRequest& r : bench::five_list_corpus()) {
      out << r.url << '\t' << r.source_url << '\t' << r.type << '\n';
    }
    return out ? 0 : 1;
  }
  if (command == "pages" && argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    std::unordered_set<std::string_view> seen;
    const std::vector<bench::CorpusRequest> requests = bench::five_list_corpus();
    for (const bench::CorpusRequest& r : requests) {
      if (!r.source_url.empty() && seen.insert(r.source_url).second) out << r.source_url << '\n';
    }
    return out ? 0 : 1;
  }
  if (command == "hidden-queries" && argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    const char* separator = "";
    for (std::string_view name : bench::kQueryClasses) out << std::exchange(separator, " ") << name;
    out << '\t';
    separator = "";
    for (std::string_view name : bench::kQueryIds) out << std::exchange(separator, " ") << name;
    out << "\t\n";  // no exceptions
    return out ? 0 : 1;
  }
  if (command == "native-calls" && argc >= 5) return bench::run_native_calls(argc - 2, argv + 2);
  if (command == "stats" && argc >= 3) {
    const Engine engine = build_engine(argc, argv, 2);
    print_refused_for_cost(argc, argv, 2);
    for (size_t id = 0; id < kNetworkListCount; ++id) {
      const NetworkFilterList list =
          engine_testing::network_list(engine, static_cast<NetworkListId>(id));
      const FilterMapView tokens = list.view().filter_map();
      size_t key0 = 0, regex0 = 0;
      for (size_t i = 0; i < tokens.keys().size(); ++i) {
        if (tokens.keys()[i] != 0) continue;
        ++key0;
        const NetworkFilterMask mask = tokens.value_at(i)->mask();
        if (mask & (network_mask::wildcard_regex | network_mask::complete_regex)) ++regex0;
      }
      std::printf("list %zu: token keys %zu, domain keys %zu, key-0 rules %zu (%zu regex)\n", id,
                  tokens.keys().size(), list.view().opt_domains_map().keys().size(), key0, regex0);
    }
    return 0;
  }
  if (command == "resources" && argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    out << resources_json();
    return out ? 0 : 1;
  }
  if (command == "cosmetic" && argc == 5) {
    EngineSources sources;
    sources.add_list(read_input(argv[2]), {});
    Engine engine = engine_testing::from_sources(std::move(sources));
    if (!engine.load_resources(read_input(argv[3]))) {
      std::fprintf(stderr, "resources refused\n");
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string json = "{}";  // the bridge's answer when an internal error ends the query
    try {
      json = to_json(engine_testing::query_page(engine, argv[4]));
    } catch (const InternalError&) {
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("answer_chars %zu seconds %.3f\nanswer_head %.100s\n", json.size(), seconds.count(),
                json.c_str());
    print_memory();
    return 0;
  }
  if (command == "outcomes" && argc >= 4) {
    Engine engine = build_engine(argc, argv, 3);
    if (!engine.load_resources(resources_json())) {
      std::fprintf(stderr, "resources refused\n");
      return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    return write_outcomes(engine, bench::five_list_corpus(), out) ? 0 : 1;
  }
  if (command == "outcomes-of" && argc >= 5) {
    Engine engine = build_engine(argc, argv, 4);
    if (!engine.load_resources(resources_json())) {
      std::fprintf(stderr, "resources refused\n");
      return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    return write_outcomes(engine, read_corpus(argv[2]), out) ? 0 : 1;
  }
  if (command == "check-pass" && argc >= 3) {
    const Engine engine = build_engine(argc, argv, 2);
    const std::vector<bench::CorpusRequest> requests = bench::five_list_corpus();
    run_pass(engine, requests);
    const size_t blocked = measured_pass(engine, requests);
    std::printf("requests %zu blocked %zu\n", requests.size(), blocked);
    return 0;
  }
  return usage();
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) {
  try {
    return veltrosia::run(argc, argv);
  } catch (const veltrosia::bench::ListNotRead& e) {
    std::fprintf(stderr, "bench_tool: %s\n", e.what());
    return 1;
  }
}
