#include "network/always_nominated.h"

#include <vector>

#include <gtest/gtest.h>

#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;

// Rules without a usable token, which the filters list keeps under key 0:
// regular expressions, wildcard patterns of short pieces, plain patterns of
// short pieces, with options that the mask tests read.
const std::vector<std::string> kKeyZeroRules = {
    "/^https?:\\/\\/[a-z]{3,8}\\.example\\.com\\/ad[0-9]+\\.js/",
    "/\\/[0-9a-f]{8}\\/banner\\.(gif|png)$/$image",
    "/[a-z]+\\.(?:top|xyz)\\/[a-z]{4}$/$third-party",
    "/^https:\\/\\/x\\.y\\//$script,match-case",
    "/PIXEL[0-9]/$match-case",
    "/q/*~~/$method=post",
    "/t/*/a^$~third-party",
    "-a-*-b-",
    "||zz^$document",
    "/a-b/$xmlhttprequest,~image",
    "/(x|yy)\\.js$/$domain=site.com",
    "/[/",
    // Literal runs read from the text first ("q12"; "ab.cd", case kept).
    "/q12[0-9]{1,2}x/$script",
    "/ab\\.cd+e/$match-case",
    "/Ab(c|d)ef[0-9]/",
};

struct Probe {
  const char* url;
  const char* source;
  const char* type;
  const char* method;
};

// Requests of many kinds (type, party, scheme, method), some holding the
// rules' literals and some not.
const Probe kProbes[] = {
    {"https://abc.example.com/ad123.js", "https://abc.example.com/", "script", "get"},
    {"http://abc.example.com/ad123.js", "https://other.org/", "script", "get"},
    {"https://cdn.net/0badf00d/banner.gif", "https://page.com/", "image", "get"},
    {"https://cdn.net/0badf00d/banner.png", "https://page.com/", "script", "get"},
    {"https://ads.top/abcd", "https://page.com/", "other", "get"},
    {"https://ads.top/abcd", "https://ads.top/", "other", "get"},
    {"https://x.y/script.js", "https://page.com/", "script", "get"},
    {"https://X.Y/script.js", "https://page.com/", "script", "get"},
    {"https://t.com/PIXEL7", "https://page.com/", "image", "head"},
    {"https://t.com/pixel7", "https://page.com/", "image", "get"},
    {"https://q.com/q/x~~/", "https://page.com/", "xhr", "post"},
    {"https://q.com/q/x~~/", "https://page.com/", "xhr", "get"},
    {"https://t.com/t/1/a?", "https://t.com/", "image", "put"},
    {"https://t.com/t/1/a", "https://t.com/", "image", "other"},
    {"https://z.com/-a-/x/-b-", "https://page.com/", "font", "get"},
    {"https://zz.com/", "https://zz.com/", "main_frame", "get"},
    {"wss://zz.com/a-b/", "https://page.com/", "websocket", "get"},
    {"https://m.com/a-b/", "https://page.com/", "xmlhttprequest", "get"},
    {"https://m.com/x.js", "https://site.com/", "script", "get"},
    {"https://m.com/yy.js", "https://site.com/", "unknown-type", "get"},
    {"https://nothing.here/at/all", "https://page.com/", "stylesheet", "get"},
    // The pairs of "q12" without "q12"; "q12" without a match; a match.
    {"https://v.com/q1a12bq1c12dq1e12", "https://page.com/", "script", "get"},
    {"https://v.com/q12q12", "https://page.com/", "script", "get"},
    {"https://v.com/~/q123x", "https://page.com/", "script", "get"},
    {"https://m.com/ab.cdde", "https://page.com/", "image", "get"},
    {"https://m.com/AB.CDDE", "https://page.com/", "image", "get"},
    {"https://m.com/abcef1", "https://page.com/", "image", "get"},
};

// The key-0 rules of the filters list, in stored order.
std::vector<const flat::NetworkFilter*> key_zero_tables(const NetworkFilterList& list) {
  std::vector<const flat::NetworkFilter*> tables;
  std::optional<FilterMapCursor> cursor = list.view().filter_map().find(0);
  if (!cursor) return tables;
  while (const flat::NetworkFilter* table = cursor->next()) tables.push_back(table);
  return tables;
}

