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

constexpr uint8_t kTextPlain = 8;
constexpr uint8_t kFnJavascript = 10;

FakeResources sample_resources() {
  FakeResources resources;
  resources.add("a.js", kTextPlain, "a");
  resources.add("b.js", kTextPlain, "b");
  resources.add("c.js", kTextPlain, "c");
  resources.add("locked.js", kTextPlain, "l", /*permission=*/1);
  resources.add("fn.js", kFnJavascript, "f");
  return resources;
}

CheckOutcome check_url(const std::vector<std::string>& rules, const char* url,
                       const char* type = "script") {
  auto built = build_network_image(rules);
  Blocker blocker = Blocker::from_image(built.image);
  FakeResources resources = sample_resources();
  return blocker.evaluate(make_request(url, "https://page.com/", type), resources);
}

TEST(BlockerEvaluateTest, ImportantAndExceptions) {
  struct Case {
    std::vector<std::string> rules;
    bool filter, exception, important;
  };
  const Case kCases[] = {
      {{"/ads/"}, true, false, false},
      {{"/ads/", "@@/ads/"}, true, true, false},
      {{"/ads/$important", "@@/ads/"}, true, false, true},
      {{"@@/ads/"}, false, false, false},
      {{"/ads/$tag=t"}, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rules.front() + (c.rules.size() > 1 ? " + " + c.rules[1] : ""));
    CheckOutcome outcome = check_url(c.rules, "https://x.com/ads/y?a=1");
    EXPECT_EQ(outcome.filter.has_value(), c.filter);
    EXPECT_EQ(outcome.exception.has_value(), c.exception);
    EXPECT_EQ(outcome.important, c.important);
    if (outcome.filter) {
      EXPECT_FALSE(outcome.filter->has_position);
    }
  }
}

TEST(BlockerEvaluateTest, ImportantRuleStillResolvesTheRedirect) {
  CheckOutcome outcome =
      check_url({"/ads/$important", "@@/ads/", "/ads/$redirect-rule=a.js", "$removeparam=a"},
                "https://x.com/ads/y?a=1", "xmlhttprequest");
  EXPECT_TRUE(outcome.filter.has_value());
  EXPECT_TRUE(outcome.important);
  EXPECT_FALSE(outcome.exception.has_value());
  EXPECT_FALSE(outcome.rewritten_url.has_value());
  EXPECT_EQ(outcome.redirect, "data:text/plain;base64,YQ==");
}

TEST(BlockerEvaluateTest, NoSearchReadsTheCspList) {
  const std::vector<std::string> rules = {"||x.com^$csp=script-src 'none'", "@@||x.com^$csp",
                                          "/ads/"};
  auto built = build_network_image(rules);
  NetworkFilterListView csp(network_list_at(built.image->root(), 0));
  EXPECT_EQ(csp.table().filter_map_values()->size() + csp.table().opt_domains_map_values()->size(),
            2u);
  // The csp rules neither block nor except anything, and a csp exception is
  // no exception to a blocking rule.
  EXPECT_FALSE(check_url(rules, "https://x.com/page", "document").filter.has_value());
  CheckOutcome outcome = check_url(rules, "https://x.com/ads/", "script");
  EXPECT_TRUE(outcome.filter.has_value());
  EXPECT_FALSE(outcome.exception.has_value());
}

TEST(BlockerEvaluateTest, UnsupportedSchemeGivesTheEmptyOutcome) {
  CheckOutcome outcome = check_url({"ads"}, "ftp://x.com/ads");
  EXPECT_FALSE(outcome.filter || outcome.exception || outcome.redirect || outcome.rewritten_url);
}

TEST(BlockerEvaluateTest, RedirectSelection) {
  struct Case {
    std::vector<std::string> rules;
    std::optional<std::string> redirect;
  };
  const Case kCases[] = {
      {{"/ads/$redirect=a.js"}, "data:text/plain;base64,YQ=="},
      // Equal priorities: the earlier in search order wins (domain-indexed first).
      {{"/ads/$redirect=a.js", "/ads/$redirect=b.js,domain=page.com"},
       "data:text/plain;base64,Yg=="},
      {{"/ads/$redirect=a.js:-1", "/ads/$redirect=b.js"}, "data:text/plain;base64,Yg=="},
      {{"/ads/$redirect=a.js:5", "/ads/$redirect=b.js:2"}, "data:text/plain;base64,YQ=="},
      // An exception cancels only the same value, suffix included.
      {{"/ads/$redirect=a.js", "@@/ads/$redirect=a.js"}, std::nullopt},
      {{"/ads/$redirect=a.js:5", "@@/ads/$redirect=a.js"}, "data:text/plain;base64,YQ=="},
      // The winner is unusable: no fallback to a lower priority.
      {{"/ads/$redirect=locked.js:9", "/ads/$redirect=a.js"}, std::nullopt},
      {{"/ads/$redirect=fn.js:9", "/ads/$redirect=a.js"}, std::nullopt},
      {{"/ads/$redirect=missing.js:9", "/ads/$redirect=a.js"}, std::nullopt},
      // redirect-rule redirects without blocking on its own.
      {{"/ads/$redirect-rule=c.js"}, "data:text/plain;base64,Yw=="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rules.front() + (c.rules.size() > 1 ? " + " + c.rules[1] : ""));
    EXPECT_EQ(check_url(c.rules, "https://x.com/ads/y").redirect, c.redirect);
  }
}

