// A page url through the page query of the small engine, and the words of
// the next three lines as classes, ids and excepted selectors through the
// class and id query.
//
// Checks: the page result JSON is an object with exactly its four members
// in order; two queries give the same result (the script's calls in any
// order); the class and id result is a
// JSON array of strings that holds no excepted selector and matches the
// selectors returned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "cosmetic/cosmetic_filter_cache.h"
#include "engine_testing.h"
#include "fuzz_support.h"

namespace veltrosia::fuzz {
namespace {

std::vector<std::string_view> sorted_lines(std::string_view text) {
  std::vector<std::string_view> lines = veltrosia::fuzz::split_lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string_view> sorted_hide(const veltrosia::CosmeticPageResult& result) {
  std::vector<std::string_view> hide = result.hide_selectors();
  std::sort(hide.begin(), hide.end());
  return hide;
}

int test_page(std::string_view input) {
  const std::vector<std::string_view> fields = split_fields(input, '\n', 4);
  const Engine& engine = small_engine();

  const CosmeticPageResult result = engine_testing::query_page(engine, fields[0]);
  const CosmeticPageResult repeated = engine_testing::query_page(engine, fields[0]);
  expect(sorted_hide(result) == sorted_hide(repeated), "page queries give the same hide set");
  expect(result.exceptions == repeated.exceptions, "page queries give the same exceptions");
  expect(result.procedural_actions == repeated.procedural_actions,
         "page queries give the same procedural rules");
  // The calls come in the scriptlet map's order, which is not fixed.
  expect(sorted_lines(result.script) == sorted_lines(repeated.script),
         "page queries give the same script lines");
  expect(result.generichide == repeated.generichide, "page queries give the same generichide");
  expect(is_valid_utf8(result.script), "the script is UTF-8");
  expect_page_json(to_json(result));

  const std::vector<std::string_view> classes = words_of(fields[1]);
  const std::vector<std::string_view> ids = words_of(fields[2]);
  absl::flat_hash_set<std::string> exceptions;
  for (std::string_view word : words_of(fields[3])) exceptions.insert(std::string(word));
  const std::vector<std::string> selectors =
      engine_testing::hidden_selectors(engine, classes, ids, exceptions);
  for (const std::string& selector : selectors) {
    expect(!exceptions.contains(selector), "an excepted selector is left out");
  }
  expect(read_string_array(json_string_array(selectors)) == selectors,
         "the selector JSON reads back as the selectors");
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_engine_text(data, size, veltrosia::fuzz::test_page);
}
