// An engine's life: the order its parts are released in, the roads that
// fail once its lock is poisoned, and create and free cycles that leave
// nothing behind.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "engine.h"
#include "engine_testing.h"
#include "test_support/engines.h"

// Under AddressSanitizer, LeakSanitizer can check for leaks mid-test.
#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(ENGINE_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace veltrosia {
namespace {

using test_support::build;
using test_support::verdict;
using ::testing::ElementsAre;

// Resources that record, when they are destroyed, how many references the
// engine's image still has.
class ImageWatchingStorage : public ResourceStorage {
 public:
  ImageWatchingStorage(std::weak_ptr<const EngineImage> image, long& references)
      : image_(std::move(image)), references_(references) {}
  ~ImageWatchingStorage() override { references_ = image_.use_count(); }
  const StoredResource* find(std::string_view) const override { return nullptr; }

 private:
  std::weak_ptr<const EngineImage> image_;
  long& references_;
};

TEST(EngineLifetime, ReleasesItsFieldsInTheirOrder) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded" : "built");
    long references = -1;
    std::weak_ptr<const EngineImage> image;
    {
      Engine built = build({"||a.com^", "##.ad"});
      std::unique_ptr<Engine> engine;
      if (loaded) {
        auto result = engine_testing::load_image(built.write_image());
        ASSERT_TRUE(std::holds_alternative<Engine>(result));
        engine = std::make_unique<Engine>(std::move(std::get<Engine>(result)));
      } else {
        engine = std::make_unique<Engine>(std::move(built));
      }
      image = engine_testing::image(*engine);
      ASSERT_EQ(image.use_count(), 3);  // blocker, cosmetic cache, engine
      engine_testing::set_resources(*engine,
                                    std::make_unique<ImageWatchingStorage>(image, references));
    }
    // The blocker and the cosmetic cache go before the resources, the
    // engine's own image reference after them.
    EXPECT_EQ(references, 1);
    EXPECT_TRUE(image.expired());
  }
}

// The roads of the native methods after an internal error under the
// regular-expression lock: checks and page queries of parsing urls end in an
// internal error (the bridge answers with its neutral values), a page url
// that does not parse is answered before the lock, and the class and id
// query and image writing take no lock.
TEST(EnginePoisoning, OnlyTheLockedRoadsFail) {
  const Engine engine = build({"||a.com^\n##.ad\nb.com##.x"});
  EXPECT_THROW(
      {
        auto guard = engine_testing::lock_regex_manager(engine);
        internal_error("failure under the lock");
      },
      InternalError);
  ASSERT_TRUE(engine_testing::is_poisoned(engine));
  std::optional<Request> request = Request::build("https://a.com/", "", "script", "get");
  ASSERT_TRUE(request);
  EXPECT_THROW(engine_testing::check(engine, *request), InternalError);
  EXPECT_THROW(engine_testing::query_page(engine, "https://b.com/"), InternalError);
  EXPECT_EQ(to_json(engine_testing::query_page(engine, "no url")),
            R"({"exceptions":[],"generichide":false,"hide":[],"script":""})");
  const std::string_view classes[] = {"ad"};
  EXPECT_THAT(engine_testing::hidden_selectors(engine, classes, {}, {}), ElementsAre(".ad"));
  EXPECT_GT(engine.write_image().size(), kImageHeaderSize);
}

// Engines made and freed the ways the native methods do (built from lists,
// loaded from an image, given resources, queried, poisoned, refused) leave
// nothing behind: under AddressSanitizer, LeakSanitizer checks right after
// the cycles.
TEST(EngineLifecycle, CreateAndFreeCyclesLeakNothing) {
  const std::string resources =
      R"([{"name":"noop.js","aliases":["noopjs"],"kind":{"mime":"application/javascript"},)"
      R"("content":"KGZ1bmN0aW9uKCkge30pKCk=","dependencies":[],"permission":0},)"
      R"({"name":"log.js","aliases":[],"kind":"template","content":"Y29uc29sZS5sb2coJ3t7MX19Jyk7",)"
      R"("dependencies":[],"permission":0}])";
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE(cycle);
    auto built = std::make_unique<Engine>(
        build({"||a.com^$redirect=noop.js\n/ads/*/banner^\n/^https?:\\/\\/[a-z]+\\.xyz\\//\n"
               "##.ad\nb.com##+js(log, hi)\n$removeparam=utm_source",
               "0.0.0.0 c.com"},
              cycle % 2 == 1));
    EXPECT_TRUE(built->load_resources(resources));
    EXPECT_EQ(verdict(*built, "https://a.com/x.js", "https://b.com/", "script"), 2);
    EXPECT_EQ(verdict(*built, "https://x.com/ads/1/banner/x.png", "https://b.com/", "image"), 1);
    EXPECT_EQ(verdict(*built, "https://abc.xyz/", "https://b.com/", "script"), 1);
    (void)engine_testing::query_page(*built, "https://b.com/");
    const std::vector<uint8_t> image = built->write_image();

    std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(image);
    ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
    auto reloaded = std::make_unique<Engine>(std::move(std::get<Engine>(loaded)));
    EXPECT_FALSE(reloaded->load_resources("[{]"));
    EXPECT_EQ(verdict(*reloaded, "https://abc.xyz/", "https://b.com/", "script"), 1);
    EXPECT_THROW(
        {
          auto guard = engine_testing::lock_regex_manager(*reloaded);
          internal_error("failure under the lock");
        },
        InternalError);

    std::vector<uint8_t> corrupt = image;
    corrupt.back() ^= 1;
    EXPECT_FALSE(std::holds_alternative<Engine>(engine_testing::load_image(corrupt)));
    built.reset();
    reloaded.reset();
  }
#if defined(ENGINE_TEST_LEAK_CHECK)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace veltrosia