TEST(BlockerEvaluateTest, RemoveparamRewrite) {
  struct Case {
    std::vector<std::string> rules;
    const char* url;
    std::optional<std::string> rewritten;
  };
  const Case kCases[] = {
      {{"$removeparam=a"}, "https://x.com/p?a=1&b=2#f", "https://x.com/p?b=2#f"},
      {{"$removeparam=a", "$removeparam=b"}, "https://x.com/p?a=1&b=2#f", "https://x.com/p#f"},
      {{"$removeparam=c"}, "https://x.com/p?a=1&b=2#f", std::nullopt},
      {{"$removeparam=a"}, "https://x.com/p?a=&b", std::nullopt},
      {{"$removeparam=b"}, "https://x.com/p?a=&b", std::nullopt},
      {{"$removeparam=a"}, "https://x.com/p?a=1&&b=2", "https://x.com/p?&b=2"},
      {{"$removeparam=a"}, "https://x.com/p?a=1&", "https://x.com/p"},
      {{"$removeparam=a"}, "https://x.com/p#x?a=1", "https://x.com/p#x"},
      {{"$removeparam=a"}, "https://x.com/p?A=1", std::nullopt},
      {{"$removeparam=a"}, "https://x.com/p", std::nullopt},
      // An important blocking rule skips the rewrite.
      {{"$removeparam=a", "||x.com^$important"}, "https://x.com/p?a=1", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    // removeparam rules apply to documents, subdocuments and xhr by default.
    EXPECT_EQ(check_url(c.rules, c.url, "xmlhttprequest").rewritten_url, c.rewritten);
  }
}

TEST(BlockerEvaluateTest, RuleUnderTwoDomainsIsNominatedTwice) {
  auto built =
      build_network_image({"/ads/$redirect=a.js,domain=page.com|www.page.com|~x.page.com"});
  Blocker blocker = Blocker::from_image(built.image);
  auto guard = blocker.lock_regex_manager();
  Request request = make_request("https://x.com/ads/", "https://www.page.com/", "script");
  EXPECT_EQ(
      blocker.network_list(NetworkListId::redirects).all_matches(request, guard->check()).size(),
      2u);
}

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

// The key lookups of a list are made on its first search: threads that
// search a fresh Blocker's lists at once all get the answers of a Blocker
// whose lookups were made before.
TEST(BlockerLookupTest, FirstSearchesFromSeveralThreadsAtOnce) {
  auto built = build_network_image(
      {"||ads.example^", "@@||ads.example/ok^", "/banner/*$image", "||track.example^$important"});
  const Request requests[] = {
      make_request("https://ads.example/x.js", "https://page.com/", "script"),
      make_request("https://ads.example/ok/x.js", "https://page.com/", "script"),
      make_request("https://cdn.example/banner/1.png", "https://page.com/", "image"),
      make_request("https://track.example/p", "https://page.com/", "ping"),
      make_request("https://other.example/", "https://page.com/", "script"),
  };
  FakeResources resources;
  const Blocker reference = Blocker::from_image(built.image);
  std::vector<bool> expected;
  for (const Request& request : requests) {
    const CheckOutcome outcome = reference.evaluate(request, resources);
    expected.push_back(outcome.filter.has_value() && !outcome.exception.has_value());
  }
  const Blocker blocker = Blocker::from_image(built.image);
  std::vector<std::vector<bool>> answers(8);
  std::vector<std::thread> threads;
  for (std::vector<bool>& answer : answers) {
    threads.emplace_back([&] {
      for (size_t id = 0; id < kNetworkListCount; ++id) {
        (void)blocker.network_list(static_cast<NetworkListId>(id)).is_empty();
      }
      for (const Request& request : requests) {
        const CheckOutcome outcome = blocker.evaluate(request, resources);
        answer.push_back(outcome.filter.has_value() && !outcome.exception.has_value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(expected, (std::vector<bool>{true, false, true, true, false}));
  for (const std::vector<bool>& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace veltrosia