// The key-0 rules that the full matcher accepts for `request`, and those
// that AlwaysNominatedRules hands on, both in stored order; every accepted
// rule must be handed on.
TEST(AlwaysNominatedRulesTest, HandsOnEveryRuleTheFullTestAccepts) {
  const auto built = build_network_image(kKeyZeroRules);
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  const std::vector<const flat::NetworkFilter*> tables = key_zero_tables(list);
  ASSERT_GE(tables.size(), 8u);  // most of the rules sit under key 0
  const std::optional<AlwaysNominatedRules> always =
      AlwaysNominatedRules::of(list.view().filter_map());
  ASSERT_TRUE(always.has_value());
  ASSERT_EQ(always->size(), tables.size());

  size_t accepted_total = 0;
  size_t left_out_total = 0;
  for (const Probe& probe : kProbes) {
    std::optional<Request> request =
        Request::build(probe.url, probe.source, probe.type, probe.method);
    ASSERT_TRUE(request.has_value()) << probe.url;
    // With the bigrams of a check, and without (the literals are searched).
    for (const bool in_check : {true, false}) {
      SCOPED_TRACE(::testing::Message() << probe.url << " " << probe.type << " " << probe.method
                                        << (in_check ? " in a check" : " outside a check"));
      RegexManager manager;
      if (in_check) manager.check().begin(request->url(), request->url_lowercase());
      std::vector<const flat::NetworkFilter*> accepted;
      for (const flat::NetworkFilter* table : tables) {
        const NetworkFilterView view{built.image.get(), table,
                                     static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(table) -
                                                           built.image->data().data()),
                                     table->mask()};
        if (matches_request(view, *request, manager.check())) accepted.push_back(table);
      }
      std::vector<const flat::NetworkFilter*> handed_on;
      auto collect = [&](const flat::NetworkFilter& table) {
        handed_on.push_back(&table);
        return false;
      };
      EXPECT_FALSE(always->visit(*request, manager.check(), collect));
      // Stored order, and each accepted rule among them.
      EXPECT_TRUE(std::is_sorted(handed_on.begin(), handed_on.end(), [&](auto* a, auto* b) {
        return std::find(tables.begin(), tables.end(), a) <
               std::find(tables.begin(), tables.end(), b);
      }));
      for (const flat::NetworkFilter* table : accepted) {
        EXPECT_NE(std::find(handed_on.begin(), handed_on.end(), table), handed_on.end());
      }
      accepted_total += accepted.size();
      left_out_total += tables.size() - handed_on.size();
    }
  }
  // The probes exercise both sides: rules that match and rules left out.
  EXPECT_GT(accepted_total, 10u);
  EXPECT_GT(left_out_total, accepted_total);
}

// The mask tests read off the request each time, one test after another:
// the reference that RequestMaskTest works out once per request.
bool reference_mask_test(NetworkFilterMask mask, const Request& request) {
  namespace m = network_mask;
  const auto type = static_cast<uint8_t>(request.request_type);
  if (type >= matcher_detail::kTypeBits.size()) {
    if (!(mask & m::other)) return false;
  } else if (type == matcher_detail::kDocumentType) {
    if (!(mask & (m::document | m::exception))) return false;
  } else if (!(mask & matcher_detail::kTypeBits[type])) {
    return false;
  }
  if (!(mask & (request.third_party ? m::third_party : m::first_party))) return false;
  if (request.https && !(mask & m::scheme_https)) return false;
  if (request.http && !(mask & m::scheme_http)) return false;
  if ((mask & m::methods) == 0) return true;
  switch (static_cast<uint8_t>(request.method)) {
    case matcher_detail::kMethodGet:
      return (mask & m::method_get) != 0;
    case matcher_detail::kMethodHead:
      return (mask & m::method_head) != 0;
    case matcher_detail::kMethodPost:
      return (mask & m::method_post) != 0;
    default:
      return false;
  }
}

// Key-0 rules without literals whose masks differ in what the table tells
// apart per request kind: scheme (a "|ws://" pattern keeps neither http nor
// https), type, party and method.
const std::vector<std::string> kMaskOnlyRules = {
    "|ws://",
    "|https://",
    "|http://",
    "$websocket",
    "$image",
    "$~image",
    "$third-party",
    "$~third-party",
    "$method=post",
    "$method=get|head",
    "$method=~post",
    "$other",
    "$document",
    "$subdocument,~third-party",
    "$ping,xhr",
    "$script,~third-party",
    "|ws://$~websocket",
    "|https://$script",
    "$object,font",
    "$media,stylesheet",
};

// What the table keeps per request kind must not leave out a rule that the
// mask tests accept, for any kind: each type code (unknown ones too), party
// and method, and each scheme as the url parser sets its flags: http, https,
// and ws and wss, which are neither.
TEST(AlwaysNominatedRulesTest, HandsOnEveryRuleTheMaskTestsAcceptForEveryRequestKind) {
  const auto built = build_network_image(kMaskOnlyRules);
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  const std::vector<const flat::NetworkFilter*> tables = key_zero_tables(list);
  const std::optional<AlwaysNominatedRules> always =
      AlwaysNominatedRules::of(list.view().filter_map());
  ASSERT_TRUE(always.has_value());
  ASSERT_EQ(always->size(), tables.size());
  // At most 64 rules: the table of passing rules per kind is in use.
  ASSERT_GE(tables.size(), kMaskOnlyRules.size() / 2);
  ASSERT_LE(tables.size(), 64u);

  const RequestMethod kMethods[] = {RequestMethod::get,   RequestMethod::head,
                                    RequestMethod::post,  RequestMethod::put,
                                    RequestMethod::other, RequestMethod::no_method};
  size_t accepted_total = 0;
  for (const char* url : {"http://echo.example.com/socket", "https://echo.example.com/socket",
                          "ws://echo.example.com/socket", "wss://echo.example.com/socket"}) {
    std::optional<Request> request = Request::build(url, "https://page.com/", "websocket", "get");
    ASSERT_TRUE(request.has_value()) << url;
    for (int type = 0; type < 26; ++type) {
      for (const RequestMethod method : kMethods) {
        for (const bool third_party : {false, true}) {
          request->request_type = static_cast<RequestType>(type);
          request->method = method;
          request->third_party = third_party;
          SCOPED_TRACE(::testing::Message()
                       << url << " type " << type << " method " << static_cast<int>(method)
                       << " third party " << third_party);
          std::vector<const flat::NetworkFilter*> handed_on;
          auto collect = [&](const flat::NetworkFilter& table) {
            handed_on.push_back(&table);
            return false;
          };
          RegexManager manager;
          EXPECT_FALSE(always->visit(*request, manager.check(), collect));
          for (const flat::NetworkFilter* table : tables) {
            if (!reference_mask_test(table->mask(), *request)) continue;
            ++accepted_total;
            EXPECT_NE(std::find(handed_on.begin(), handed_on.end(), table), handed_on.end())
                << "mask " << std::hex << table->mask();
          }
        }
      }
    }
  }
  EXPECT_GT(accepted_total, 1000u);
}

