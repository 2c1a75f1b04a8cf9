#include "network/rule_summary.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "network/blocker.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::make_request;

// Rules whose tests the summaries decide in part: hostname anchors (plain,
// with a leading or trailing '.', with a wildcard, of several labels),
// include and exclude domains, plain patterns (anchored, upper-case,
// match-case, short), wildcard patterns (with a backslash, made only of
// '*' and '^'), regular expressions, options the mask tests read.
const std::vector<std::string> kRules = {
    "||ads.example.com^",
    "||example.com/banner/",
    "||.cdn.net^",
    "||track.$third-party",
    "||ads*.example.org^",
    "||b.com^",
    "||sub.b.com/x$image",
    "||a.b.c.d.e^",
    "/banner/ads.$domain=news.com|~sport.news.com",
    "/promo/$domain=~shop.com",
    "/pixel.gif$image,domain=site.org|other.org",
    "|https://start.example/",
    "/end.js|",
    "/CamelCase/",
    "/CamelCase/$match-case",
    "/x/",
    "/ads/*/banner^$script",
    "/ad\\d+x/*",
    "*^*^",
    "/\\/track[0-9]+\\//",
    "/collect?v=$ping,xmlhttprequest",
    "/utm_$removeparam=utm_source",
    "@@||example.com/banner/ok$image",
    "/post-only/$method=post",
};

struct Probe {
  const char* url;
  const char* source;
  const char* type;
};

const Probe kProbes[] = {
    {"https://ads.example.com/a.js", "https://page.com/", "script"},
    {"https://x.ads.example.com/a.js", "https://page.com/", "script"},
    {"https://adsexample.com/a.js", "https://page.com/", "script"},
    {"https://example.com/banner/1.png", "https://example.com/", "image"},
    {"https://example.com/banner/ok.png", "https://example.com/", "image"},
    {"https://www.example.com.evil.net/banner/", "https://page.com/", "image"},
    {"https://img.cdn.net/x.png", "https://page.com/", "image"},
    {"https://track.me/t", "https://page.com/", "xhr"},
    {"https://ads7.example.org/t", "https://page.com/", "image"},
    {"https://ab.com.b.com/", "https://page.com/", "script"},
    {"https://sub.b.com/x", "https://page.com/", "image"},
    {"https://a.b.c.d.e.f/", "https://page.com/", "script"},
    {"https://q.b.c.d.e/", "https://page.com/", "script"},
    {"https://cdn.org/banner/ads.js", "https://news.com/", "script"},
    {"https://cdn.org/banner/ads.js", "https://sport.news.com/", "script"},
    {"https://cdn.org/banner/ads.js", "https://other.com/", "script"},
    {"https://cdn.org/promo/a", "https://shop.com/", "script"},
    {"https://cdn.org/promo/a", "https://mall.com/", "script"},
    {"https://cdn.org/pixel.gif", "https://other.org/", "image"},
    {"https://cdn.org/pixel.gif", "not a url", "image"},
    {"https://start.example/x", "https://page.com/", "script"},
    {"https://cdn.org/lib/end.js", "https://page.com/", "script"},
    {"https://cdn.org/CamelCase/x", "https://page.com/", "script"},
    {"https://cdn.org/camelcase/x", "https://page.com/", "script"},
    {"https://cdn.org/x/", "https://page.com/", "other"},
    {"https://cdn.org/ads/1/banner?x", "https://page.com/", "script"},
    {"https://cdn.org/ad7x/y", "https://page.com/", "script"},
    {"https://cdn.org/track12/", "https://page.com/", "script"},
    {"https://abs.twimg.com/collect?v=2&dl=https%3A%2F%2Fexample.com%2F", "https://page.com/",
     "ping"},
    {"https://shop.com/p?utm_source=x&id=1", "https://shop.com/", "document"},
    {"https://cdn.org/post-only/", "https://page.com/", "xhr"},
    {"http://1.2.3.4/banner/ads.", "http://news.com/", "image"},
    {"wss://ads.example.com/socket", "https://page.com/", "websocket"},
};

// Whether the summary refuses the rule for the request, as the list search
// asks it: `bigrams` are those of the request's lower-cased url.
bool refused(const RuleSummary& summary, const RequestSummary& request,
             const TextBigrams& bigrams) {
  return !summary.may_match(request) || (summary.has_pairs() && !summary.holds_pairs(bigrams));
}

