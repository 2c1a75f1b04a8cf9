#include "network/blocker.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/long_hosts.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::FakeResources;
using test_support::make_request;
using test_support::name_of_length;
using test_support::repeated;

// Domain rules seen from source hosts around the length of a domain name:
// the host itself and its parent domains of at most 253 bytes (not counting
// a final '.') are matched; a longer parent is not. Each domain is tried as
// the one include domain (indexed under it), as one of two include domains
// (indexed under the pattern's token) and as the domain of an exception.
TEST(BlockerEvaluateTest, DomainRulesFromHostsAroundTheDomainNameLength) {
  const std::string name253 = name_of_length(253);
  const std::string name254 = name_of_length(254);
  struct Case {
    std::string source_host;
    std::string rule_domain;
    bool matches;
  };
  const Case kCases[] = {
      {name253, name253, true},
      {name253, "example.com", true},
      {name253 + ".", "example.com.", true},
      {"x." + name253, name253, true},
      {"x." + name253 + ".", name253 + ".", true},
      {name254, name254, true},  // the host itself, whatever its length
      {"x." + name254, name254, false},
      {"x." + name254, name254.substr(3), true},  // its parent of 251 bytes
      {"x." + name254 + ".", name254 + ".", false},
  };
  FakeResources resources;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "source host of " << c.source_host.size()
                                      << " bytes, rule domain of " << c.rule_domain.size());
    const Request request =
        make_request("https://x.org/ads.js", "https://" + c.source_host + "/", "script");
    const struct {
      std::vector<std::string> rules;
      bool blocked;
    } kRuleSets[] = {
        {{"/ads.js$domain=" + c.rule_domain}, c.matches},
        {{"/ads.js$domain=" + c.rule_domain + "|other.org"}, c.matches},
        {{"/ads.js", "@@/ads.js$domain=" + c.rule_domain}, !c.matches},
    };
    for (const auto& set : kRuleSets) {
      SCOPED_TRACE(set.rules.back().substr(0, 24));
      const Blocker blocker = Blocker::from_image(build_network_image(set.rules).image);
      const CheckOutcome outcome = blocker.evaluate(request, resources);
      EXPECT_EQ(outcome.filter.has_value() && !outcome.exception.has_value(), set.blocked);
    }
  }
}

// A url and source host of 100,000 labels (200 KB) get their answer at once:
// the check hashes at most 254 parts of the host besides the host itself
// (hashing all 100,000 parent domains took seconds; a million, an hour).
TEST(BlockerEvaluateTest, HostOfManyLabelsGetsItsAnswer) {
  const Blocker blocker = Blocker::from_image(
      build_network_image({"/ads.js$domain=example.com", "||example.com^$image"}).image);
  FakeResources resources;
  const std::string url = "https://" + repeated("a.", 100'000) + "example.com/ads.js";
  EXPECT_TRUE(blocker.evaluate(make_request(url, url, "script"), resources).filter.has_value());
  EXPECT_TRUE(
      blocker.evaluate(make_request(url, "https://x.org/", "image"), resources).filter.has_value());
  EXPECT_FALSE(blocker.evaluate(make_request(url, "https://x.org/", "script"), resources)
                   .filter.has_value());
}

TEST(BlockerLockTest, InternalErrorUnderTheLockPoisonsIt) {
  auto built = build_network_image({"/ads/"});
  Blocker blocker = Blocker::from_image(built.image);
  EXPECT_THROW(
      {
        auto guard = blocker.lock_regex_manager();
        internal_error("failure under the lock");
      },
      InternalError);
  EXPECT_TRUE(blocker.is_poisoned());
  FakeResources resources;
  EXPECT_THROW(blocker.evaluate(make_request("https://x.com/ads/", "", "script"), resources),
               InternalError);
}

MonotonicTime fake_now_value{};
MonotonicTime fake_now() { return fake_now_value; }

TEST(BlockerLockTest, CompiledRulesAreDroppedAfterThreeIdleMinutes) {
  using std::chrono::seconds;
  fake_now_value = seconds(0);
  auto built = build_network_image({"ads*banner"});
  Blocker blocker = Blocker::from_image(built.image, fake_now);
  FakeResources resources;
  Request request = make_request("https://x.com/ads/banner", "", "script");
  auto compiled_count = [&] {
    auto guard = blocker.lock_regex_manager();
    size_t n = 0;
    for (uint64_t key = 0; key < built.image->data().size(); ++key) n += guard->is_compiled(key);
    return n;
  };
  EXPECT_TRUE(blocker.evaluate(request, resources).filter.has_value());
  EXPECT_EQ(compiled_count(), 1u);
  fake_now_value = seconds(179);
  EXPECT_EQ(compiled_count(), 1u);
  fake_now_value = seconds(400);
  EXPECT_EQ(compiled_count(), 0u);
  EXPECT_TRUE(blocker.evaluate(request, resources).filter.has_value());
  EXPECT_EQ(compiled_count(), 1u);
}

}  // namespace
}  // namespace veltrosia
