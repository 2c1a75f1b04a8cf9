#include "network/network_filter_list.h"

#include <gtest/gtest.h>

#include "network/blocker.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::make_request;

TEST(NetworkFilterListTest, RuleUnderTwoDomainsIsNominatedTwice) {
  auto built =
      build_network_image({"/ads/$redirect=a.js,domain=page.com|www.page.com|~x.page.com"});
  Blocker blocker = Blocker::from_image(built.image);
  // The guard is held for the whole search, since all_matches takes the check it hands out.
  auto guard = blocker.lock_regex_manager();
  Request request = make_request("https://x.com/ads/", "https://www.page.com/", "script");
  EXPECT_EQ(
      blocker.network_list(NetworkListId::redirects).all_matches(request, guard->check()).size(),
      2u);
}

}  // namespace
}  // namespace veltrosia
