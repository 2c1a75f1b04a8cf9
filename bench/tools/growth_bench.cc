// How the cost of one step grows with the size of a hostile input: a check, a
// page query, an engine build and the first check after a build (which
// compiles the expressions it needs), each over several sizes of one input
// that is generated here. For each size the table gives the time, the
// resident memory the step added, and the ratios to the previous size: when
// the time ratio stays near the size ratio, the step grows linearly.
//
//   growth_bench [--quick] [--only ID,...] [--sizes ID=N,N,...]...
//                [--timeout SECONDS] [--skip-after SECONDS] [--memory-cap MB]
//
// Cases (ID: what grows):
//   check-path         a check of one url with a long plain path (bytes)
//   check-labels       a check whose url and source url are "https://" +
//                      "a."xN + "com/ads.js" (labels)
//   page-labels        a page query of "https://" + "ü."xN + "com/" (labels)
//   page-path          a page query of a url with a long path (bytes)
//   build-rules        an engine build from N lines of ordinary rules
//   build-regex        an engine build from N lines "/adsI[0-9]+x/"
//   first-regex-set    the first check after building N lines "/adsI[0-9]+x/",
//                      which share one fused set (rules)
//   first-regex-size   the first check after building one expression rule, an
//                      alternation of about N bytes
//   check-regex-cache  300 checks of distinct 4 KB urls of https://victim.com/
//                      against N expression rules "$domain=victim.com" whose
//                      automata grow with each new url (rules)
//   page-bomb-rules    a page query of example.com with N scriptlet rules whose
//                      arguments hold 100 placeholders of the next argument
//                      (each rule fills a 500-byte template to 15 MB)
//   page-bomb-repeats  the same with one rule whose two nested arguments hold
//                      N placeholders each (bytes of the answer: 1,500 N^2)
//   page-bomb-arguments  one rule of N arguments, each but the last holding 4
//                      placeholders of the next (answer: 1,500 4^(N-1) bytes;
//                      past 16 MB the page query fails and answers "{}")
//
// Each size runs in its own forked process, so that one case's memory (the
// expression cache above all) cannot change another's figures. The child
// prepares the input and the engine untimed, resets its peak resident size
// (/proc/self/clear_refs), then times the step. A check or page query is
// repeated (up to 50 calls within 0.2 s, a request of another page between
// calls so that no per-thread cache of the source url carries over; the
// first call is included) and the median call is reported. A build or a
// first check is made once per child, as the app makes it; when it took
// under a second, two more children repeat it and the median of the three
// is reported. "+MB" is the peak resident size during the calls less the
// resident size before them; "peak MB" the child's whole peak (VmHWM before
// the reset and after the calls), the input, the engine and the inherited
// pages of the parent included.
//
// A child is stopped after --timeout (120 s) or when its address space
// passes --memory-cap (8192 MB; 0 for no cap). The sizes of a case after one
// that took longer than --skip-after (5 s), or failed, are skipped. The exit
// status is 1 when some size failed.
//
// The engine the check and page cases query is built once, before forking,
// from the general list (bench/data/ruleset_2.txt, or the committed sample
// when it is absent or ENGINE_BENCH_SAMPLE_ONLY is set). --quick runs every
// case on tiny sizes, so that CI runs the program once.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "engine.h"
#include "base/internal_error.h"
#include "url/request.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

using Clock = std::chrono::steady_clock;

// What one child measured, sent back to the parent through a pipe.
struct Sample {
  double seconds = 0;        // the median call
  int calls = 0;             // calls made
  uint64_t input_bytes = 0;  // the size of the generated input
  uint64_t output = 0;       // what the step gave; see Case::output
  long setup_peak_kb = 0;    // VmHWM before the calls: input and engine made
  long base_kb = 0;          // VmRSS before the calls
  long peak_kb = 0;          // VmHWM after the calls (reset before them)
  bool peak_reset = false;   // clear_refs accepted the reset
};