// The same seen from a check: "|ws://" blocks a wss url.
TEST(AlwaysNominatedRulesTest, WebsocketSchemeRuleBlocksWssUrls) {
  const Blocker blocker = Blocker::from_image(build_network_image({"|ws://"}).image);
  test_support::FakeResources resources;
  for (const char* url : {"ws://echo.example.com/socket", "wss://echo.example.com/socket"}) {
    SCOPED_TRACE(url);
    const CheckOutcome outcome = blocker.evaluate(
        test_support::make_request(url, "https://page.com/", "websocket"), resources);
    EXPECT_TRUE(outcome.filter.has_value());
  }
  EXPECT_FALSE(blocker
                   .evaluate(test_support::make_request("https://echo.example.com/socket",
                                                        "https://page.com/", "websocket"),
                             resources)
                   .filter.has_value());
}

TEST(AlwaysNominatedRulesTest, VisitStopsAtTheFirstRuleTheVisitorTakes) {
  const auto built =
      build_network_image({"/ad[0-9]/$script", "/ad[0-9]+/$third-party", "/[a-z]ad/$~image"});
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  const std::optional<AlwaysNominatedRules> always =
      AlwaysNominatedRules::of(list.view().filter_map());
  ASSERT_TRUE(always.has_value());
  ASSERT_EQ(always->size(), 3u);
  std::optional<Request> request =
      Request::build("https://x.com/bad1", "https://y.com/", "script", "get");
  ASSERT_TRUE(request.has_value());
  RegexManager manager;
  size_t seen = 0;
  auto take_second = [&](const flat::NetworkFilter&) { return ++seen == 2; };
  EXPECT_TRUE(always->visit(*request, manager.check(), take_second));
  EXPECT_EQ(seen, 2u);
}

TEST(AlwaysNominatedRulesTest, ListWithoutKeyZeroHasNoRules) {
  const auto built = build_network_image({"||tracker.com^", "/banner/ads."});
  const Blocker blocker = Blocker::from_image(built.image);
  const NetworkFilterList list = blocker.network_list(NetworkListId::filters);
  const std::optional<AlwaysNominatedRules> always =
      AlwaysNominatedRules::of(list.view().filter_map());
  ASSERT_TRUE(always.has_value());
  EXPECT_EQ(always->size(), 0u);
}

// The request's mask tests worked out once give the answers of the tests
// made on the request each time, for every kind of request and a spread of
// masks.
TEST(RequestMaskTestTest, AgreesWithTheMaskTests) {
  namespace m = network_mask;
  const NetworkFilterMask kMasks[] = {
      m::default_mask,
      m::initial | m::script,
      m::initial | m::document,
      m::initial | m::exception | m::image,
      m::initial | m::other,
      m::scheme_https | m::first_party | m::all_types,
      m::scheme_http | m::third_party | m::all_types,
      m::initial | m::all_types | m::method_post,
      m::initial | m::all_types | m::method_get | m::method_head,
      m::initial | m::ping | m::websocket | m::methods,
      m::initial | m::xmlhttprequest | m::csp_report,
      0,
      0xffffffffu,
  };
  const RequestMethod kMethods[] = {RequestMethod::get,   RequestMethod::head,
                                    RequestMethod::post,  RequestMethod::put,
                                    RequestMethod::other, RequestMethod::no_method};
  Request request;
  for (int type = 0; type < 26; ++type) {
    for (const RequestMethod method : kMethods) {
      for (int flags = 0; flags < 8; ++flags) {
        request.request_type = static_cast<RequestType>(type);
        request.method = method;
        request.third_party = (flags & 1) != 0;
        request.https = (flags & 2) != 0;
        request.http = (flags & 6) == 4;
        const RequestMaskTest test = RequestMaskTest::of(request);
        for (const NetworkFilterMask mask : kMasks) {
          SCOPED_TRACE(::testing::Message()
                       << "type " << type << " method " << static_cast<int>(method) << " flags "
                       << flags << " mask " << std::hex << mask);
          EXPECT_EQ(test.passes(mask), reference_mask_test(mask, request));
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltrosia
