// expression_bench: what expression rules cost on real lists and on
// hostile ones, and how long a check waits for an engine that another
// thread is using. Every step that reports memory or a first call runs in a
// fresh process (this program started again), so that its peak RSS and its
// cold caches are its own. See bench/README.md ("Expressions and waiting").
//
//   expression_bench all-lists [--per-list N]
//       builds every bench/data/ruleset_N.txt together, in ruleset order and
//       in reverse order: build time and peak RSS of each, image load time;
//       per list the rules kept, the lines giving no rule, and the rules
//       that parse but were not kept (refused); the block decisions of both
//       orders over requests aimed at each list (N a list, default 2000);
//       the verdicts for the phishing url named in the README section.
//   expression_bench shapes [SHAPE...] [--corpus N] [--rules N]
//       each hostile shape added to the general list (ruleset_2.txt), in its
//       own process: build time, every check of urls from 24 bytes to 4 KB
//       and at 32 KB (the first check of the engine first), the average of
//       N checks of the five-list corpus (default 200), and peak RSS.
//   expression_bench threads [--shape ID] [--rules N] [--threads N]
//                            [--hostile N] [--seconds S] [--bytes B]
//       one engine (general list + shape, default dfa) shared by N threads
//       checking corpus requests (default 7) and N threads checking
//       distinct B-byte urls of the shape (default 1, 4096): per thread kind
//       the calls finished in S seconds (default 20) and the median, 99th
//       percentile and longest time from asking to answer of every call
//       asked in that time (a call still waiting at the end counts with its
//       whole wait).
//   expression_bench need [--per-list N] [--long N]
//       what the real lists' checks spend of each per-check ceiling: every
//       bench/data/ruleset_N.txt built together with no ceiling; for the
//       five-list corpus, the aimed requests (as all-lists) and urls of 4 KB
//       and 32 KB of every N-th domain the expression rules name (`||host`,
//       `$domain=`; default every one), five request types each, the
//       largest compile work, run per url byte and run of one check, and
//       the longest check, each with its request.
//   expression_bench write-shape ID OUT [--rules N]
//       writes the shape's hostile list to OUT (for regex_sizes or a JVM run).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unicode.h"
#include "engine.h"
#include "engine_build.h"
#include "engine_testing.h"
#include "expression_inputs.h"
#include "filters/network.h"
#include "support/bench_data.h"
#include "support/request_corpus.h"
#include "support/time_text.h"

extern char** environ;

namespace veltrosia::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "12.3 us", "4.56 ms" or "7.89 s".
// A field of /proc/self/status in MB ("VmHWM", "VmRSS").
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0)
      return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  }
  return 0;
}

// Runs this program again with `args`, its output going to ours; false when
// it fails.
bool run_self(const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::vector<std::string> all = {"/proc/self/exe"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value after `name` in the arguments, or `fallback`.
std::string flag(const std::vector<std::string>& args, std::string_view name,
                 std::string fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return fallback;
}

size_t number_flag(const std::vector<std::string>& args, std::string_view name, size_t fallback) {
  return std::stoul(flag(args, name, std::to_string(fallback)));
}

// The arguments that are not flags or flag values.
std::vector<std::string> positional(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

// ---- all-lists ----

// The real lists of bench/data, in ruleset order (by number).
std::vector<std::string> ruleset_names() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ENGINE_BENCH_DATA_DIR, error)) {
    const std::string name = entry.path().filename().string();
    int number = 0;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "ruleset_%d.%4s", &number, tail) == 2 &&
        std::string_view(tail) == "txt") {
      found.emplace_back(number, name);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> read_lists(const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  for (const std::string& name : names) texts.push_back(read_list_argument(name));
  return texts;
}

// What one list gives when read the way an engine build reads it.
struct ListCount {
  size_t network_parsed = 0;  // network rules that parse
  size_t expressions = 0;     // of them, rules matched by an expression
};

ListCount count_list(const std::string& text) {
  ListCount count;
  for (const std::string& raw : split_lines(text)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || classify_line(line, RuleSelection::all) != LineKind::network_rule) continue;
    NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
    const NetworkFilter* rule = std::get_if<NetworkFilter>(&parsed);
    if (rule == nullptr) continue;
    ++count.network_parsed;
    if (rule->has(network_mask::wildcard_regex | network_mask::complete_regex)) ++count.expressions;
  }
  return count;
}

