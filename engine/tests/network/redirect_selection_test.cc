#include "network/redirect_selection.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(RedirectValueTest, NameAndPriority) {
  struct Case {
    const char* value;
    const char* name;
    int32_t priority;
  };
  const Case kCases[] = {
      {"a:b:3", "a:b", 3},
      {"x.js:+7", "x.js", 7},
      {"x.js:-7", "x.js", -7},
      {"x.js:", "x.js:", 0},
      {"x.js:2147483648", "x.js:2147483648", 0},
      {"x.js:-2147483648", "x.js", INT32_MIN},
      {"x.js:0x1", "x.js:0x1", 0},
      {"x.js", "x.js", 0},
      {"x.js:+", "x.js:+", 0},
      {"x.js:007", "x.js", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    RedirectTarget target = parse_redirect_value(c.value);
    EXPECT_EQ(target.name, c.name);
    EXPECT_EQ(target.priority, c.priority);
  }
}

// A redirects-list match in search order: "@@" marks an exception, "-" a
// match without a value.
ListMatch match_of(const std::string& text) {
  ListMatch match;
  match.mask = network_mask::default_mask & ~network_mask::exception;
  std::string value = text;
  if (value.rfind("@@", 0) == 0) {
    match.mask |= network_mask::exception;
    value = value.substr(2);
  }
  if (value != "-") match.modifier_option = value;
  return match;
}

std::vector<ListMatch> matches_of(const std::vector<std::string>& texts) {
  std::vector<ListMatch> matches;
  for (const std::string& text : texts) matches.push_back(match_of(text));
  return matches;
}

// The name and priority chosen.
using Choice = std::optional<std::pair<std::string, int32_t>>;

// The choice as the steps give it: the excepted values, then each
// non-excepted value in order, kept when its priority is greater.
Choice reference_choice(const std::vector<ListMatch>& matches) {
  std::vector<std::string> excepted;
  for (const ListMatch& match : matches) {
    if ((match.mask & network_mask::exception) && match.modifier_option)
      excepted.push_back(*match.modifier_option);
  }
  std::optional<RedirectTarget> best;
  for (const ListMatch& match : matches) {
    if ((match.mask & network_mask::exception) || !match.modifier_option) continue;
    bool is_excepted = false;
    for (const std::string& value : excepted) is_excepted |= value == *match.modifier_option;
    if (is_excepted) continue;
    const RedirectTarget target = parse_redirect_value(*match.modifier_option);
    if (!best || target.priority > best->priority) best = target;
  }
  if (!best) return std::nullopt;
  return std::pair(std::string(best->name), best->priority);
}

Choice choice_of(const std::vector<ListMatch>& matches) {
  const std::optional<RedirectTarget> target = select_redirect_target(matches);
  if (!target) return std::nullopt;
  return std::pair(std::string(target->name), target->priority);
}

std::optional<std::string> name_of(const Choice& choice) {
  if (!choice) return std::nullopt;
  return choice->first;
}

TEST(RedirectSelectionTest, ChoosesTheFirstOfHighestPriorityAmongTheNotExcepted) {
  struct Case {
    std::vector<std::string> matches;
    std::optional<std::string> name;
  };
  const Case kCases[] = {
      {{}, std::nullopt},
      {{"a.js"}, "a.js"},
      {{"a.js", "b.js"}, "a.js"},
      {{"a.js:-1", "b.js"}, "b.js"},
      {{"a.js:2", "b.js:5", "c.js:5"}, "b.js"},
      // An exception cancels its value wherever it stands in search order.
      {{"a.js", "@@a.js"}, std::nullopt},
      {{"@@a.js", "a.js", "b.js:-3"}, "b.js"},
      {{"a.js:9", "b.js", "@@a.js:9"}, "b.js"},
      // Only the same value, priority suffix included.
      {{"a.js:5", "@@a.js"}, "a.js"},
      {{"a.js", "@@a.js:0"}, "a.js"},
      // A rule met twice, an exception met twice, a match without a value.
      {{"a.js:1", "b.js:1", "a.js:1"}, "a.js"},
      {{"@@b.js", "b.js:1", "@@b.js", "-", "a.js"}, "b.js"},
      {{"-", "@@-", "c.js"}, "c.js"},
      {{"@@a.js", "@@b.js"}, std::nullopt},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const std::string& text : c.matches) trace += text + " ";
    SCOPED_TRACE(trace);
    const std::vector<ListMatch> matches = matches_of(c.matches);
    EXPECT_EQ(name_of(choice_of(matches)), c.name);
    EXPECT_EQ(name_of(reference_choice(matches)), c.name);
  }
}

// Generated match lists from a small vocabulary, so that values repeat,
// exceptions hit and miss, and priorities tie; long lists hold more excepted
// values than a check usually meets. The choice agrees with the steps taken
// one by one.
TEST(RedirectSelectionTest, AgreesWithTheStepsOnGeneratedMatches) {
  std::vector<std::string> values = {"c.js:", "d:e:1", "-"};
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
    for (const char* suffix : {"", ":1", ":-1", ":2"}) values.push_back(std::string(name) + suffix);
  }
  std::mt19937 random(20261216);
  auto next = [&](uint64_t n) { return random() % n; };
  size_t with_redirect = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> texts;
    const uint64_t count = next(4) == 0 ? next(80) : next(12);
    for (uint64_t i = 0; i < count; ++i) {
      texts.push_back((next(3) == 0 ? "@@" : "") + values[next(values.size())]);
    }
    const std::vector<ListMatch> matches = matches_of(texts);
    const Choice expected = reference_choice(matches);
    with_redirect += expected.has_value();
    EXPECT_EQ(choice_of(matches), expected) << round;
  }
  EXPECT_GT(with_redirect, 1000u);
  EXPECT_LT(with_redirect, 2900u);
}

}  // namespace
}  // namespace veltrosia
