/*
 * Tests the cosmetic cache's page queries against tables that the real builder makes from rule
 * lines. It covers how a host becomes entity and hostname hashes, how hide selectors and
 * exceptions merge, procedural actions, scriptlet scripts gated by list permissions, and the
 * class/id lookup of generic selectors. query() passes the host and the start of its registrable
 * domain to query_hostname, with one shared FakeResources, so every test reads the same made-up
 * templates. Answers come back as hash sets, which sorted() turns into ordered vectors so the
 * comparisons are exact.
 */
#include "cosmetic/cosmetic_filter_cache.h"

#include <algorithm>
#include <string>
#include <vector>

#include <absl/container/node_hash_map.h>
#include <gtest/gtest.h>

#include "base/hashes.h"
#include "base/internal_error.h"
#include "cosmetic/cosmetic_json.h"
#include "test_support/cosmetic_tables.h"
#include "test_support/long_hosts.h"
#include "url/parser.h"

namespace veltrosia {
namespace {

using test_support::BuiltCosmeticTable;
using test_support::CosmeticLine;

// Every scriptlet "<name>" resolves to a template that writes "<name>(arg)";
// the scriptlet "p" needs the permission bits 3.
class FakeResources final : public ResourceStorage {
 public:
  // try_emplace leaves an existing entry untouched, so a name's resource is filled in only on its
  // first lookup and every later lookup returns that same object.
  const StoredResource* find(std::string_view name) const override {
    auto [found, made] = made_.try_emplace(std::string(name));
    StoredResource& resource = found->second;
    if (made) {
      resource.name = std::string(name);
      resource.kind = ResourceKind::of_template();
      // Drops the last three characters of the name, so "foo.js" becomes the template
      // "foo({{1}});".
      resource.content.data = std::string(name.substr(0, name.size() - 3)) + "({{1}});";
      // Only "p.js" needs permission; in Scriptlets, a.com has rules from lists with bits 1 and 2
      // and gets the p script, while b.com, with only bits 1, gets none.
      if (name == "p.js") resource.permission = PermissionBits{3};
    }
    return &resource;
  }

