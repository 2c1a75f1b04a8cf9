/*
 * Turns filter list texts into an engine through EngineSources and the engine_testing hooks, and
 * reduces a check to an integer so tests can compare verdicts directly; generated lists and
 * fixture files give them larger inputs for the same path.
 */
#include "test_support/engines.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "engine_testing.h"

namespace veltrosia::test_support {

EngineSources sources_of(std::vector<std::string> texts, bool debug) {
  EngineSources sources;
  sources.debug = debug;
  // Each text becomes its own list, added with empty options.
  for (std::string& text : texts) sources.add_list(std::move(text), {});
  return sources;
}

Engine build(std::vector<std::string> texts, bool debug) {
  return engine_testing::from_sources(sources_of(std::move(texts), debug));
}

int verdict(const Engine& engine, std::string_view url, std::string_view source,
            std::string_view type) {
  const std::optional<CheckOutcome> outcome = engine_testing::check(engine, url, source, type);
  // -1 marks a check that gave no outcome.
  if (!outcome) return -1;
  return static_cast<int>(check_verdict(*outcome));
}

// Each of the 300 rounds adds five network lines to the first list and seven cosmetic or scriptlet
// lines to the second; the third list's badfilter line names "||ads7.example^" from round 7.
std::vector<std::string> varied_lists() {
  std::string first = "! Title: varied\n";
  std::string second;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    first += "||ads" + n + ".example^\n";
    first += "/banner" + n + "/*$image,domain=site" + n + ".com|~www.site" + n + ".com\n";
    first += "@@||cdn" + n + ".example^$script\n";
    first += "||track" + n + ".example^$redirect=noop.js:" + n + "\n";
    first += "/pixel" + n + ".\n";
    second += "site" + n + ".com,~shop.site" + n + ".com##.ad-" + n + "\n";
    // The exception names the next round's class, so round 3 excepts ".ad-4"; the last round's
    // ".ad-300" has no hiding rule.
    second += "site" + n + ".*#@#.ad-" + std::to_string(i + 1) + "\n";
    second += "##.generic-" + n + " > div\n";
    second += "###id-" + n + "\n";
    second += "##[data-ad=\"" + n + "\"]\n";
    second += "site" + n + ".com##+js(log, " + n + ")\n";
    second += "site" + n + ".com##.x:remove()\n";
  }
  return {first, second, "||a.com^$badfilter\n||ads7.example^$badfilter"};
}

std::string read_fixture(const char* name) {
  // Looks in "fixtures" beside this source file's parent directory, as __FILE__ gives its path.
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  // A missing file records a failure, and the function then returns an empty string.
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace veltrosia::test_support
