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
//   load-hostnames     loading the image of N lines "||hI.example^" and its
//                      first check (rules; past 1,000,000 rules, more than
//                      1,000,000 tables)
//   first-regex-set    the first check after building N lines "/adsI[0-9]+x/",
//                      which share one fused set (rules)
//   first-regex-size   the first check after building one expression rule, an
//                      alternation of about N bytes
//   check-regex-cache  300 checks of distinct 4 KB urls of https://victim.com/
//                      against N expression rules "$domain=victim.com" whose
//                      automata grow with each new url (rules)
//   session-fused-wide  the first check of a short url, then 250 more, after
//                      building N key-less lines "/(?:[^!]{1000}!)|qIq/"
//                      (fused into one rule)
//   session-keyless-wide  the same with N lines "/[\x80-\xff\w]{1000}!|qIq/"
//   first-wide-url     the first check of a url of victim.com of N bytes
//                      against 50 such rules with "$domain=victim.com"
//   first-wide-rules   the first check of a 32 KB url against N such rules
//   first-near-bound   the same with "/(?:[^!]{790}!)|qIq/$domain=victim.com",
//                      whose programs fit the per-expression bound
//   first-branches     the first check of a 32 KB url against one rule of N
//                      branches "[^\xNN]{1000}\xNN" for victim.com
//   check-large-rules  a check of a 23-byte url against N key-less rules of
//                      24 such branches each (RE2 budgets of 10 MiB each)
//   shared-wait        short checks of an engine of N near-bound and N wide
//                      rules for victim.com while another thread makes 20
//                      first checks of 32 KB urls on it: the longest short
//                      check, lock wait included, is the output
//   page-bomb-rules    a page query of example.com with N scriptlet rules whose
//                      arguments hold 100 placeholders of the next argument
//                      (each rule fills a 500-byte template to 15 MB)
//   page-bomb-repeats  the same with one rule whose two nested arguments hold
//                      N placeholders each (bytes of the answer: 1,500 N^2)
//   page-bomb-arguments  one rule of N arguments, each but the last holding 4
//                      placeholders of the next (answer: 1,500 4^(N-1) bytes;
//                      past 16 MB the page query fails and answers "{}")
//   check-redirect-exceptions  a script check against N lines
//                      "*$script,redirect=rI" and N lines
//                      "@@*$script,redirect=rI" (rules of each kind)
//   check-removeparam  an xmlhttprequest check of "https://victim.com/?p0=1&..."
//                      with N parameters against N lines
//                      "||victim.com^$removeparam=pI" (rules and parameters)
//   page-shared-dependency  a page query of example.com with 100 scriptlet
//                      calls whose templates all depend on one fn/javascript
//                      resource of N bytes (bytes)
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
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "growth_cases.h"
#include "growth_measure.h"
#include "growth_runner.h"
#include "support/bench_data.h"

namespace veltrosia::growth {
namespace {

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
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return id == c.id; }))
      return usage();
  }
  for (const auto& [id, sizes] : options->sizes) {
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return id == c.id; }))
      return usage();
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
}  // namespace veltrosia::growth

int main(int argc, char** argv) { return veltrosia::growth::run(argc, argv); }
