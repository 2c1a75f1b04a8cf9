// One cosmetic rule line through the cosmetic rule parser.
//
// Checks: parsing is deterministic and independent of `debug` (but for the
// kept line); a rule has exactly one css_selector step; present hash lists
// are sorted and never empty; a scriptlet rule has no action and its call
// text splits into arguments (page queries rely on it); a plain rule's
// selector is what `as_css_selector` gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "filters/cosmetic.h"
#include "fuzz_support.h"
#include "resources/resource_storage.h"

namespace veltrosia::fuzz {
namespace {

void expect_hash_list(const std::optional<std::vector<Hash>>& list) {
  if (!list) return;
  expect(!list->empty(), "a present hash list is not empty");
  for (size_t i = 1; i < list->size(); ++i) {
    expect((*list)[i - 1] <= (*list)[i], "a hash list is sorted");
  }
}

void expect_same_rule(const CosmeticFilter& a, const CosmeticFilter& b) {
  expect(a.action == b.action && a.selector == b.selector && a.flags == b.flags &&
             a.permission == b.permission,
         "same action, selector, flags and permission");
  expect(a.entity_hashes == b.entity_hashes && a.hostname_hashes == b.hostname_hashes &&
             a.negated_entity_hashes == b.negated_entity_hashes &&
             a.negated_hostname_hashes == b.negated_hostname_hashes,
         "same hostnames");
}

void check_rule(std::string_view line, const CosmeticFilter& rule, bool debug) {
  expect(debug == rule.raw_line.has_value(), "the line is kept exactly with debug");
  if (debug) expect(*rule.raw_line == line, "the kept line is the line");
  expect(rule.selector.size() == 1 && rule.selector[0].kind == SelectorOperatorKind::css_selector,
         "one css selector step");
  for (const auto* list : {&rule.entity_hashes, &rule.hostname_hashes, &rule.negated_entity_hashes,
                           &rule.negated_hostname_hashes}) {
    expect_hash_list(*list);
  }
  const std::optional<std::string_view> css = rule.as_css_selector();
  expect(css && *css == rule.selector[0].text, "as_css_selector gives the one selector");
  if (rule.is_script_inject()) {
    expect(!rule.action, "a scriptlet rule has no action");
    expect(split_scriptlet_arguments(*css).has_value(), "a scriptlet call splits");
  }
}

int test_cosmetic_rule(std::string_view line) {
  const PermissionBits permission{static_cast<uint8_t>(line.size() * 37)};

  CosmeticFilter::ParseResult plain = CosmeticFilter::from_rule_text(line, false, permission);
  CosmeticFilter::ParseResult debug = CosmeticFilter::from_rule_text(line, true, permission);
  CosmeticFilter::ParseResult again = CosmeticFilter::from_rule_text(line, false, permission);
  expect(plain.index() == debug.index() && plain.index() == again.index(),
         "parsing is deterministic and independent of debug");
  if (const auto* error = std::get_if<CosmeticFilterParseError>(&plain)) {
    expect(*error == std::get<CosmeticFilterParseError>(debug) &&
               *error == std::get<CosmeticFilterParseError>(again),
           "the same parse error");
    return 0;
  }
  const CosmeticFilter& rule = std::get<CosmeticFilter>(plain);
  expect(rule.permission == permission, "the rule keeps its list's permission");
  check_rule(line, rule, false);
  check_rule(line, std::get<CosmeticFilter>(debug), true);
  expect_same_rule(rule, std::get<CosmeticFilter>(debug));
  expect_same_rule(rule, std::get<CosmeticFilter>(again));
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_rule_line(data, size, veltrosia::fuzz::test_cosmetic_rule);
}