// Every rule stored in every list (both indexes, each position) against
// every probe: a summary refuses only rules the full test refuses, and
// refuses most of those.
TEST(RuleSummaryTest, RefusesOnlyRulesTheFullTestRefuses) {
  const auto built = build_network_image(kRules);
  const Blocker blocker = Blocker::from_image(built.image);
  size_t matched = 0, refused_count = 0, not_matched = 0;
  for (const Probe& probe : kProbes) {
    const Request request = make_request(probe.url, probe.source, probe.type);
    SCOPED_TRACE(::testing::Message() << probe.url << " from " << probe.source);
    SearchKeys keys;
    SearchKeys::of(*built.image, request, /*unique=*/true, &keys);
    TextBigrams bigrams;
    bigrams.assign(request.url_lowercase());
    for (size_t id = 0; id < kNetworkListCount; ++id) {
      const NetworkFilterList list = blocker.network_list(static_cast<NetworkListId>(id));
      for (const FilterMapView& map : {list.view().opt_domains_map(), list.view().filter_map()}) {
        const std::vector<RuleSummary> summaries = summaries_of(map);
        ASSERT_EQ(summaries.size(), map.keys().size());
        for (size_t at = 0; at < summaries.size(); ++at) {
          const flat::NetworkFilter* table = map.value_at(at);
          const NetworkFilterView view{
              built.image.get(), table,
              static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(table) -
                                    built.image->data().data()),
              table->mask()};
          RegexManager manager;
          const bool matches = matches_request(view, request, manager.check());
          const bool refuses = refused(summaries[at], keys.summary, bigrams);
          if (refuses) {
            EXPECT_FALSE(matches) << "list " << id << " rule at " << at;
          }
          matched += matches;
          not_matched += !matches;
          refused_count += refuses;
        }
      }
    }
  }
  EXPECT_GT(matched, 20u);
  EXPECT_GT(refused_count, not_matched / 2);
}

// The host test of `||R^` against request hostnames: a rule hostname that
// is a run of whole labels passes the summary, one that is not is refused,
// and hostnames the summary cannot list (too many labels) refuse nothing.
TEST(RuleSummaryTest, HostnameBitsFollowRunsOfWholeLabels) {
  struct Case {
    const char* rule_hostname;
    const char* host;
    bool may_match;
  };
  const Case kCases[] = {
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "example.com.evil.net", true},  // a run; the pattern test decides
      {"b.c", "a.b.c.d", true},
      {"example.com", "example.community", false},
      {"example.com", "myexample.com", false},
      {"ample.com", "example.com", false},
      {"a.b", "a.bc", false},
      {"x.y", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q", true},  // 17 labels: not listed
      {"x.y", "a.b.c.d.e.f", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.rule_hostname << " in " << c.host);
    const auto built = build_network_image({std::string("||") + c.rule_hostname + "^"});
    const Blocker blocker = Blocker::from_image(built.image);
    const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
    const std::vector<RuleSummary> summaries = summaries_of(list.view().filter_map());
    ASSERT_EQ(summaries.size(), 1u);
    const Request request =
        make_request(std::string("https://") + c.host + "/", "https://page.com/", "script");
    const RequestSummary summary = RequestSummary::of(request, {});
    EXPECT_EQ(summaries[0].may_match(summary), c.may_match);
  }
}

// A rule hostname that the test can pass on less than whole labels (a '.'
// at an end, a wildcard) is not refused by its hostname.
TEST(RuleSummaryTest, HostnamesMatchingPartsOfLabelsAreNotRefused) {
  const auto built = build_network_image({"||.cdn.net^", "||track.", "||ads*.example.org^"});
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  const std::vector<RuleSummary> summaries = summaries_of(list.view().filter_map());
  ASSERT_EQ(summaries.size(), 3u);
  const Request request = make_request("https://unrelated.org/", "https://page.com/", "script");
  const RequestSummary summary = RequestSummary::of(request, {});
  for (const RuleSummary& rule : summaries) EXPECT_TRUE(rule.may_match(summary));
}

// The lazily made summaries are those of `summaries_of`, chunk edges
// included, whichever positions several threads reach first and in what
// order.
TEST(RuleSummaryTest, LazySummariesEqualTheWholeMapsFromSeveralThreads) {
  std::vector<std::string> rules;
  for (int i = 0; i < 3 * static_cast<int>(LazyRuleSummaries::kChunk) + 5; ++i) {
    rules.push_back("||host" + std::to_string(i) + ".example^$domain=site" + std::to_string(i % 7) +
                    ".com");
    rules.push_back("/ad" + std::to_string(i) + "/*banner$image");
  }
  const auto built = build_network_image(rules);
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  for (const FilterMapView& map : {list.view().opt_domains_map(), list.view().filter_map()}) {
    const std::vector<RuleSummary> expected = summaries_of(map);
    const LazyRuleSummaries lazy(map);
    ASSERT_EQ(lazy.size(), expected.size());
    std::vector<std::thread> threads;
    std::vector<size_t> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        // Each thread walks the positions from its own start, wrapping.
        for (size_t i = 0; i < lazy.size(); ++i) {
          const size_t at = (i + t * lazy.size() / wrong.size()) % lazy.size();
          wrong[t] += std::memcmp(&lazy.at(at), &expected[at], sizeof(RuleSummary)) != 0;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<size_t>(wrong.size(), 0));
  }
}

}  // namespace
}  // namespace veltrosia