// Build (and image write) of the lists in one order, in a fresh process.
int build_child(const std::vector<std::string>& args) {
  std::vector<std::string> names = ruleset_names();
  if (args.at(0) == "reverse") std::reverse(names.begin(), names.end());
  std::vector<std::string> texts = read_lists(names);
  const double read_mb = status_mb("VmHWM");
  const Clock::time_point start = Clock::now();
  const Engine engine = Engine::from_lists(std::move(texts));
  const double build = seconds_since(start);
  const double peak = status_mb("VmHWM");
  const std::vector<uint8_t> image = engine.write_image();
  std::ofstream out(args.at(1), std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  std::printf(
      "%-8s build %s, peak RSS %.0f MB (lists read: %.0f MB), image %.1f MB, "
      "peak after writing %.0f MB\n",
      args[0].c_str(), format_seconds(build).c_str(), peak, read_mb, image.size() / 1048576.0,
      status_mb("VmHWM"));
  return out ? 0 : 1;
}

// Load of an image in a fresh process, then one check.
int load_child(const std::vector<std::string>& args) {
  std::string bytes = read_list_argument(args.at(0));
  const double file_mb = status_mb("VmRSS");
  const Clock::time_point start = Clock::now();
  const std::optional<Engine> engine =
      Engine::load_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const double load = seconds_since(start);
  std::string().swap(bytes);
  if (!engine) {
    std::fprintf(stderr, "image refused\n");
    return 1;
  }
  const Clock::time_point check_start = Clock::now();
  engine->check("https://www.example.com/ads/banner.js", "https://www.example.com/", "script");
  std::printf(
      "load     %s (verified), first check %s, RSS %.0f MB (file was %.0f MB), peak %.0f MB\n",
      format_seconds(load).c_str(), format_seconds(seconds_since(check_start)).c_str(),
      status_mb("VmRSS"), file_mb, status_mb("VmHWM"));
  return 0;
}

constexpr std::string_view kPhishingUrl =
    "https://sites.google.com/cryptocoinslogin.com/metamasksignin/home";

const char* verdict_name(CheckVerdict v) {
  switch (v) {
    case CheckVerdict::allow:
      return "allowed";
    case CheckVerdict::block:
      return "blocked";
    case CheckVerdict::block_with_redirect:
      return "blocked (redirect)";
  }
  return "?";
}

int all_lists(const std::vector<std::string>& args) {
  const std::vector<std::string> names = ruleset_names();
  if (names.empty()) {
    std::fprintf(stderr, "no ruleset_N.txt in %s: run bench/fetch-data\n", ENGINE_BENCH_DATA_DIR);
    return 1;
  }
  std::printf("%zu lists in %s\n", names.size(), ENGINE_BENCH_DATA_DIR);
  const std::string image = std::filesystem::temp_directory_path() /
                            ("expression_bench_" + std::to_string(getpid()) + ".img");
  bool ok = run_self({"all-lists-build", "forward", image}) &&
            run_self({"all-lists-load", image}) && run_self({"all-lists-build", "reverse", image});
  std::filesystem::remove(image);
  if (!ok) return 1;

  const std::vector<std::string> texts = read_lists(names);
  std::vector<std::string> reversed(texts.rbegin(), texts.rend());
  const Engine forward = Engine::from_lists(texts);
  const Engine reverse = Engine::from_lists(reversed);
  const auto forward_infos = engine_testing::image(forward)->root().source_info();
  const auto reverse_infos = engine_testing::image(reverse)->root().source_info();

  std::printf("\n%-16s %9s %9s %9s %9s %9s %9s %9s\n", "list", "network", "cosmetic", "no-rule",
              "expr", "refused", "kept-rev", "ref-rev");
  size_t total_refused = 0, total_refused_reverse = 0, total_expressions = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const ListCount count = count_list(texts[i]);
    const auto* info = forward_infos->Get(static_cast<flatbuffers::uoffset_t>(i));
    const auto* info_reverse =
        reverse_infos->Get(static_cast<flatbuffers::uoffset_t>(names.size() - 1 - i));
    const size_t refused = count.network_parsed - static_cast<size_t>(info->network_filter_count());
    const size_t refused_reverse =
        count.network_parsed - static_cast<size_t>(info_reverse->network_filter_count());
    total_refused += refused;
    total_refused_reverse += refused_reverse;
    total_expressions += count.expressions;
    std::printf("%-16s %9d %9d %9d %9zu %9zu %9d %9zu\n", names[i].c_str(),
                info->network_filter_count(), info->cosmetic_filter_count(), info->parse_error(),
                count.expressions, refused, info_reverse->network_filter_count(), refused_reverse);
  }
  std::printf(
      "expression rules %zu; rules that parse but are not kept: %zu in ruleset order, %zu in "
      "reverse order\n(\"no-rule\" counts every line that gives no rule, refused ones "
      "included)\n",
      total_expressions, total_refused, total_refused_reverse);

  const std::vector<CorpusRequest> requests =
      aimed_corpus(texts, number_flag(args, "--per-list", 2000));
  size_t blocked_forward = 0, blocked_reverse = 0, differ = 0;
  for (const CorpusRequest& r : requests) {
    const bool a = forward.check(r.url, r.source_url, r.type) != CheckVerdict::allow;
    const bool b = reverse.check(r.url, r.source_url, r.type) != CheckVerdict::allow;
    blocked_forward += a;
    blocked_reverse += b;
    if (a != b && ++differ <= 5) {
      std::printf("  differs: %s (from %s, %s): %s in ruleset order\n", r.url.c_str(),
                  r.source_url.c_str(), r.type.c_str(), a ? "blocked" : "allowed");
    }
  }
  std::printf("aimed requests %zu: blocked %zu in ruleset order, %zu in reverse; %zu differ\n",
              requests.size(), blocked_forward, blocked_reverse, differ);

  const std::string phishing(kPhishingUrl);
  std::printf("%s (document): %s in ruleset order, %s in reverse order", phishing.c_str(),
              verdict_name(forward.check(phishing, phishing, "document")),
              verdict_name(reverse.check(phishing, phishing, "document")));
  if (std::find(names.begin(), names.end(), "ruleset_255.txt") != names.end()) {
    const std::string list = read_list_argument("ruleset_255.txt");
    const Engine alone = Engine::from_lists({list});
    std::printf(", %s by ruleset_255 alone",
                verdict_name(alone.check(phishing, phishing, "document")));
    // The list's own line for it, read alone.
    for (const std::string& line : split_lines(list)) {
      if (line.find("sites.google.com/cryptocoinslogin.com/metamasksignin") == std::string::npos)
        continue;
      const Engine one = Engine::from_lists({line});
      std::printf(", %s by its line %s alone",
                  verdict_name(one.check(phishing, phishing, "document")), line.c_str());
      break;
    }
  }
  std::printf("\n");
  return 0;
}

