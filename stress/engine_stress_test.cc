// Several threads on one engine at once: request checks (compiling and
// caching rule expressions under the blocker's lock, on the engine and on a
// second engine over the same image with a clock that makes the cache sweep
// run often), page queries, class and id queries and image writing, each
// compared with the answer of a single thread. Then an internal error raised
// under the lock while other threads work: from then on every thread finds
// the lock poisoned, and the roads that take no lock keep working. And
// threads that open one large image at once. Meant to run under
// ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "engine.h"
#include "engine_testing.h"
#include "url/request.h"

namespace veltrosia {
namespace {

constexpr int kThreads = 8;

// Real rules (from the general ad list) and a few that use expressions.
constexpr std::string_view kList = R"(||ads.123net.jp^$redirect=nooptext
||tibacta.com^$redirect=nooptext,important
@@||amgload.net/z|$domain=sinoptik.ua|gismeteo.ua
/468x60/*$object,redirect=1x1-transparent.gif
://uads.$third-party,xmlhttprequest
/^https:\/\/www\.natomanga\.com\/js\/[a-f0-9]{32}\.js$/$script,domain=natomanga.com
/^https?:\/\/[a-z]{8,15}\.xyz\/$/$xmlhttprequest,third-party
/ads/*/banner^$image
/track*pixel^$image
$removeparam=utm_source
@@||exeygo.com^$generichide
##.ad-unit:not(.textads)
##.ad-space
###sidebar-ad
filecr.com##.gigabyte
filecr.com#@#.ad-unit:not(.textads)
example.com##.promo:style(display: none !important)
example.com##+js(log, hello)
)";

constexpr std::string_view kResources =
    R"([{"name":"nooptext","aliases":[],"kind":{"mime":"text/plain"},"content":"",)"
    R"("dependencies":[],"permission":0},)"
    R"({"name":"1x1-transparent.gif","aliases":[],"kind":{"mime":"image/gif"},)"
    R"("content":"R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==","dependencies":[],)"
    R"("permission":0},)"
    R"({"name":"log.js","aliases":["log"],"kind":"template","content":"Y29uc29sZS5sb2coJ3t7MX19Jyk7",)"
    R"("dependencies":[],"permission":0}])";

struct RequestCase {
  std::string_view url, source, type;
};
constexpr RequestCase kRequests[] = {
    {"https://ads.123net.jp/a", "https://example.com/", "script"},
    {"https://tibacta.com/", "https://example.com/", "image"},
    {"https://amgload.net/z", "https://sinoptik.ua/", "script"},
    {"https://x.com/468x60/a.swf", "https://y.com/", "object"},
    {"https://uads.example.net/x", "https://example.com/", "xmlhttprequest"},
    {"https://www.natomanga.com/js/0123456789abcdef0123456789abcdef.js", "https://natomanga.com/",
     "script"},
    {"https://abcdefghij.xyz/", "https://example.com/", "xmlhttprequest"},
    {"https://cdn.example.com/ads/v1/banner/x.png", "https://example.com/", "image"},
    {"https://t.example.com/track/1/pixel?x=1", "https://example.com/", "image"},
    {"https://example.com/?utm_source=a&x=1", "https://example.com/", "document"},
    {"https://example.org/fine.js", "https://example.com/", "script"},
};
constexpr std::string_view kPages[] = {"https://example.com/", "https://filecr.com/a",
                                       "https://exeygo.com/", "not a url"};

// A clock that moves 20 seconds on every reading, so that the regex cache
// sweeps and discards compiled expressions while threads use it.
std::atomic<int64_t> fast_clock_ticks{0};
MonotonicTime fast_clock() { return std::chrono::seconds(20) * fast_clock_ticks.fetch_add(1); }

Engine make_engine() {
  EngineSources sources;
  sources.add_list(std::string(kList), {});
  Engine engine = engine_testing::from_sources(std::move(sources));
  EXPECT_TRUE(engine.load_resources(kResources));
  return engine;
}

// A second engine over the same image whose regex cache reads `fast_clock`.
Engine sweeping_engine(const Engine& engine) {
  Engine sweeping = engine_testing::install_image(engine_testing::image(engine), fast_clock);
  EXPECT_TRUE(sweeping.load_resources(kResources));
  return sweeping;
}

// One answer per request (verdict, redirect, rewritten url), per page (the
// sorted hide set, exceptions, generichide and script) and for one class and
// id query, as one text.
std::string answers_of(const Engine& engine) {
  std::string answers;
  for (const RequestCase& c : kRequests) {
    const std::optional<CheckOutcome> outcome =
        engine_testing::check(engine, c.url, c.source, c.type);
    if (!outcome) {
      answers += "unparsed\n";
      continue;
    }
    answers += std::to_string(static_cast<int>(check_verdict(*outcome))) + " " +
               outcome->redirect.value_or("-") + " " + outcome->rewritten_url.value_or("-") + "\n";
  }
  for (std::string_view page : kPages) {
    const CosmeticPageResult result = engine_testing::query_page(engine, page);
    const std::vector<std::string_view> selectors = result.hide_selectors();
    std::vector<std::string> hide(selectors.begin(), selectors.end());
    std::sort(hide.begin(), hide.end());
    for (const std::string& selector : hide) answers += selector + ",";
    for (const std::string& selector : result.exceptions) answers += "!" + selector + ",";
    answers += (result.generichide ? " generichide " : " ") + result.script + "\n";
  }
  const std::string_view classes[] = {"ad-space", "gigabyte"};
  const std::string_view ids[] = {"sidebar-ad"};
  for (const std::string& selector : engine_testing::hidden_selectors(engine, classes, ids, {})) {
    answers += selector + ";";
  }
  return answers;
}

TEST(EngineStress, ThreadsOnOneEngineAgreeWithOneThread) {
  const Engine engine = make_engine();
  const Engine sweeping = sweeping_engine(engine);
  const std::string expected = answers_of(engine);
  const std::vector<uint8_t> image = engine.write_image();
  ASSERT_EQ(answers_of(sweeping), expected);
  // The cases reach every kind of answer.
  for (std::string_view part : {"0 - -", "1 - -", "2 data:", "https://example.com/?x=1",
                                ".gigabyte", " generichide ", "console.log('hello')"}) {
    EXPECT_NE(expected.find(part), std::string::npos) << part << " in\n" << expected;
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const Engine& asked = (t + i) % 2 == 0 ? engine : sweeping;
        if (answers_of(asked) != expected) ++mismatches;
        if (i % 5 == t % 5 && engine.write_image() != image) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_FALSE(engine_testing::is_poisoned(engine));
  EXPECT_FALSE(engine_testing::is_poisoned(sweeping));
}

// Threads that each open the same large image (its checksum computed on a
// thread of its own beside the verification) get the engine that wrote it.
TEST(EngineStress, ThreadsLoadingALargeImageGetTheSameEngine) {
  std::string list(kList);
  for (int i = 0; i < 40'000; ++i) list += "||host" + std::to_string(i) + ".example^\n";
  EngineSources sources;
  sources.add_list(std::move(list), {});
  const Engine engine = engine_testing::from_sources(std::move(sources));
  const std::vector<uint8_t> image = engine.write_image();
  ASSERT_GE(image.size(), size_t{1} << 20);  // large enough for the checksum's thread
  std::vector<uint8_t> corrupt = image;
  corrupt.back() ^= 1;

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        const std::optional<Engine> loaded = Engine::load_image(image);
        if (!loaded || loaded->write_image() != image ||
            loaded->check("https://host7.example/a.js", "https://a.com/", "script") !=
                CheckVerdict::block) {
          ++mismatches;
        }
        if (Engine::load_image(corrupt).has_value()) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Whether a call that takes the regex lock ends in an internal error.
bool locked_road_fails(const Engine& engine, const Request& request) {
  try {
    (void)engine_testing::check(engine, request);
    return false;
  } catch (const InternalError&) {
  }
  try {
    (void)engine_testing::query_page(engine, "https://example.com/");
    ADD_FAILURE() << "a page query ran on a poisoned lock";
  } catch (const InternalError&) {
  }
  return true;
}

TEST(EngineStress, PoisoningUnderTheLockHoldsOnEveryThread) {
  const Engine engine = make_engine();
  const std::optional<Request> request =
      Request::build("https://abcdefghij.xyz/", "https://example.com/", "xmlhttprequest", "get");
  ASSERT_TRUE(request);
  const std::vector<uint8_t> image = engine.write_image();

  std::atomic<int> started{0};
  std::atomic<bool> poisoned{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++started;
      // Before the failure: checks run (or, once it happened, fail).
      while (!poisoned.load()) (void)locked_road_fails(engine, *request);
      // After it, on every thread: the locked roads fail every time, the
      // others keep working.
      for (int i = 0; i < 20; ++i) {
        if (!locked_road_fails(engine, *request)) ++wrong;
        const std::string_view classes[] = {"ad-space"};
        if (engine_testing::hidden_selectors(engine, classes, {}, {}).size() != 1) ++wrong;
        if (engine.write_image() != image) ++wrong;
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  EXPECT_THROW(
      {
        const Blocker::RegexGuard guard = engine_testing::lock_regex_manager(engine);
        internal_error("failure under the lock");
      },
      InternalError);
  poisoned.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(engine_testing::is_poisoned(engine));
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace veltrosia