// One line of /proc/self/status, in kB; 0 when absent.
long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Sets VmHWM back to the current resident size.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// How a step is timed: checks and page queries are repeated in one child;
// builds and first checks are made once, as the app makes them.
enum class Timing { repeated, once };

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times `call` (which returns what the step gave) on an input of
// `input_bytes`: once, or repeated up to 50 times within 0.2 s with
// `between` run untimed after each call. Keeps the median call.
Sample measure(uint64_t input_bytes, Timing timing, const std::function<uint64_t()>& call,
               const std::function<void()>& between = nullptr) {
  Sample sample;
  sample.setup_peak_kb = status_kb("VmHWM:");
  sample.peak_reset = reset_peak();
  sample.base_kb = status_kb("VmRSS:");
  std::vector<double> times;
  double total = 0;
  do {
    const Clock::time_point start = Clock::now();
    sample.output = call();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    total += times.back();
    if (between) between();
  } while (timing == Timing::repeated && times.size() < 50 && total < 0.2);
  sample.peak_kb = status_kb("VmHWM:");
  sample.seconds = median(times);
  sample.calls = static_cast<int>(times.size());
  sample.input_bytes = input_bytes;
  return sample;
}

Engine build_from(std::string text) {
  EngineSources sources;
  sources.add_list(std::move(text), {});
  return Engine::from_sources(std::move(sources));
}

uint64_t check(const Engine& engine, std::string_view url, std::string_view source_url) {
  std::optional<Request> request = Request::build(url, source_url, "script", "get");
  if (!request) return 0;
  return static_cast<uint64_t>(check_verdict(engine.blocker.evaluate(*request, *engine.resources)));
}

// The length of the page answer; like the native method, "{}" when the
// query ends in an internal error.
uint64_t page_query(const Engine& engine, std::string_view url) {
  try {
    return to_json(engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, url)).size();
  } catch (const InternalError&) {
    return 2;
  }
}

// A check of another page, so that the next timed call starts cold.
void other_page(const Engine& engine) {
  check(engine, "https://other.example/x.js", "https://other.example/");
}

// "https://example.com/" and a path of `bytes` bytes of short segments.
std::string long_path_url(uint64_t bytes) {
  std::string url = "https://example.com/";
  while (url.size() < 20 + bytes) url += "abcdefgh/";
  url.resize(20 + bytes);
  return url;
}

std::string repeat(std::string_view text, uint64_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (uint64_t i = 0; i < count; ++i) out += text;
  return out;
}

// N lines of the ordinary kinds: hostname, party, path with domains,
// exception, site and generic hiding, hiding exception.
std::string ordinary_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0:
        text += "||ads" + n + ".example.com^";
        break;
      case 1:
        text += "||tracker" + n + ".net^$third-party";
        break;
      case 2:
        text += "/banner/" + n + "/*$image,domain=site" + n + ".com|~www.site" + n + ".com";
        break;
      case 3:
        text += "@@||cdn" + n + ".com/lib.js$script";
        break;
      case 4:
        text += "site" + n + ".com,site" + n + ".org##.ad-" + n;
        break;
      case 5:
        text += "##.generic-" + n;
        break;
      default:
        text += "site" + n + ".org#@#.ad-" + n;
        break;
    }
    text += '\n';
  }
  return text;
}

// N key-less expression rules "/adsI[0-9]+x/", I = 0, 1, 2, ...
std::string keyless_regex_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) text += "/ads" + std::to_string(i) + "[0-9]+x/\n";
  return text;
}

// The alternative `i` of the big expression: eight bytes.
std::string alternative(uint64_t i) {
  char word[16];
  std::snprintf(word, sizeof word, "q%06llux", static_cast<unsigned long long>(i));
  return word;
}

// One expression rule "/(?:q000000x|q000001x|...)/" of about `bytes` bytes.
std::string big_alternation_rule(uint64_t bytes, uint64_t* alternatives) {
  std::string rule = "/(?:";
  uint64_t i = 0;
  while (rule.size() < bytes) {
    if (i > 0) rule += '|';
    rule += alternative(i++);
  }
  *alternatives = i;
  return rule + ")/\n";
}

// N expression rules for victim.com, each with two bounded repetitions whose
// automata grow with every new url (distinct for N up to 4,680).
std::string automaton_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "/[a-z0-9]{0,%llu}%c[a-z0-9]{%llu}~/$domain=victim.com\n",
                  static_cast<unsigned long long>(20 + i % 15), static_cast<char>('a' + (i / 15) % 26),
                  static_cast<unsigned long long>(20 + (i / 390) % 12));
    text += line;
  }
  return text;
}

