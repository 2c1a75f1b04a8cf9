/*
 * Tests the network matchers. The hostname-anchor check and the block text search are compared
 * with expected rows and with std::string_view::find. Whole rules are tested through images built
 * by build_network_image and evaluated by a Blocker. image_with_rule writes a rule table by hand
 * to reach stored pattern shapes the rule parser never writes. In expect_matches, a request counts
 * as matched when evaluate reports either a filter or an exception.
 */
#include "network/network_matchers.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/image_builder.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

using test_support::build_network_image;
using test_support::FakeResources;
using test_support::make_request;

// Each row gives the rule hostname, the request hostname and the wildcard flag. "example.com"
// meets "example.community" only in the wildcard row, while "sub.example.com" and the trailing-dot
// "example.com." both match without it.
TEST(HostnameAnchorMatchesTest, Table) {
  struct Case {
    const char* rule;
    const char* request;
    bool wildcard;
    bool expected;
  };
  const Case kCases[] = {
      {"", "anything.com", false, true},
      {"example.com", "example.com", false, true},
      {"example.com", "example.com.", false, true},
      {"example.com", "example.community", false, false},
      {"example.com", "sub.example.com", false, true},
      {"example.com", "example.co", false, false},
      // Only the first occurrence counts.
      {"b.com", "ab.com.b.com", false, false},
      {"example.com", "example.community", true, true},
      {".example.com", "sub.example.com", false, true},
      {"example.", "example.org", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.rule) + " vs " + c.request);
    EXPECT_EQ(hostname_anchor_matches(c.rule, c.request, c.wildcard), c.expected);
  }
}

// The block search must answer as a byte-by-byte one: texts of every length
// around the 16-position blocks (the text held in a buffer of exactly its
// size), parts at every place, repeated first bytes, absent parts.
TEST(FindTextTest, AnswersAsStringFindAtEveryPlace) {
  const std::string alphabet = "ab/.";
  for (size_t size = 0; size <= 50; ++size) {
    std::string text;
    // The index formula runs over a four-byte alphabet, so bytes repeat unevenly. For i = 0, 1, 2,
    // 3 it picks indexes 0, 3, 2, 2, and the text starts "a.//".
    for (size_t i = 0; i < size; ++i) text.push_back(alphabet[(i * 7 + i / 3) % alphabet.size()]);
    // The text is copied into an allocation of exactly size bytes with no terminator, so any read
    // past the text's end leaves the allocation. Size 0 still allocates one byte.
    const std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    std::copy(text.begin(), text.end(), exact.get());
    const std::string_view view(exact.get(), size);
    // The fixed parts cover the empty part, bytes absent from the alphabet, and a 20-byte part
    // longer than one 16-position block.
    std::vector<std::string> parts = {"",   "z",   "/",    "ab",
                                      "zz", "a/z", "b./a", "/.ab/.ab/.ab/.ab/.ab"};
    for (size_t at = 0; at < size; ++at) {
      // Lengths 1, 4, 7, and so on up to 19 are taken at every offset, so each of these parts
      // occurs in the text at least once.
      for (size_t length = 1; length <= 19 && at + length <= size; length += 3) {
        parts.push_back(text.substr(at, length));
      }
    }
    for (const std::string& part : parts) {
      SCOPED_TRACE(text + " | " + part);
      // Comparing with view.find also checks that absent parts give npos and that the empty part
      // gives 0.
      EXPECT_EQ(find_text(view, part), view.find(part));
    }
  }
}

TEST(TextFollowingHostnameTest, FirstOccurrenceOrEmpty) {
  // Only the first "a.com" counts, so the later one in the query stays in the returned text; a
  // hostname that is missing gives an empty result.
  EXPECT_EQ(text_following_hostname("https://a.com/x?a.com", "a.com"), "/x?a.com");
  EXPECT_EQ(text_following_hostname("https://a.com/x", "b.com"), "");
}

// One rule line against requests, through a real image and the list search.
struct MatchCase {
  const char* url;
  const char* source;
  const char* type;
  bool expected;
};

