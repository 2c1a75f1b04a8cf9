/*
 * Checks that a Blocker whose lists are first searched from eight threads at once gives the same
 * answers as one searched on a single thread. A reference Blocker evaluates each request first,
 * and its answers are recorded as "a filter matched and no exception did". A second Blocker is
 * then built from the same image. Each thread touches every network list and evaluates the same
 * requests against that second Blocker, and each thread's answers must equal the reference ones.
 */
#include "network/list_key_filters.h"

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "network/blocker.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::FakeResources;
using test_support::make_request;

// The key lookups, rule summaries and key-0 literals (the two expression
// rules have no key) of a list are made on first need: threads that
// search a fresh Blocker's lists at once all get the answers of a Blocker
// whose lookups were made before.
TEST(ListKeyFiltersTest, FirstSearchesFromSeveralThreadsAtOnce) {
  auto built = build_network_image({"||ads.example^", "@@||ads.example/ok^", "/banner/*$image",
                                    "||track.example^$important", "/\\/[0-9]+x[0-9]+\\.js/$script",
                                    "/\\/q[0-9]+z\\//"});
  const Request requests[] = {
      make_request("https://ads.example/x.js", "https://page.com/", "script"),
      make_request("https://ads.example/ok/x.js", "https://page.com/", "script"),
      make_request("https://cdn.example/banner/1.png", "https://page.com/", "image"),
      make_request("https://track.example/p", "https://page.com/", "ping"),
      make_request("https://other.example/", "https://page.com/", "script"),
      make_request("https://cdn.example/300x250.js", "https://page.com/", "script"),
      make_request("https://cdn.example/300x250.js", "https://page.com/", "image"),
      make_request("https://cdn.example/q12z/a", "https://page.com/", "image"),
  };
  FakeResources resources;
  const Blocker reference = Blocker::from_image(built.image);
  // The test requires the filters list to yield a key-less set of exactly two rules, so that the
  // threaded run goes through that path.
  const std::optional<AlwaysNominatedRules> key_less =
      AlwaysNominatedRules::of(reference.network_list(NetworkListId::filters).view().filter_map());
  ASSERT_TRUE(key_less.has_value());
  ASSERT_EQ(key_less->size(), 2u);
  std::vector<bool> expected;
  for (const Request& request : requests) {
    const CheckOutcome outcome = reference.evaluate(request, resources);
    // A request counts as blocked only when a filter matched and no exception matched it.
    expected.push_back(outcome.filter.has_value() && !outcome.exception.has_value());
  }
  // A second Blocker is built from the same image, so none of its lists has been searched before
  // the threads start.
  const Blocker blocker = Blocker::from_image(built.image);
  std::vector<std::vector<bool>> answers(8);
  std::vector<std::thread> threads;
  for (std::vector<bool>& answer : answers) {
    threads.emplace_back([&] {
      // Each thread calls is_empty on every list before its first evaluation, so the first use of
      // any list may come from any of the eight threads.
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
  // The reference answers are fixed too. The second request hits the @@ exception, the fifth fits
  // no rule, the seventh is an image request and so misses the $script expression, and "q12z" in
  // the eighth fits /q[0-9]+z/.
  EXPECT_EQ(expected, (std::vector<bool>{true, false, true, true, false, true, false, true}));
  for (const std::vector<bool>& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace veltrosia