// ---- need ----

// The hosts an expression rule names: its "||host" and its `$domain=` ones
// (exceptions "~" left out).
void expression_rule_hosts(std::string_view line, std::vector<std::string>& hosts) {
  if (line.substr(0, 2) == "@@") line.remove_prefix(2);
  if (line.substr(0, 2) == "||") {
    const size_t end = line.find_first_of("/^*$|", 2);
    hosts.emplace_back(line.substr(2, end == std::string_view::npos ? end : end - 2));
  }
  const size_t options = line.rfind('$');
  if (options == std::string_view::npos) return;
  const size_t domain = line.find("domain=", options);
  if (domain == std::string_view::npos) return;
  std::string_view value = line.substr(domain + 7);
  value = value.substr(0, value.find(','));
  for (size_t start = 0; start <= value.size();) {
    const size_t bar = std::min(value.find('|', start), value.size());
    const std::string_view host = value.substr(start, bar - start);
    if (!host.empty() && host[0] != '~' && host.find('*') == std::string_view::npos)
      hosts.emplace_back(host);
    start = bar + 1;
  }
}

// A url of `host` of `bytes` bytes whose path is made of url-like pieces.
std::string long_url(const std::string& host, size_t bytes, uint64_t variant) {
  static constexpr std::string_view kPieces[] = {
      "/", "ads", "-", "_", ".js",    "?",    "id=", "&",    "v=",    "0", "17", "abc",
      "x", "%20", "=", ".", "banner", "/a/b", "img", "9f3e", "track", "q", ":",  "~"};
  std::string url = "https://" + host + "/";
  uint64_t state = variant * 0x9e3779b97f4a7c15ULL + 1;
  while (url.size() < bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    url += kPieces[state % std::size(kPieces)];
  }
  url.resize(bytes);
  return url;
}

struct Need {
  uint64_t largest = 0;
  std::string request;
  void note(uint64_t value, const std::string& url, const std::string& type) {
    if (value <= largest) return;
    largest = value;
    request = type + " " + url.substr(0, 120);
  }
};