// Distinct 4 KB urls of victim.com that hold the rules' '~' (so that no
// rule is ruled out before its automaton runs) but match none of them: the
// '~' comes after a '/', and the rest is random letters and digits.
std::vector<std::string> automaton_urls(size_t count) {
  std::mt19937 random(12345);
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> letter(0, sizeof kAlphabet - 2);
  std::vector<std::string> urls;
  for (size_t n = 0; n < count; ++n) {
    std::string url = "https://victim.com/~/";
    while (url.size() < 4096) url += kAlphabet[letter(random)];
    urls.push_back(std::move(url));
  }
  return urls;
}

// The resources of the scriptlet cases: one template "bomb.js" (alias
// "bomb") holding 100 placeholders of its first argument.
std::string bomb_resources() {
  return "[{\"name\":\"bomb.js\",\"aliases\":[\"bomb\"],\"kind\":\"template\",\"content\":\"" +
         base64_encode(repeat("{{1}}", 100)) + "\",\"dependencies\":[],\"permission\":0}]";
}

// `count` scriptlet rules for example.com with `arguments` arguments (2 to
// 9): each but the last holds `repeats` placeholders of the next, the last is
// 15 bytes (and tells the rules apart). One rule fills the template to
// 1,500 repeats^(arguments - 1) bytes.
std::string bomb_rules(uint64_t count, uint64_t arguments, uint64_t repeats) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    text += "example.com##+js(bomb";
    for (uint64_t n = 2; n <= arguments; ++n) {
      text += ", " + repeat("{{" + std::to_string(n) + "}}", repeats);
    }
    char last[32];
    std::snprintf(last, sizeof last, ", xxxxxxxxxxxx%03llu)\n", static_cast<unsigned long long>(i % 1000));
    text += last;
  }
  return text;
}

// The steps measured, one function per case: each prepares its input at
// `size` and returns what `measure` gives. The check and page cases query
// `general`, the engine of the general list; the others build their own.

Sample check_path(uint64_t bytes, const Engine* general) {
  const std::string url = long_path_url(bytes) + "ads.js";
  return measure(
      url.size(), Timing::repeated, [&] { return check(*general, url, "https://example.com/"); },
      [&] { other_page(*general); });
}

Sample check_labels(uint64_t labels, const Engine* general) {
  const std::string url = "https://" + repeat("a.", labels) + "com/ads.js";
  return measure(
      url.size(), Timing::repeated, [&] { return check(*general, url, url); }, [&] { other_page(*general); });
}

Sample page_labels(uint64_t labels, const Engine* general) {
  const std::string url = "https://" + repeat("\xC3\xBC.", labels) + "com/";
  return measure(url.size(), Timing::repeated, [&] { return page_query(*general, url); });
}

Sample page_path(uint64_t bytes, const Engine* general) {
  const std::string url = long_path_url(bytes);
  return measure(url.size(), Timing::repeated, [&] { return page_query(*general, url); });
}

Sample build_of(const std::string& text) {
  return measure(text.size(), Timing::once, [&] { return build_from(text).image->data().size(); });
}

Sample build_rules(uint64_t count, const Engine*) { return build_of(ordinary_rules(count)); }

Sample build_regex(uint64_t count, const Engine*) { return build_of(keyless_regex_rules(count)); }

Sample first_regex_set(uint64_t count, const Engine*) {
  const std::string text = keyless_regex_rules(count);
  const Engine engine = build_from(text);
  return measure(text.size(), Timing::once,
                 [&] { return check(engine, "https://example.com/ads7/x.js", "https://example.com/"); });
}

Sample first_regex_size(uint64_t bytes, const Engine*) {
  uint64_t alternatives = 0;
  const std::string text = big_alternation_rule(bytes, &alternatives);
  const Engine engine = build_from(text);
  const std::string url = "https://example.com/" + alternative(alternatives - 1) + ".js";
  return measure(text.size(), Timing::once, [&] { return check(engine, url, "https://example.com/"); });
}

Sample check_regex_cache(uint64_t count, const Engine*) {
  const std::string text = automaton_rules(count);
  const Engine engine = build_from(text);
  const std::vector<std::string> urls = automaton_urls(300);
  return measure(text.size(), Timing::once, [&] {
    uint64_t blocked = 0;
    for (const std::string& url : urls) blocked += check(engine, url, "https://victim.com/") != 0;
    return blocked;
  });
}

