// regex_sizes: the RE2 program sizes of every expression that the given
// lists' network rules compile to (wildcard patterns translated, regular
// expressions as written), to choose the admission bounds from data.
//
//   regex_sizes LIST...   (names under bench/data, or paths)
//
// Prints the count, the percentiles and the largest sizes of the forward and
// reverse programs, their totals, what their RE2 budgets need beyond the
// smallest (see regex/regex_admission.h), and the expressions RE2
// refuses.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "engine_build.h"
#include "filters/network.h"
#include "regex/regex_admission.h"
#include "regex/regex_translation.h"
#include "support/bench_data.h"

namespace {

using namespace veltrosia;

// One compiled expression: the RE2 sizes of its forward and reverse programs, and its rule line
// with trailing CR and spaces already stripped.
struct Sized {
  int forward = 0;
  int reverse = 0;
  std::string line;
};

// Takes the sizes by value, so the caller's order stays as it was. Prints nothing for an empty
// list. Each percentile is the element at index q × (n − 1), truncated; for n = 5, p50 is index 2,
// the third smallest.
void print_percentiles(const char* name, std::vector<int> sizes) {
  std::sort(sizes.begin(), sizes.end());
  if (sizes.empty()) return;
  long long total = 0;
  for (int s : sizes) total += s;
  const auto at = [&](double q) { return sizes[static_cast<size_t>(q * (sizes.size() - 1))]; };
  std::printf("%s: n=%zu total=%lld p50=%d p90=%d p99=%d p99.9=%d max=%d\n", name, sizes.size(),
              total, at(0.5), at(0.9), at(0.99), at(0.999), sizes.back());
}

}  // namespace

// The try block covers all of main: a list that cannot be read prints its message and exits with
// 1. Otherwise main ends without a return, which gives 0.
int main(int argc, char** argv) try {
  std::vector<Sized> all;
  int refused = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string text = veltrosia::bench::read_list_argument(argv[a]);
    size_t start = 0;
    // Splits at '\n'; a last line with no newline is still read.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (classify_line(line, RuleSelection::all) != LineKind::network_rule) continue;
      NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
      const NetworkFilter* rule = std::get_if<NetworkFilter>(&parsed);
      // Rules that fail to parse, or whose pattern is not a regular expression in either form, are
      // skipped and not counted as refused.
      if (rule == nullptr ||
          !rule->has(network_mask::wildcard_regex | network_mask::complete_regex))
        continue;
      if (rule->pattern.kind() != FilterPattern::Kind::single) continue;
      const RuleExpression e = translate_pattern(
          rule->pattern.single_text(), rule->has(network_mask::right_anchor),
          rule->has(network_mask::left_anchor), rule->has(network_mask::complete_regex));
      // Translation refusals are only counted; only RE2 refusals print their line.
      if (!e.refusal.empty()) {
        ++refused;
        continue;
      }
      const RE2 re(e.expression, rule_options());
      if (!re.ok()) {
        ++refused;
        std::printf("refused by RE2: %.*s (%s)\n", static_cast<int>(line.size()), line.data(),
                    re.error().c_str());
        continue;
      }
      all.push_back({re.ProgramSize(), re.ReverseProgramSize(), std::string(line)});
    }
  }
  std::vector<int> forward, reverse;
  for (const Sized& s : all) {
    forward.push_back(s.forward);
    reverse.push_back(s.reverse);
  }
  // Adds, for each forward program, how far its budget goes past the smallest budget. A long long
  // keeps the sum from overflowing across many lists.
  long long large = 0;
  for (const int size : forward) {
    large += automaton_budget(size, kRegexMemoryBudgets) - kRegexMemoryBudgets.front();
  }
  std::printf("budgets beyond the smallest: %.1f MiB\n", large / 1048576.0);
  int over = 0;
  for (const int size : forward) over += size > kMaxRegexProgramSize ? 1 : 0;
  std::printf("past the bound of one expression (%d): %d\n", kMaxRegexProgramSize, over);
  print_percentiles("forward", forward);
  print_percentiles("reverse", reverse);
  std::printf("refused: %d\n", refused);
  // Sorts by forward size, largest first, then prints at most 15 rules, each cut to 160
  // characters.
  std::sort(all.begin(), all.end(),
            [](const Sized& x, const Sized& y) { return x.forward > y.forward; });
  for (size_t i = 0; i < all.size() && i < 15; ++i) {
    std::printf("%6d %6d %.160s\n", all[i].forward, all[i].reverse, all[i].line.c_str());
  }
} catch (const veltrosia::bench::ListNotRead& e) {
  std::fprintf(stderr, "regex_sizes: %s\n", e.what());
  return 1;
}