int need(const std::vector<std::string>& args) {
  const std::vector<std::string> names = ruleset_names();
  if (names.empty()) {
    std::fprintf(stderr, "no ruleset_N.txt in %s: run bench/fetch-data\n", ENGINE_BENCH_DATA_DIR);
    return 1;
  }
  const std::vector<std::string> texts = read_lists(names);
  const Engine engine = Engine::from_lists(texts);
  constexpr uint64_t kNone = uint64_t{1} << 40;
  engine_testing::lock_regex_manager(engine)->check().set_work_ceiling({kNone, kNone, kNone});
  Need compile, run, absolute, micros;
  size_t checks = 0;
  auto measure = [&](const std::string& url, const std::string& source, const std::string& type) {
    const Clock::time_point start = Clock::now();
    engine.check(url, source, type);
    micros.note(static_cast<uint64_t>(seconds_since(start) * 1e6), url, type);
    ++checks;
    const RegexCheck::Work work = engine_testing::lock_regex_manager(engine)->check().last_work();
    if (work.exhausted) std::fprintf(stderr, "a ceiling was reached: %s\n", url.c_str());
    const uint64_t bytes = std::max<uint64_t>(work.text_bytes, 1);
    compile.note(work.spent.compile, url, type);
    run.note((work.spent.run + bytes - 1) / bytes, url, type);
    absolute.note(work.spent.run, url, type);
  };
  auto report = [&](const char* what) {
    std::printf(
        "%s (%zu checks):\n  compile %.1f MB (%s)\n  run %llu per byte (%s)\n"
        "  run %.1f M in all (%s)\n  longest %s (%s)\n",
        what, checks, compile.largest / 1e6, compile.request.c_str(),
        static_cast<unsigned long long>(run.largest), run.request.c_str(), absolute.largest / 1e6,
        absolute.request.c_str(), format_seconds(micros.largest / 1e6).c_str(),
        micros.request.c_str());
    std::fflush(stdout);
    compile = run = absolute = micros = Need();
    checks = 0;
  };
  for (const CorpusRequest& r : five_list_corpus()) measure(r.url, r.source_url, r.type);
  report("five-list corpus");
  for (const CorpusRequest& r : aimed_corpus(texts, number_flag(args, "--per-list", 2000)))
    measure(r.url, r.source_url, r.type);
  report("aimed requests");

  std::vector<std::string> hosts;
  for (const std::string& text : texts) {
    for (const std::string& raw : split_lines(text)) {
      const std::string_view line = trim_white_space(raw);
      if (line.empty() || classify_line(line, RuleSelection::all) != LineKind::network_rule)
        continue;
      NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
      const NetworkFilter* rule = std::get_if<NetworkFilter>(&parsed);
      if (rule == nullptr ||
          !rule->has(network_mask::wildcard_regex | network_mask::complete_regex))
        continue;
      expression_rule_hosts(line, hosts);
    }
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  const size_t every = std::max<size_t>(1, number_flag(args, "--long", 1));
  static constexpr const char* kTypes[] = {"script", "image", "xmlhttprequest", "subdocument",
                                           "document"};
  for (size_t bytes : {size_t{4096}, size_t{32768}}) {
    for (size_t i = 0; i < hosts.size(); i += every) {
      const std::string url = long_url(hosts[i], bytes, i);
      const std::string source = "https://" + hosts[i] + "/";
      for (const char* type : kTypes) measure(url, source, type);
    }
    report(bytes == 4096 ? "4 KB urls of the expression rules' hosts"
                         : "32 KB urls of the expression rules' hosts");
  }
  std::printf("%zu hosts, every %zu-th\n", hosts.size(), every);
  return 0;
}

// ---- shapes ----

struct Timed {
  double seconds;
  CheckVerdict verdict;
};

Timed timed_check(const Engine& engine, const std::string& url, const std::string& source,
                  const char* type) {
  const Clock::time_point start = Clock::now();
  const CheckVerdict verdict = engine.check(url, source, type);
  return {seconds_since(start), verdict};
}

Engine general_with(const Shape& shape) {
  return Engine::from_lists({read_list_argument("ruleset_2.txt"), shape.text});
}

int shape_child(const std::vector<std::string>& args) {
  const Shape shape = make_shape(args.at(0), number_flag(args, "--rules", 0));
  const size_t corpus_size = number_flag(args, "--corpus", 200);
  std::printf("== %s: %s (%zu KB added to ruleset_2.txt)\n", shape.id, shape.title,
              shape.text.size() / 1024);
  const Clock::time_point start = Clock::now();
  const Engine engine = general_with(shape);
  std::printf("build %s, peak RSS %.0f MB\n", format_seconds(seconds_since(start)).c_str(),
              status_mb("VmHWM"));

  static constexpr size_t kLengths[] = {24, 256, 1024, 4096, 32768};
  const std::string source = "https://victim.com/";
  for (int round = 0; round < 2; ++round) {
    double longest_4k = 0;
    std::printf("%s url checks:", round == 0 ? "first" : "fresh");
    for (const size_t length : kLengths) {
      const std::string url = victim_url(length, round * 100 + length);
      const Timed t = timed_check(engine, url, source, shape.type);
      if (length <= 4096) longest_4k = std::max(longest_4k, t.seconds);
      std::printf(" %zuB %s%s;", length, format_seconds(t.seconds).c_str(),
                  t.verdict == CheckVerdict::allow ? "" : " (blocked)");
    }
    std::printf(" longest up to 4 KB %s\n", format_seconds(longest_4k).c_str());
  }

  const std::vector<CorpusRequest> corpus = five_list_corpus();
  std::vector<double> times;
  const size_t step = std::max<size_t>(1, corpus.size() / std::max<size_t>(1, corpus_size));
  for (size_t i = 0; i < corpus.size() && times.size() < corpus_size; i += step) {
    times.push_back(
        timed_check(engine, corpus[i].url, corpus[i].source_url, corpus[i].type.c_str()).seconds);
  }
  double total = 0;
  for (double t : times) total += t;
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("corpus checks %zu: average %s, median %s, p99 %s, longest %s\n", times.size(),
                format_seconds(total / times.size()).c_str(),
                format_seconds(times[times.size() / 2]).c_str(),
                format_seconds(times[std::min(times.size() - 1, times.size() * 99 / 100)]).c_str(),
                format_seconds(times.back()).c_str());
  }
  std::printf("peak RSS %.0f MB\n", status_mb("VmHWM"));
  return 0;
}

