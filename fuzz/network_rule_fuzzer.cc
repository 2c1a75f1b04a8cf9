// One network rule line through the rule parser.
//
// Checks: parsing is deterministic and independent of `debug` (but for the
// kept line); the id is the hash of the line; domain lists are sorted,
// unique and never empty; the badfilter key survives copying and moving; and
// a line without options that parses has the same badfilter key as the same
// line with "$badfilter" appended, so that rule cancels it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/hashes.h"
#include "filters/network.h"
#include "fuzz_support.h"

namespace veltrosia::fuzz {
namespace {

void expect_domain_list(const std::optional<std::vector<Hash>>& list) {
  if (!list) return;
  expect(!list->empty(), "a present domain list is not empty");
  for (size_t i = 1; i < list->size(); ++i) {
    expect((*list)[i - 1] < (*list)[i], "a domain list is sorted without duplicates");
  }
}

std::optional<std::string_view> view_of(const std::optional<RuleText>& text) {
  if (!text) return std::nullopt;
  return text->view();
}

void expect_same_rule(const NetworkFilter& a, const NetworkFilter& b) {
  expect(a.mask == b.mask && a.option_flags == b.option_flags && a.id == b.id, "same mask and id");
  expect(a.pattern.kind() == b.pattern.kind(), "same pattern kind");
  if (a.pattern.kind() == FilterPattern::Kind::single) {
    expect(a.pattern.single_text() == b.pattern.single_text(), "same pattern");
  }
  expect(view_of(a.hostname) == view_of(b.hostname), "same hostname");
  expect(view_of(a.modifier_option) == view_of(b.modifier_option), "same modifier option");
  expect(view_of(a.tag) == view_of(b.tag), "same tag");
  expect(a.opt_domains == b.opt_domains && a.opt_not_domains == b.opt_not_domains &&
             a.opt_to_domains == b.opt_to_domains && a.opt_not_to_domains == b.opt_not_to_domains,
         "same domain lists");
  expect(NetworkFilter::badfilter_key(a) == NetworkFilter::badfilter_key(b), "same badfilter key");
}

void check_rule(std::string_view line, const NetworkFilter& rule, bool debug) {
  expect(rule.id == hash_text(line), "the id is the hash of the line");
  expect(debug == rule.raw_line.has_value(), "the line is kept exactly with debug");
  if (debug) expect(rule.raw_line->view() == line, "the kept line is the line");
  for (const auto* list :
       {&rule.opt_domains, &rule.opt_not_domains, &rule.opt_to_domains, &rule.opt_not_to_domains}) {
    expect_domain_list(*list);
  }
  if (rule.hostname) expect(is_valid_utf8(rule.hostname->view()), "the hostname is UTF-8");

  const NetworkFilter copy = rule;  // owned texts re-read from the copy
  expect_same_rule(rule, copy);
  NetworkFilter moved = NetworkFilter(copy);
  const NetworkFilter target = std::move(moved);
  expect_same_rule(rule, target);
}

int test_network_rule(std::string_view line) {
  NetworkFilterResult plain = NetworkFilter::from_rule_text(line, false);
  NetworkFilterResult debug = NetworkFilter::from_rule_text(line, true);
  NetworkFilterResult again = NetworkFilter::from_rule_text(line, false);
  expect(plain.index() == debug.index() && plain.index() == again.index(),
         "parsing is deterministic and independent of debug");
  if (const auto* error = std::get_if<NetworkFilterParseError>(&plain)) {
    expect(*error == std::get<NetworkFilterParseError>(debug) &&
               *error == std::get<NetworkFilterParseError>(again),
           "the same parse error");
    return 0;
  }
  const NetworkFilter& rule = std::get<NetworkFilter>(plain);
  check_rule(line, rule, false);
  check_rule(line, std::get<NetworkFilter>(debug), true);
  expect_same_rule(rule, std::get<NetworkFilter>(again));
  expect_same_rule(rule, std::get<NetworkFilter>(debug));

  // A line without options and its "$badfilter" form meet under one key.
  if (line.find('$') == std::string_view::npos &&
      (rule.option_flags & network_option_flag::badfilter) == 0) {
    const std::string cancelling = std::string(line) + "$badfilter";
    NetworkFilterResult cancel = NetworkFilter::from_rule_text(std::string_view(cancelling), false);
    if (const auto* badfilter = std::get_if<NetworkFilter>(&cancel)) {
      expect(NetworkFilter::badfilter_key(*badfilter) == NetworkFilter::badfilter_key(rule),
             "a $badfilter rule has the key of the rule it cancels");
    }
  }
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_rule_line(data, size, veltrosia::fuzz::test_network_rule);
}
