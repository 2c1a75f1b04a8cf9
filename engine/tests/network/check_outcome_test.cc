#include "network/check_outcome.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/blocker.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::FakeResources;
using test_support::make_request;

// Type codes handed to FakeResources::add; the redirect cases expect a resource of kFnJavascript
// never to serve as a redirect.
constexpr uint8_t kTextPlain = 8;
constexpr uint8_t kFnJavascript = 10;

// locked.js takes permission 1. The RedirectSelection cases expect it, like fn.js and an unknown
// name, to give no redirect.
FakeResources sample_resources() {
  FakeResources resources;
  resources.add("a.js", kTextPlain, "a");
  resources.add("b.js", kTextPlain, "b");
  resources.add("c.js", kTextPlain, "c");
  resources.add("locked.js", kTextPlain, "l", /*permission=*/1);
  resources.add("fn.js", kFnJavascript, "f");
  return resources;
}

// Each call builds its own image and Blocker, so no tag is enabled and the outcome depends only on
// these rules and this request.
CheckOutcome check_url(const std::vector<std::string>& rules, const char* url,
                       const char* type = "script") {
  auto built = build_network_image(rules);
  Blocker blocker = Blocker::from_image(built.image);
  FakeResources resources = sample_resources();
  return blocker.evaluate(make_request(url, "https://page.com/", type), resources);
}

// A matching exception is reported beside the filter rather than clearing it. An important rule
// hides the exception. A lone exception reports nothing, and a rule whose tag is not enabled
// matches nothing.
TEST(CheckOutcomeTest, ImportantAndExceptions) {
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
    // Every filter reported through check_url is expected to carry no position.
    if (outcome.filter) {
      EXPECT_FALSE(outcome.filter->has_position);
    }
  }
}

// The important rule blocks and hides the exception, and redirect-rule still chooses a.js. The
// removeparam rule matches too, but an important block leaves rewritten_url empty.
TEST(CheckOutcomeTest, ImportantRuleStillResolvesTheRedirect) {
  CheckOutcome outcome =
      check_url({"/ads/$important", "@@/ads/", "/ads/$redirect-rule=a.js", "$removeparam=a"},
                "https://x.com/ads/y?a=1", "xmlhttprequest");
  EXPECT_TRUE(outcome.filter.has_value());
  EXPECT_TRUE(outcome.important);
  EXPECT_FALSE(outcome.exception.has_value());
  EXPECT_FALSE(outcome.rewritten_url.has_value());
  EXPECT_EQ(outcome.redirect, "data:text/plain;base64,YQ==");
}

TEST(CheckOutcomeTest, NoSearchReadsTheCspList) {
  const std::vector<std::string> rules = {"||x.com^$csp=script-src 'none'", "@@||x.com^$csp",
                                          "/ads/"};
  auto built = build_network_image(rules);
  // List 0 holds the csp rules. Both csp rules are counted across its token map and its domain
  // map, so they were indexed there even though no check reads them.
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

// "ads" would match this URL under http or https; the ftp scheme makes evaluate return an outcome
// with every field empty.
TEST(CheckOutcomeTest, UnsupportedSchemeGivesTheEmptyOutcome) {
  CheckOutcome outcome = check_url({"ads"}, "ftp://x.com/ads");
  EXPECT_FALSE(outcome.filter || outcome.exception || outcome.redirect || outcome.rewritten_url);
}

// A ":n" suffix sets a redirect's priority and the higher one wins. With no suffix it ranks above
// ":-1", so a.js:-1 loses to b.js, while a.js:5 beats b.js:2.
TEST(CheckOutcomeTest, RedirectSelection) {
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

// The redirect and removeparam searches take every matching rule, but a
// tagged rule only blocks, and only while its tag is enabled: beside an
// untagged blocking rule it turns no block into a redirect or a rewrite, and
// its expression never runs.
TEST(CheckOutcomeTest, TaggedRedirectAndRemoveparamRulesTakeNoPart) {
  const struct {
    std::vector<std::string> rules;
    const char* type;
  } kCases[] = {
      {{"/ads/", "/ads/$redirect=a.js,tag=t"}, "script"},
      {{"/ads/", "/ads/$redirect-rule=a.js,tag=t"}, "script"},
      {{"/ads/", "/ad[0-9]*/$redirect=a.js,tag=t"}, "script"},
      {{"/ads/", "$removeparam=a,tag=t"}, "xmlhttprequest"},
      {{"/ads/", "/ads/$removeparam=a,tag=t"}, "xmlhttprequest"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rules[1]);
    auto built = build_network_image(c.rules);
    FakeResources resources = sample_resources();
    // Each case runs once with tag t disabled and once enabled. A new Blocker is built for each
    // pass, so tags enabled in the second pass never reach the first.
    for (const bool enabled : {false, true}) {
      Blocker blocker = Blocker::from_image(built.image);
      if (enabled) {
        TagSet tags;
        tags.insert("t");
        blocker.set_enabled_tags(std::move(tags));
      }
      const CheckOutcome outcome = blocker.evaluate(
          make_request("https://x.com/ads/y?a=1", "https://page.com/", c.type), resources);
      EXPECT_TRUE(outcome.filter.has_value());
      EXPECT_FALSE(outcome.redirect.has_value());
      EXPECT_FALSE(outcome.rewritten_url.has_value());
    }
  }
}

TEST(CheckOutcomeTest, RemoveparamRewrite) {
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

}  // namespace
}  // namespace veltrosia