int shapes(const std::vector<std::string>& args) {
  std::vector<std::string> ids = positional(args);
  if (ids.empty()) ids = shape_ids();
  bool ok = true;
  for (const std::string& id : ids) {
    make_shape(id);  // an unknown id fails here, before any child
    std::vector<std::string> child = {"shape-child", id};
    for (const char* name : {"--corpus", "--rules"}) {
      const std::string value = flag(args, name, "");
      if (!value.empty()) child.insert(child.end(), {name, value});
    }
    ok = run_self(child) && ok;
  }
  return ok ? 0 : 1;
}

// ---- threads ----

// Call times in log buckets (1 us to about 1,000 s, 8 per doubling), plus
// count and longest: enough for a 99th percentile without keeping the calls.
class WaitHistogram {
 public:
  // A call of `seconds`; `in_window` when it finished before the stop.
  void add(double seconds, bool in_window) {
    ++count_;
    finished_ += in_window;
    longest_ = std::max(longest_, seconds);
    const double position = std::log2(std::max(seconds, 1e-6) / 1e-6) * 8;
    ++buckets_[std::min(buckets_.size() - 1, static_cast<size_t>(position))];
  }
  void merge(const WaitHistogram& other) {
    count_ += other.count_;
    finished_ += other.finished_;
    longest_ = std::max(longest_, other.longest_);
    for (size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  }
  // The upper edge of the bucket that holds the call at quantile q.
  double quantile(double q) const {
    const uint64_t rank = static_cast<uint64_t>(std::ceil(q * count_));
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
      seen += buckets_[i];
      if (seen >= rank && seen > 0) return std::min(longest_, 1e-6 * std::exp2((i + 1) / 8.0));
    }
    return longest_;
  }
  uint64_t count() const { return count_; }
  uint64_t finished() const { return finished_; }
  double longest() const { return longest_; }

 private:
  std::array<uint64_t, 8 * 30> buckets_{};
  uint64_t count_ = 0;
  uint64_t finished_ = 0;
  double longest_ = 0;
};

void print_waits(const char* kind, size_t threads, const WaitHistogram& h, double seconds) {
  std::printf(
      "%-9s threads %zu: %llu calls finished in %.1f s (%.0f/s), p50 %s, p99 %s, longest %s\n",
      kind, threads, static_cast<unsigned long long>(h.finished()), seconds, h.finished() / seconds,
      format_seconds(h.quantile(0.5)).c_str(), format_seconds(h.quantile(0.99)).c_str(),
      format_seconds(h.longest()).c_str());
}