Sample page_bomb(uint64_t rules, uint64_t arguments, uint64_t repeats) {
  const std::string text = bomb_rules(rules, arguments, repeats);
  Engine engine = build_from(text);
  engine.load_resources(bomb_resources());
  return measure(text.size(), Timing::repeated, [&] { return page_query(engine, "https://example.com/"); });
}

Sample page_bomb_rules(uint64_t count, const Engine*) { return page_bomb(count, 3, 100); }

Sample page_bomb_repeats(uint64_t repeats, const Engine*) { return page_bomb(1, 3, repeats); }

Sample page_bomb_arguments(uint64_t arguments, const Engine*) { return page_bomb(1, arguments, 4); }

// A case: its sizes and the step that runs in the child.
struct Case {
  // What Sample::output counts.
  enum class Output { verdict, blocked, answer_bytes, image_bytes };

  const char* id;
  const char* title;
  Output output;
  bool needs_general;  // queries the engine of the general list
  std::vector<uint64_t> sizes;
  std::vector<uint64_t> quick_sizes;
  Sample (*run)(uint64_t size, const Engine* general);
};

std::vector<Case> cases() {
  using enum Case::Output;
  // clang-format off
  return {
      {"check-path", "check vs path bytes", verdict, true,
       {16'384, 65'536, 262'144, 1'048'576}, {64, 128, 256}, check_path},
      {"check-labels", "check vs host labels a.", verdict, true,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, check_labels},
      {"page-labels", "page query vs host labels \xC3\xBC.", answer_bytes, true,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, page_labels},
      {"page-path", "page query vs path bytes", answer_bytes, true,
       {16'384, 65'536, 262'144, 1'048'576}, {64, 128, 256}, page_path},
      {"build-rules", "build vs ordinary rules", image_bytes, false,
       {10'000, 40'000, 160'000, 640'000}, {10, 20, 40}, build_rules},
      {"build-regex", "build vs key-less regex rules", image_bytes, false,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, build_regex},
      {"first-regex-set", "first check vs regex rules in one set", verdict, false,
       {1'000, 4'000, 16'000}, {10, 20, 40}, first_regex_set},
      {"first-regex-size", "first check vs expression bytes", verdict, false,
       {65'536, 262'144, 1'048'576}, {256, 512, 1'024}, first_regex_size},
      {"check-regex-cache", "300 checks of 4 KB urls vs regex rules", blocked, false,
       {25, 50, 100}, {1, 2, 4}, check_regex_cache},
      {"page-bomb-rules", "page query vs scriptlet bomb rules", answer_bytes, false,
       {1, 2, 4, 8}, {1, 2}, page_bomb_rules},
      {"page-bomb-repeats", "page query vs placeholders per argument", answer_bytes, false,
       {25, 50, 100}, {2, 4, 8}, page_bomb_repeats},
      {"page-bomb-arguments", "page query vs nested arguments", answer_bytes, false,
       {3, 5, 7, 9}, {2, 3, 4}, page_bomb_arguments},
  };
  // clang-format on
}

struct Options {
  bool quick = false;
  std::vector<std::string> only;
  std::map<std::string, std::vector<uint64_t>> sizes;
  unsigned timeout_seconds = 120;
  double skip_after_seconds = 5;
  uint64_t memory_cap_mb = 8192;
};

// A size such as "4000", "4k" or "1m" (k = 1,000, m = 1,000,000; "ki" and
// "mi" for 1,024 and 1,048,576).
std::optional<uint64_t> parse_size(std::string_view text) {
  char* end = nullptr;
  const std::string owned(text);
  const unsigned long long value = std::strtoull(owned.c_str(), &end, 10);
  if (end == owned.c_str()) return std::nullopt;
  const std::string_view unit(end);
  static const std::pair<std::string_view, uint64_t> kUnits[] = {
      {"", 1}, {"k", 1'000}, {"m", 1'000'000}, {"ki", 1'024}, {"mi", 1'048'576}};
  for (const auto& [name, factor] : kUnits) {
    if (unit == name) return value * factor;
  }
  return std::nullopt;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == text.npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--only" && has_value) {
      options.only = split(argv[++i], ',');
    } else if (arg == "--sizes" && has_value) {
      const std::string_view value = argv[++i];
      const size_t equals = value.find('=');
      if (equals == value.npos) return std::nullopt;
      std::vector<uint64_t>& sizes = options.sizes[std::string(value.substr(0, equals))];
      for (const std::string& part : split(value.substr(equals + 1), ',')) {
        const std::optional<uint64_t> size = parse_size(part);
        if (!size || *size == 0) return std::nullopt;
        sizes.push_back(*size);
      }
    } else if (arg == "--timeout" && has_value) {
      options.timeout_seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--skip-after" && has_value) {
      options.skip_after_seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--memory-cap" && has_value) {
      options.memory_cap_mb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The child's side: limits, the case at one size, the sample to `out`.
[[noreturn]] void run_child(const Case& c, uint64_t size, const Engine* general, const Options& options,
                            int out) {
  if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
  if (options.memory_cap_mb > 0) {
    const rlim_t cap = static_cast<rlim_t>(options.memory_cap_mb) << 20;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
  }
  int status = 0;
  try {
    const Sample sample = c.run(size, general);
    if (write(out, &sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s %llu: %s\n", c.id, static_cast<unsigned long long>(size), error.what());
    status = 3;
  }
  _exit(status);
}

// The outcome of one child, as the parent sees it.
struct Outcome {
  std::optional<Sample> sample;
  long max_rss_kb = 0;  // ru_maxrss of the child (since its last peak reset)
  double wall_seconds = 0;
  std::string failure;  // why there is no sample
  int runs = 1;         // children whose samples were merged
};

Outcome run_in_child(const Case& c, uint64_t size, const Engine* general, const Options& options) {
  Outcome outcome;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    outcome.failure = "pipe failed";
    return outcome;
  }
  std::fflush(stdout);
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    run_child(c, size, general, options, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  Sample sample;
  const ssize_t got = child > 0 ? read(pipe_ends[0], &sample, sizeof sample) : -1;
  close(pipe_ends[0]);
  if (child < 0) {
    outcome.failure = "fork failed";
    return outcome;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.max_rss_kb = usage.ru_maxrss;
  if (got == static_cast<ssize_t>(sizeof sample) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.sample = sample;
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    outcome.failure = "stopped after " + std::to_string(options.timeout_seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.failure = std::string("killed by signal ") + strsignal(WTERMSIG(status));
  } else {
    outcome.failure = "failed (exit " + std::to_string(WEXITSTATUS(status)) +
                      (WEXITSTATUS(status) == 3 ? ", see stderr)" : ")");
  }
  return outcome;
}

// The figures of one size. A step made once per child (a build, a first
// check) that took under a second runs in three children (one with --quick):
// the time is their median, the memory figures their largest.
Outcome run_size(const Case& c, uint64_t size, const Engine* general, const Options& options) {
  Outcome first = run_in_child(c, size, general, options);
  if (!first.sample || first.sample->calls > 1 || first.sample->seconds >= 1 || options.quick) return first;
  std::vector<Outcome> outcomes = {first};
  for (int i = 0; i < 2; ++i) {
    outcomes.push_back(run_in_child(c, size, general, options));
    if (!outcomes.back().sample) return outcomes.back();
  }
  std::vector<double> times;
  Outcome merged = first;
  merged.runs = static_cast<int>(outcomes.size());
  for (const Outcome& o : outcomes) {
    times.push_back(o.sample->seconds);
    merged.max_rss_kb = std::max(merged.max_rss_kb, o.max_rss_kb);
    merged.sample->setup_peak_kb = std::max(merged.sample->setup_peak_kb, o.sample->setup_peak_kb);
    if (o.sample->peak_kb - o.sample->base_kb > merged.sample->peak_kb - merged.sample->base_kb) {
      merged.sample->peak_kb = o.sample->peak_kb;
      merged.sample->base_kb = o.sample->base_kb;
    }
  }
  merged.sample->seconds = median(times);
  return merged;
}

std::string format_seconds(double seconds) {
  char text[32];
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  } else if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

std::string format_bytes(uint64_t bytes) {
  char text[32];
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10'000'000) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

std::string format_ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, ratio < 100 ? "%.1f" : "%.0f", ratio);
  return text;
}

void print_row(const char* title, uint64_t size, const std::string& input, const std::string& time,
               const std::string& time_ratio, const std::string& size_ratio, const std::string& added,
               const std::string& peak, const std::string& note) {
  std::printf("| %s | %llu | %s | %s | %s | %s | %s | %s | %s |\n", title,
              static_cast<unsigned long long>(size), input.c_str(), time.c_str(), time_ratio.c_str(),
              size_ratio.c_str(), added.c_str(), peak.c_str(), note.c_str());
}

std::string describe_output(Case::Output kind, uint64_t output) {
  switch (kind) {
    case Case::Output::verdict:
      return "verdict " + std::to_string(output);
    case Case::Output::blocked:
      return std::to_string(output) + " blocked";
    case Case::Output::answer_bytes:
      return "answer " + format_bytes(output);
    case Case::Output::image_bytes:
      return "image " + format_bytes(output);
  }
  return {};
}

std::string megabytes(long kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kb) / 1024);
  return text;
}

// Runs the sizes of `c` in turn and prints their rows; the sizes after one
// that failed, or took longer than --skip-after, are skipped. Returns false
// when a child gave no sample.
bool run_case(const Case& c, const std::vector<uint64_t>& sizes, const Engine* general,
              const Options& options) {
  uint64_t previous_size = 0;  // 0 before the first size
  double previous_time = 0;
  std::string skip_reason;  // set after a failure or a slow size
  bool failed = false;
  for (uint64_t size : sizes) {
    if (!skip_reason.empty()) {
      print_row(c.title, size, "", "skipped (" + skip_reason + ")", "", "", "", "", "");
      continue;
    }
    const Outcome outcome = run_size(c, size, general, options);
    if (!outcome.sample) {
      print_row(c.title, size, "", outcome.failure, "", "", "", megabytes(outcome.max_rss_kb), "");
      skip_reason = "previous size failed";
      failed = true;
      continue;
    }
    const Sample& s = *outcome.sample;
    std::string time_ratio = "", size_ratio = "";
    if (previous_size != 0) {
      time_ratio = format_ratio(s.seconds / previous_time);
      size_ratio = format_ratio(static_cast<double>(size) / static_cast<double>(previous_size));
    }
    // Without the reset, VmHWM still holds the preparation's peak.
    const long added = s.peak_reset ? std::max(0L, s.peak_kb - s.base_kb) : 0;
    const long peak = std::max({s.setup_peak_kb, s.peak_kb, outcome.max_rss_kb});
    std::string note = outcome.runs > 1 ? "median of " + std::to_string(outcome.runs) + " runs"
                                        : std::to_string(s.calls) + (s.calls == 1 ? " call" : " calls");
    note += ", " + describe_output(c.output, s.output);
    print_row(c.title, size, format_bytes(s.input_bytes), format_seconds(s.seconds), time_ratio, size_ratio,
              s.peak_reset ? megabytes(added) : "?", megabytes(peak), note);
    previous_size = size;
    previous_time = s.seconds;
    if (s.seconds > options.skip_after_seconds) {
      skip_reason = "previous size took " + format_seconds(s.seconds);
    }
  }
  return !failed;
}

int usage() {
  std::fprintf(stderr,
               "usage: growth_bench [--quick] [--only ID,...] [--sizes ID=N,N,...]...\n"
               "                    [--timeout SECONDS] [--skip-after SECONDS] [--memory-cap MB]\n"
               "cases:");
  for (const Case& c : cases()) std::fprintf(stderr, " %s", c.id);
  std::fprintf(stderr, "\n");
  return 2;
}

int run(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) return usage();
  const std::vector<Case> all = cases();
  for (const std::string& id : options->only) {
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return id == c.id; })) return usage();
  }
  for (const auto& [id, sizes] : options->sizes) {
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return id == c.id; })) return usage();
  }
  const Clock::time_point start = Clock::now();
  std::optional<Engine> general;
  bool all_measured = true;
  std::printf(
      "| case | size | input | time | time ratio | size ratio | +MB | peak MB | note |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const Case& c : all) {
    if (!options->only.empty() &&
        std::find(options->only.begin(), options->only.end(), c.id) == options->only.end()) {
      continue;
    }
    if (c.needs_general && !general) general = build_from(bench::read_list("ruleset_2.txt"));
    const auto chosen = options->sizes.find(c.id);
    const std::vector<uint64_t>& sizes = chosen != options->sizes.end() ? chosen->second
                                         : options->quick               ? c.quick_sizes
                                                                        : c.sizes;
    all_measured &= run_case(c, sizes, general ? &*general : nullptr, *options);
  }
  std::printf("\ntotal %s\n",
              format_seconds(std::chrono::duration<double>(Clock::now() - start).count()).c_str());
  return all_measured ? 0 : 1;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