// Builds one image from the single rule line and evaluates each case against it. Because
// exceptions count as matches, the same helper serves both blocking rules and @@ rules.
void expect_matches(const char* rule, std::initializer_list<MatchCase> cases) {
  auto built = build_network_image({rule});
  Blocker blocker = Blocker::from_image(built.image);
  FakeResources resources;
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(rule) + " | " + c.url + " from " + c.source + " as " + c.type);
    Request request = make_request(c.url, c.source, c.type);
    CheckOutcome outcome = blocker.evaluate(request, resources);
    bool matched = outcome.filter.has_value() || outcome.exception.has_value();
    EXPECT_EQ(matched, c.expected);
  }
}

TEST(MatchesRequestTest, RequestTypes) {
  // No rule matches a csp_report request.
  expect_matches("||ads.com^", {{"https://ads.com/", "https://x.com/", "csp_report", false},
                                {"https://ads.com/", "https://x.com/", "script", true}});
  expect_matches("/ads$image", {{"https://x.com/ads", "https://x.com/", "image", true},
                                {"https://x.com/ads", "https://x.com/", "document", false},
                                {"https://x.com/ads", "https://x.com/", "script", false}});
}

TEST(MatchesRequestTest, ExceptionRuleAppliesToDocumentsWhateverItsTypes) {
  // The exception is limited to $image, yet the document request reports both the $document filter
  // and the exception.
  auto built = build_network_image({"@@/ads$image", "/ads$document"});
  Blocker blocker = Blocker::from_image(built.image);
  FakeResources resources;
  CheckOutcome outcome =
      blocker.evaluate(make_request("https://x.com/ads", "https://x.com/", "document"), resources);
  EXPECT_TRUE(outcome.filter.has_value());
  EXPECT_TRUE(outcome.exception.has_value());
}

TEST(MatchesRequestTest, PartyAndDomains) {
  expect_matches("/ads$third-party", {{"https://x.com/ads", "https://y.com/", "script", true},
                                      {"https://x.com/ads", "https://x.com/", "script", false}});
  // A request with an empty source url fails a positive domain= and passes a negated one, as the
  // last row of each of these two calls shows.
  expect_matches("/ads$domain=site.com",
                 {{"https://x.com/ads", "https://a.site.com/", "script", true},
                  {"https://x.com/ads", "https://other.com/", "script", false},
                  {"https://x.com/ads", "", "script", false}});
  expect_matches("/ads$domain=~site.com",
                 {{"https://x.com/ads", "https://site.com/", "script", false},
                  {"https://x.com/ads", "https://other.com/", "script", true},
                  {"https://x.com/ads", "", "script", true}});
}

TEST(MatchesRequestTest, HostnameAnchoredRightAnchoredVoidPattern) {
  // "example.com.evil.net" holds the hostname followed by a dot, yet it fails because more labels
  // follow, while "example.com./" with only a trailing dot matches.
  expect_matches("||example.com^", {{"https://example.com/", "", "script", true},
                                    {"https://sub.example.com/", "", "script", true},
                                    {"https://example.com./", "", "script", true},
                                    {"https://example.com.evil.net/", "", "script", false}});
}

TEST(MatchesRequestTest, PatternKinds) {
  expect_matches("|https://a.com/x|", {{"https://a.com/x", "", "script", true},
                                       {"https://a.com/xy", "", "script", false}});
  expect_matches("/banner.js|", {{"https://a.com/banner.js", "", "script", true},
                                 {"https://a.com/banner.js?x", "", "script", false}});
  // In the second case "banner" is followed by "x", which is not a separator, so "^" fails there.
  expect_matches("ads*banner^", {{"https://a.com/ads/big/banner/", "", "script", true},
                                 {"https://a.com/ads/bannerx", "", "script", false}});
  expect_matches("||a.com/path", {{"https://a.com/path/x", "", "script", true},
                                  // The path after "||host" is left-anchored.
                                  {"https://a.com/other/path", "", "script", false},
                                  {"https://b.com/path", "", "script", false}});
  expect_matches("||a.com^*/ad/", {{"https://a.com/x/ad/", "", "script", true},
                                   {"https://a.com/x/ab/", "", "script", false}});
  // The rule is a regular expression: "ban+er" needs at least one "n", so "bannner" matches and
  // "baer" does not.
  expect_matches("/\\/ban+er\\//", {{"https://a.com/bannner/", "", "script", true},
                                    {"https://a.com/baer/", "", "script", false}});
}

