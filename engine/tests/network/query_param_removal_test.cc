#include "network/query_param_removal.h"

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

// Removeparam-list matches naming `names` in order (a null name: a match
// without a value).
std::vector<ListMatch> matches_naming(const std::vector<const char*>& names) {
  std::vector<ListMatch> matches;
  for (const char* name : names) {
    ListMatch match;
    match.mask = network_mask::default_mask;
    if (name != nullptr) match.modifier_option = name;
    matches.push_back(std::move(match));
  }
  return matches;
}

// The rewrite as the steps give it: every parameter tested against every
// match, then the kept ones joined in order.
std::optional<std::string> reference_rewrite(std::string_view url,
                                             const std::vector<ListMatch>& matches) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(question + 1);
  const size_t hash = rest.find('#');
  const std::string_view query = rest.substr(0, hash);
  std::vector<QueryParam> params;
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        amp == std::string_view::npos ? query.substr(start) : query.substr(start, amp - start);
    QueryParam param;
    const size_t eq = piece.find('=');
    param.key = piece.substr(0, eq);
    if (eq != std::string_view::npos) param.value = piece.substr(eq + 1);
    params.push_back(param);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  bool removed = false;
  for (const ListMatch& match : matches) {
    if (!match.modifier_option) continue;
    for (QueryParam& param : params) {
      if (param.value && !param.value->empty() && param.key == *match.modifier_option) {
        removed |= param.keep;
        param.keep = false;
      }
    }
  }
  if (!removed) return std::nullopt;
  std::string new_query;
  bool first = true;
  for (const QueryParam& param : params) {
    if (!param.keep) continue;
    if (!first) new_query += '&';
    first = false;
    write_query_param(param, new_query);
  }
  std::string out(url.substr(0, question));
  if (!new_query.empty()) out += "?" + new_query;
  if (hash != std::string_view::npos) out += rest.substr(hash);
  return out;
}

TEST(QueryParamRemovalTest, RemovesValuedParametersByExactName) {
  struct Case {
    const char* url;
    std::vector<const char*> names;
    std::optional<std::string> rewritten;
  };
  const Case kCases[] = {
      {"https://x.com/p?a=1&b=2#f", {"a"}, "https://x.com/p?b=2#f"},
      {"https://x.com/p?a=1&b=2#f", {"a", "b"}, "https://x.com/p#f"},
      {"https://x.com/p?a=1&b=2#f", {"c"}, std::nullopt},
      // An empty value or no '=' is never removed.
      {"https://x.com/p?a=&b", {"a", "b"}, std::nullopt},
      // Empty pieces stay; a lone empty piece writes as nothing.
      {"https://x.com/p?a=1&&b=2", {"a"}, "https://x.com/p?&b=2"},
      {"https://x.com/p?a=1&", {"a"}, "https://x.com/p"},
      // The first '?' opens the query, even inside the fragment.
      {"https://x.com/p#x?a=1", {"a"}, "https://x.com/p#x"},
      {"https://x.com/p?a=1?a=2&a=3", {"a"}, "https://x.com/p"},
      {"https://x.com/p?a=1#b=2&a=3", {"a"}, "https://x.com/p#b=2&a=3"},
      // Case-sensitive; the key is up to the first '='.
      {"https://x.com/p?A=1&a=1", {"a"}, "https://x.com/p?A=1"},
      {"https://x.com/p?a==1&a", {"a"}, "https://x.com/p?a"},
      {"https://x.com/p?b=1&a=2&c=3&a=4", {"a"}, "https://x.com/p?b=1&c=3"},
      // A name met twice, and a match without a name.
      {"https://x.com/p?a=1&b=2", {"a", nullptr, "a"}, "https://x.com/p?b=2"},
      {"https://x.com/p?a=1", {nullptr}, std::nullopt},
      {"https://x.com/p?a=1", {}, std::nullopt},
      {"https://x.com/p", {"a"}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const std::vector<ListMatch> matches = matches_naming(c.names);
    EXPECT_EQ(remove_query_params(c.url, matches), c.rewritten);
    EXPECT_EQ(reference_rewrite(c.url, matches), c.rewritten);
  }
}

// Generated urls of short parameters with names, empty values, missing
// '=', empty pieces, and a '#' or a second '?' among the separators: the
// rewrite agrees with the steps taken one by one.
TEST(QueryParamRemovalTest, AgreesWithTheStepsOnGeneratedUrls) {
  const std::vector<std::string_view> kParams = {"a=1", "a=",  "a",  "b=2", "ab=1",
                                                 "A=1", "a==", "=1", "",    "c=3"};
  const std::vector<std::string_view> kSeparators = {"&", "&", "&", "&", "#", "?"};
  const std::vector<const char*> kNames = {"a", "b", "ab", "A", "", nullptr};
  std::vector<std::string> other_names;
  for (int i = 0; i < 100; ++i) other_names.push_back("n" + std::to_string(i));
  std::mt19937 random(20261217);
  auto next = [&](uint64_t n) { return random() % n; };
  size_t rewritten = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string url = next(8) == 0 ? "https://x.com/p#" : "https://x.com/p?";
    for (uint64_t i = next(6); i > 0; --i) {
      url += kParams[next(kParams.size())];
      if (i > 1) url += kSeparators[next(kSeparators.size())];
    }
    // Now and then more names than a check usually meets, most of them
    // naming nothing in the url.
    std::vector<const char*> names;
    for (uint64_t i = next(4); i > 0; --i) names.push_back(kNames[next(kNames.size())]);
    if (next(4) == 0) {
      for (size_t i = 0; i < other_names.size(); ++i) names.push_back(other_names[i].c_str());
    }
    SCOPED_TRACE(url);
    const std::vector<ListMatch> matches = matches_naming(names);
    const std::optional<std::string> expected = reference_rewrite(url, matches);
    rewritten += expected.has_value();
    EXPECT_EQ(remove_query_params(url, matches), expected);
  }
  // Both answers are common.
  EXPECT_GT(rewritten, 500u);
  EXPECT_LT(rewritten, 4500u);
}

TEST(QueryParamRemovalTest, WritesAParameterWithOrWithoutItsValue) {
  std::string out;
  write_query_param({"a", "1"}, out);
  write_query_param({"b", ""}, out);
  write_query_param({"c", std::nullopt}, out);
  EXPECT_EQ(out, "a=1b=c");
}

}  // namespace
}  // namespace veltrosia
