// The request check through the engine: the verdict of an outcome, large
// fused rules, the resources that redirects are served from, and the
// redirect answer.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_testing.h"
#include "test_support/engines.h"

namespace veltrosia {
namespace {

using test_support::build;
using test_support::verdict;

TEST(CheckVerdict, FollowsBlockingImportantAndRedirect) {
  struct Case {
    std::string_view name;
    bool filter, exception, important, redirect;
    CheckVerdict verdict;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, CheckVerdict::allow},
      {"a redirect alone", false, false, false, true, CheckVerdict::allow},
      {"blocked", true, false, false, false, CheckVerdict::block},
      {"excepted", true, true, false, true, CheckVerdict::allow},
      {"blocked with redirect", true, false, false, true, CheckVerdict::block_with_redirect},
      {"important over exception", true, true, true, false, CheckVerdict::block},
      {"important with redirect", true, false, true, true, CheckVerdict::block_with_redirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOutcome outcome;
    if (c.filter) outcome.filter = MatchedFilter{};
    if (c.exception) outcome.exception = MatchedFilter{};
    outcome.important = c.important;
    const StoredResource resource{};
    if (c.redirect) outcome.redirect_resource = &resource;
    EXPECT_EQ(check_verdict(outcome), c.verdict);
  }
}

// Many key-less rules of one mask fuse into one rule, whose texts the cache
// compiles as several sets: each rule, first, middle or last, still blocks
// what it names, and a line repeated many times once.
TEST(EngineCheck, LargeFusedRulesMatchEveryMember) {
  std::string list;
  for (int i = 0; i < 300; ++i) list += "/ads" + std::to_string(i) + "[0-9]+x/\n";
  for (int i = 0; i < 1000; ++i) list += "/same[0-9]+y/\n";
  const Engine engine = build({list});
  for (int i : {0, 1, 63, 64, 150, 298, 299}) {
    SCOPED_TRACE(i);
    const std::string url = "https://a.com/ads" + std::to_string(i) + "5x";
    EXPECT_EQ(verdict(engine, url, "https://a.com/", "script"), 1);
  }
  EXPECT_EQ(verdict(engine, "https://a.com/same5y", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://a.com/adsx", "https://a.com/", "script"), 0);
}

// A native check asks about a GET request: a rule limited to GET blocks it
// and one limited to another method does not, for the verdict and for the
// redirect answer alike.
TEST(EngineCheck, NativeChecksAskAboutGetRequests) {
  Engine engine = build({"||get.com^$method=get", "||post.com^$method=post",
                         "||redirect.com^$method=get,redirect=noop.js"});
  ASSERT_TRUE(engine.load_resources(
      R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0}])"));
  EXPECT_EQ(verdict(engine, "https://get.com/x.js", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://post.com/x.js", "https://a.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://redirect.com/x.js", "https://a.com/", "script"), 2);
  EXPECT_NE(engine.redirect("https://redirect.com/x.js", "https://a.com/", "script"), "");
}

TEST(EngineResources, OnlyAReadableTextReplacesThem) {
  Engine engine = build({"||a.com^$redirect=noop.js"});
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 1);
  const std::string json =
      R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0}])";
  EXPECT_TRUE(engine.load_resources(json));
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 2);
  EXPECT_FALSE(engine.load_resources(""));
  EXPECT_FALSE(engine.load_resources("[{]"));
  EXPECT_EQ(verdict(engine, "https://a.com/x.js", "https://b.com/", "script"), 2);
}

// The redirect answer: the resource of a blocked request only; an allowed
// request, one that only a "redirect-rule" names, and a url that does not
// parse have none.
TEST(EngineRedirect, OnlyABlockedRequestIsRedirected) {
  Engine engine =
      build({"||a.com^$redirect=noop.js\n@@||a.com/ok/\n||b.com^$redirect-rule=noop.js"});
  ASSERT_TRUE(engine.load_resources(
      R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0}])"));
  const std::optional<CheckOutcome> blocked =
      engine_testing::check(engine, "https://a.com/x.js", "https://c.com/", "script");
  ASSERT_TRUE(blocked && blocked->redirect);
  EXPECT_TRUE(blocked->redirect->starts_with("data:application/javascript"));
  EXPECT_EQ(engine.redirect("https://a.com/x.js", "https://c.com/", "script"), *blocked->redirect);

  struct Case {
    std::string_view url;
    int verdict;
  };
  const Case cases[] = {
      {"https://a.com/ok/x.js", 0},
      {"https://b.com/x.js", 0},
      {"not a url", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(verdict(engine, c.url, "https://c.com/", "script"), c.verdict);
    EXPECT_EQ(engine.redirect(c.url, "https://c.com/", "script"), "");
  }
}

}  // namespace
}  // namespace veltrosia