int threads(const std::vector<std::string>& args) {
  const std::string shape_id = flag(args, "--shape", "dfa");
  const size_t rules = number_flag(args, "--rules", 0);
  const size_t ordinary = number_flag(args, "--threads", 7);
  const size_t hostile = number_flag(args, "--hostile", 1);
  const size_t bytes = number_flag(args, "--bytes", 4096);
  const double seconds = std::stod(flag(args, "--seconds", "20"));
  Shape shape = make_shape(shape_id, rules);
  if (rules == 0 && flag(args, "--rules", "") == "0") shape.text.clear();
  const Engine engine = general_with(shape);
  const std::vector<CorpusRequest> corpus = five_list_corpus();
  std::printf(
      "== %zu ordinary and %zu hostile threads on one engine: ruleset_2.txt + %s (%zu KB), "
      "hostile urls of %zu bytes, %.1f s\n",
      ordinary, hostile, shape.id, shape.text.size() / 1024, bytes, seconds);

  std::atomic<bool> stop{false};
  std::vector<WaitHistogram> ordinary_waits(ordinary), hostile_waits(hostile);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < ordinary; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t * corpus.size() / std::max<size_t>(1, ordinary); !stop; ++i) {
        const CorpusRequest& r = corpus[i % corpus.size()];
        const Timed timed = timed_check(engine, r.url, r.source_url, r.type.c_str());
        ordinary_waits[t].add(timed.seconds, !stop);
      }
    });
  }
  for (size_t t = 0; t < hostile; ++t) {
    workers.emplace_back([&, t] {
      for (uint64_t i = 0; !stop; ++i) {
        const std::string url = victim_url(bytes, 1'000'000 * (t + 1) + i);
        const Timed timed = timed_check(engine, url, "https://victim.com/", shape.type);
        hostile_waits[t].add(timed.seconds, !stop);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& w : workers) w.join();
  WaitHistogram all_ordinary, all_hostile;
  for (const WaitHistogram& h : ordinary_waits) all_ordinary.merge(h);
  for (const WaitHistogram& h : hostile_waits) all_hostile.merge(h);
  print_waits("ordinary", ordinary, all_ordinary, seconds);
  if (ordinary > 0) {
    uint64_t fewest = UINT64_MAX;
    for (const WaitHistogram& h : ordinary_waits) fewest = std::min(fewest, h.finished());
    std::printf("          fewest calls of one ordinary thread: %llu\n",
                static_cast<unsigned long long>(fewest));
  }
  if (hostile > 0) print_waits("hostile", hostile, all_hostile, seconds);
  return 0;
}

int write_shape(const std::vector<std::string>& args) {
  const std::vector<std::string> ids = positional(args);
  if (ids.size() != 2) throw std::invalid_argument("write-shape ID OUT");
  const Shape shape = make_shape(ids[0], number_flag(args, "--rules", 0));
  std::ofstream out(ids[1], std::ios::binary);
  out << shape.text;
  return out ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: expression_bench all-lists [--per-list N] |\n"
               "       shapes [SHAPE...] [--corpus N] [--rules N] |\n"
               "       threads [--shape ID] [--rules N] [--threads N] [--hostile N] [--seconds S] "
               "[--bytes B] |\n"
               "       need [--per-list N] [--long N] |\n"
               "       write-shape ID OUT [--rules N]\n"
               "shapes: keyless-script dfa dfa-tagged dfa-1000\n");
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "all-lists") return all_lists(args);
  if (command == "all-lists-build" && args.size() == 2) return build_child(args);
  if (command == "all-lists-load" && args.size() == 1) return load_child(args);
  if (command == "shapes") return shapes(args);
  if (command == "shape-child" && !args.empty()) return shape_child(args);
  if (command == "threads") return threads(args);
  if (command == "need") return need(args);
  if (command == "write-shape") return write_shape(args);
  return usage();
}

}  // namespace
}  // namespace veltrosia::bench

int main(int argc, char** argv) {
  try {
    return veltrosia::bench::run(argc, argv);
  } catch (const veltrosia::bench::ListNotRead& e) {
    std::fprintf(stderr, "expression_bench: %s\n", e.what());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "expression_bench: %s\n", e.what());
  } catch (const std::out_of_range& e) {
    std::fprintf(stderr, "expression_bench: missing argument (%s)\n", e.what());
  }
  return 1;
}