// An image whose filters list holds one hand-written rule under key 0, with
// pattern fields the rule parser never writes (an empty `multi_patterns`).
std::shared_ptr<const EngineImage> image_with_rule(NetworkFilterMask mask,
                                                   std::optional<std::string> single,
                                                   std::optional<std::vector<std::string>> multi) {
  flatbuffers::FlatBufferBuilder fbb;
  flatbuffers::Offset<flatbuffers::String> single_offset;
  // Strings and vectors are created before NetworkFilterBuilder starts, because FlatBuffers allows
  // no other object to be built while a table is under construction.
  if (single) single_offset = fbb.CreateString(*single);
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> multi_offset;
  if (multi) multi_offset = fbb.CreateVectorOfStrings(*multi);
  flat::NetworkFilterBuilder rule(fbb);
  rule.add_mask(mask);
  if (single) rule.add_single_pattern(single_offset);
  if (multi) rule.add_multi_patterns(multi_offset);
  auto rule_offset = rule.Finish();
  test_support::RootParts parts;
  // Every list is written, and only the filters list gets the rule, under key 0, which is the key
  // that is searched for every request.
  for (size_t id = 0; id < kNetworkListCount; ++id) {
    TokenFilterMultimapBuilder filters;
    if (id == static_cast<size_t>(NetworkListId::filters)) filters.push({0, 0, rule_offset});
    parts.lists.push_back(test_support::write_network_list(fbb, std::move(filters)));
  }
  parts.cosmetic = test_support::write_cosmetic_table(fbb, test_support::CosmeticParts{});
  std::vector<uint8_t> bytes = test_support::finish_image(fbb, parts);
  return EngineImage::open(AlignedImageBuffer::copy_from(bytes));
}

TEST(MatchesRequestTest, VoidAndEmptyStoredPatterns) {
  namespace m = network_mask;
  // The mask allows every type, both parties and both schemes, so only the anchor bits and the
  // pattern fields decide each row.
  const NetworkFilterMask any =
      m::all_types | m::first_party | m::third_party | m::scheme_http | m::scheme_https;
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    NetworkFilterMask anchors;
    std::optional<std::string> single;
    std::optional<Texts> multi;
    bool expected;
  };
  const Case kCases[] = {
      // A multi pattern without texts is no pattern at all.
      {"empty multi", 0, std::nullopt, Texts{}, true},
      {"empty multi, left", m::left_anchor, std::nullopt, Texts{}, true},
      {"empty multi, both anchors", m::left_anchor | m::right_anchor, std::nullopt, Texts{}, true},
      {"empty multi, right", m::right_anchor, std::nullopt, Texts{}, true},
      {"multi with a text", 0, std::nullopt, Texts{"zzz"}, false},
      // An empty single text fits every text, except in the equality test.
      {"empty single", 0, "", std::nullopt, true},
      {"empty single, left", m::left_anchor, "", std::nullopt, true},
      {"empty single, right", m::right_anchor, "", std::nullopt, true},
      {"empty single, both anchors", m::left_anchor | m::right_anchor, "", std::nullopt, false},
      // single_pattern wins over multi_patterns.
      {"single beside multi", 0, "zzz", Texts{"/x"}, false},
  };
  FakeResources resources;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row builds its own image and Blocker, so no state carries from one row to the next.
    Blocker blocker = Blocker::from_image(image_with_rule(any | c.anchors, c.single, c.multi));
    CheckOutcome outcome =
        blocker.evaluate(make_request("https://a.com/x", "https://b.com/", "script"), resources);
    EXPECT_EQ(outcome.filter.has_value(), c.expected);
  }
}

TEST(MatchesRequestTest, MatchCaseComparesTheUrlAsReceived) {
  // With match-case the stored pattern keeps its capitals and is compared with the url as given,
  // so "/ads/" in lower case misses.
  expect_matches("/Ads/$match-case", {{"https://a.com/Ads/", "", "script", true},
                                      {"https://a.com/ads/", "", "script", false}});
  // Without match-case the pattern is lower-cased and meets the lower-cased url.
  expect_matches("/Ads/", {{"https://a.com/ADS/", "", "script", true},
                           {"https://a.com/ads/", "", "script", true}});
}

}  // namespace
}  // namespace veltrosia