 private:
  // Node storage keeps each entry at one address across rehashing, so pointers returned by find
  // stay valid as more names are added; mutable lets the const find fill it.
  mutable absl::node_hash_map<std::string, StoredResource> made_;  // stable addresses
};

// flat_hash_set iterates in no fixed order, so the texts are copied out and sorted before
// comparing.
template <typename Text>
std::vector<std::string> sorted(const absl::flat_hash_set<Text>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the given order, so the expected hash lists in PageHashes are compared order and all.
std::vector<Hash> hashes_of(std::initializer_list<std::string_view> names) {
  std::vector<Hash> out;
  for (auto name : names) out.push_back(hash_text(name));
  return out;
}

CosmeticPageResult query(const BuiltCosmeticTable& built, std::string_view host,
                         bool generichide = false) {
  // One instance for all queries, so resources made in one test are reused by the next.
  static const FakeResources resources;
  return query_hostname(built.table(), host, registrable_domain_range(host).start, generichide,
                        resources);
}

TEST(PageHashes, Order) {
  struct Case {
    std::string_view host;
    std::vector<Hash> entities;
    std::vector<Hash> hostnames;
  };
  // A name longer than a domain name is its own registrable domain: its first
  // label and the rest are its entities, and it has no parent domains.
  const std::string long_name = "x." + test_support::name_of_length(300);
  // For "shop.example.com" the entities are the registrable domain without its suffix ("example"),
  // then each longer prefix ("shop.example"), then the suffix "com"; hostnames run from
  // "example.com" out to the full host.
  const Case kCases[] = {
      {"shop.example.com", hashes_of({"example", "shop.example", "com"}),
       hashes_of({"example.com", "shop.example.com"})},
      {long_name, hashes_of({"x", std::string_view(long_name).substr(2)}), hashes_of({long_name})},
      {"a.b.example.co.uk", hashes_of({"example", "b.example", "a.b.example", "co.uk"}),
       hashes_of({"example.co.uk", "b.example.co.uk", "a.b.example.co.uk"})},
      {"localhost", {}, hashes_of({"localhost"})},
      {"co.uk", hashes_of({"co", "uk"}), hashes_of({"co.uk"})},
      {"", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    // The offset where the registrable domain starts within the host, e.g. where "example.com"
    // begins in "shop.example.com".
    const size_t start = registrable_domain_range(c.host).start;
    EXPECT_EQ(page_entity_hashes(c.host, start), c.entities);
    EXPECT_EQ(page_hostname_hashes(c.host, start), c.hostnames);
  }
}

TEST(QueryHostname, HideAndExceptions) {
  const BuiltCosmeticTable built({
      {"example.com##.ad"},
      {"example.com#@#.ad"},
      {"example.com#@#.x"},
      {"##div.ad"},
      {"example.com#@#div.ad"},
      {"example.com##.same"},
      {"shop.example.com##.same"},
      {"##.same"},
      {"##[misc]"},
      {"shop.example.com##.shop"},
      {"com##.tld"},
      {"uk##.uk"},
      {"example.*##.entity"},
      {"localhost##.local"},
  });
  struct Case {
    std::string_view host;
    std::vector<std::string> hide;
    std::vector<std::string> exceptions;
  };
  // Exceptions remove even a generic selector (div.ad) under example.com, and ".x" is listed
  // though nothing hides it; "uk##.uk" matches nowhere because "co.uk" is a single suffix entity,
  // while "example.*" reaches .org and .co.uk.
  const Case kCases[] = {
      {"shop.example.com",
       {".entity", ".same", ".shop", ".tld", "[misc]"},
       {".ad", ".x", "div.ad"}},
      {"example.com", {".entity", ".same", ".tld", "[misc]"}, {".ad", ".x", "div.ad"}},
      {"example.org", {".entity", "[misc]", "div.ad"}, {}},
      {"example.co.uk", {".entity", "[misc]", "div.ad"}, {}},
      {"other.net", {"[misc]", "div.ad"}, {}},
      {"localhost", {".local", "[misc]", "div.ad"}, {}},
      {"", {"[misc]", "div.ad"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    const CosmeticPageResult result = query(built, c.host);
    EXPECT_EQ(sorted(result.hide), c.hide);
    EXPECT_EQ(sorted(result.exceptions), c.exceptions);
    EXPECT_FALSE(result.generichide);
    EXPECT_EQ(result.script, "");
  }
}

TEST(QueryHostname, GenericHideKeepsHostSelectors) {
  const BuiltCosmeticTable built({{"##[misc]"}, {"example.com##.host"}});
  // With generichide set, the generic "[misc]" is dropped but the host's own selector stays.
  const CosmeticPageResult result = query(built, "example.com", true);
  EXPECT_TRUE(result.generichide);
  EXPECT_EQ(sorted(result.hide), std::vector<std::string>{".host"});
}

TEST(QueryHostname, ProceduralActions) {
  const BuiltCosmeticTable built({{"example.com##.ad:remove()"},
                                  {"sub.example.com#@#.ad:remove()"},
                                  {"example.com##.b:style(x)"}});
  const std::string remove =
      R"({"selector":[{"type":"css-selector","arg":".ad"}],"action":{"type":"remove"}})";
  const std::string style =
      R"({"selector":[{"type":"css-selector","arg":".b"}],"action":{"type":"style","arg":"x"}})";
  EXPECT_EQ(sorted(query(built, "example.com").procedural_actions),
            (std::vector<std::string>{remove, style}));
  // The sub.example.com exception cancels the inherited remove() action and leaves style().
  EXPECT_EQ(sorted(query(built, "sub.example.com").procedural_actions),
            std::vector<std::string>{style});
}

TEST(QueryHostname, Scriptlets) {
  const BuiltCosmeticTable built({
      {"example.com##+js(foo)"},
      {"sub.example.com#@#+js()"},
      {"example.com##+js(bar, 1)"},
      {"other.example.com#@#+js(bar, 1)"},
      {"a.com##+js(p)", PermissionBits{1}},
      {"a.com##+js(p)", PermissionBits{2}},
      {"b.com##+js(p)", PermissionBits{1}},
  });
  // foo was given no argument, so the placeholder "{{1}}" stays in its text.
  const std::string foo = "try {\nfoo({{1}});\n} catch ( e ) { }\n";
  const std::string bar = "try {\nbar(1);\n} catch ( e ) { }\n";
  // The empty "#@#+js()" exception cancels every scriptlet on sub.example.com, whereas
  // other.example.com cancels only bar and keeps foo.
  EXPECT_EQ(query(built, "sub.example.com").script, "");
  EXPECT_EQ(query(built, "other.example.com").script, foo);
  const std::string both = query(built, "example.com").script;
  // Both scriptlets apply to example.com, and the test accepts them in either order.
  EXPECT_TRUE(both == foo + bar || both == bar + foo) << both;
  EXPECT_EQ(query(built, "a.com").script, "try {\np({{1}});\n} catch ( e ) { }\n");
  EXPECT_EQ(query(built, "b.com").script, "");
}

class HiddenSelectors : public ::testing::Test {
 protected:
  HiddenSelectors()
      : built_({{"##.ad"},
                {"##.ad > p"},
                {"##.ad.x"},
                {"###top"},
                {"###top div"},
                {"##.q\\\"b\\\\"},
                {"##.\xC3\xA9t\xC3\xA9"},
                {"##.solo > a"}}) {}

  // Returns the JSON array text of the selectors keyed by the given class and id names, minus any
  // exact-match exceptions.
  std::string run(std::vector<std::string_view> classes, std::vector<std::string_view> ids,
                  absl::flat_hash_set<std::string> exceptions = {}) {
    const std::vector<std::string> found =
        hidden_selectors(built_.table(), classes, ids, exceptions);
    return json_string_array(found);
  }

  BuiltCosmeticTable built_;
};

TEST_F(HiddenSelectors, Lookups) {
  EXPECT_EQ(run({}, {}, {".ad"}), "[]");
  EXPECT_EQ(run({"ad"}, {}), R"([".ad",".ad > p",".ad.x"])");
  EXPECT_EQ(run({"ad"}, {}, {".ad", ".ad.x"}), R"([".ad > p"])");
  // A repeated name returns its selectors again, with no de-duplication.
  EXPECT_EQ(run({"ad", "ad"}, {}), R"([".ad",".ad > p",".ad.x",".ad",".ad > p",".ad.x"])");
  // Unknown and empty names add nothing; class matches come before id matches.
  EXPECT_EQ(run({"solo", "none", ""}, {"top"}), R"([".solo > a","#top","#top div"])");
  // "ad" given as an id does not reach the ".ad" class selectors.
  EXPECT_EQ(run({}, {"top", "ad"}), R"(["#top","#top div"])");
  EXPECT_EQ(run({"q\"b\\"}, {}), R"([".q\\\"b\\\\"])");
  EXPECT_EQ(run({"\xC3\xA9t\xC3\xA9"}, {}), "[\".\xC3\xA9t\xC3\xA9\"]");
}

}  // namespace
}  // namespace veltrosia
