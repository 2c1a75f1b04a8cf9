// The indexed request decision against a naive one.
//
// An engine is built from real rule lines (fixtures/network_rules.txt) and
// generated rules that exercise anchors, wildcards, domains, party, types,
// important, exceptions, badfilter, tags, redirects and removeparam. For
// thousands of generated requests, `Blocker::evaluate` (which finds
// candidates through the lists' domain and token indexes) must agree with a
// reference that tests every rule table stored in each list with the same
// `matches_request`, without looking at any key, and then applies the
// decision order: importants, tagged, filters; an exception only for a
// non-important blocking rule; the redirect of highest priority among the
// non-excepted redirect matches; the removeparam rewrite unless important.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_testing.h"
#include "network/blocker.h"
#include "network/redirect_selection.h"
#include "test_support/network_image.h"

namespace veltrosia {
namespace {

namespace m = network_mask;
using test_support::FakeResources;

// A fixed generator so that every run sees the same rules and requests.
class SplitMix64 {
 public:
  // Any seed is accepted, and the same seed always yields the same sequence from next.
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  // Each call adds a fixed step to the state and then mixes the sum with shifts and
  // multiplications.
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Returns a value in [0, n) from the remainder of next. An n of 0 gives 0 rather than dividing
  // by zero.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  // True when below(100) falls under p, so about p calls in 100. A p of 0 is never true and 100 or
  // more is always true.
  bool percent(unsigned p) { return below(100) < p; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The vector must not be empty, because below(0) is 0 and index 0 would then be read.
    return items[below(items.size())];
  }

 private:
  // Each call of below, percent and pick advances this, so the order of calls fixes every
  // generated rule and request.
  uint64_t state_;
};

std::string read_fixture(const char* name) {
  // Resolved from the directory named in __FILE__ rather than the working directory.
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  // A missing file fails the test without stopping it, and the function then returns an empty
  // text.
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps whole lines, dropping empty ones and those that start with '!'.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '!') lines.push_back(line);
  }
  return lines;
}

// Names met in the rules, reused to make requests that hit them: the
// generated rules draw on the first lists only; requests also on the names
// learned from the real rules.
struct Vocabulary {
  // Generated rules take hosts only from here. Requests use these or learned hosts, sometimes
  // under a prefix.
  std::vector<std::string> hosts = {"ads.example.com", "example.com",   "cdn.site.org",
                                    "tracker.net",     "track.io",      "img.news.co.uk",
                                    "static.shop.de",  "media.video.tv"};
  // "/Ads/Banner.JS" differs from "/ads/" and "/banner" only by case. "/" alone is never used as a
  // rule path.
  std::vector<std::string> paths = {
      "/ads/",         "/banner",    "/pixel.gif", "/track.js",      "/api/v1/collect",
      "/img/logo.png", "/adserver/", "/b.js",      "/Ads/Banner.JS", "/"};
  // Feeds domain= options and the pages that requests come from.
  std::vector<std::string> sources = {"example.com", "site.org",  "www.site.org", "shop.de",
                                      "video.tv",    "other.net", "track.io",     "news.co.uk"};
  // Feeds removeparam options and the queries appended to request URLs.
  std::vector<std::string> params = {"utm_source", "fbclid", "gclid", "caid", "c", "ref"};
  // Filled by learn_from_rules from the fixture. Only requests draw on these three.
  std::vector<std::string> learned_hosts;
  std::vector<std::string> learned_paths;
  std::vector<std::string> learned_sources;
};

// Hosts, paths and source domains of the real rules.
void learn_from_rules(const std::vector<std::string>& rules, Vocabulary& vocabulary) {
  for (const std::string& rule : rules) {
    std::string_view line = rule;
    // Once "@@" is removed, exception rules are read the same way as blocking rules.
    if (line.starts_with("@@")) line.remove_prefix(2);
    if (line.starts_with("||")) {
      line.remove_prefix(2);
      size_t end = line.find_first_of("^/$*");
      std::string_view host = line.substr(0, end);
      if (!host.empty() && host.find('*') == std::string_view::npos)
        vocabulary.learned_hosts.emplace_back(host);
      if (end != std::string_view::npos && line[end] == '/') {
        std::string path(line.substr(end, line.find('$', end) - end));
        std::replace(path.begin(), path.end(), '*', 'x');
        std::replace(path.begin(), path.end(), '^', '/');
        vocabulary.learned_paths.push_back(path);
      }
    }
    // Searched in the whole rule, so exception rules and rules without a "||" pattern add sources
    // too.
    size_t domain = rule.find("domain=");
    if (domain != std::string::npos) {
      std::string_view value = std::string_view(rule).substr(domain + 7);
      // Keeps the text up to the next option, then the first '|' entry without its '~'. For
      // example, "domain=~a.com|b.com,script" yields "a.com".
      value = value.substr(0, value.find(','));
      std::string_view first = value.substr(0, value.find('|'));
      if (first.starts_with('~')) first.remove_prefix(1);
      if (!first.empty() && first.find('*') == std::string_view::npos) {
        vocabulary.learned_sources.emplace_back(first);
      }
    }
  }
}

// Draws 260 rules in a fixed order of rng calls. About 6 in 100 are followed by a badfilter copy.
std::vector<std::string> generated_rules(SplitMix64& rng, const Vocabulary& v) {
  const std::vector<std::string> types = {
      "script", "image", "~image", "xmlhttprequest", "websocket", "document", "subdocument",
      "ping",   "media", "font",   "stylesheet",     "other",     "~script"};
  std::vector<std::string> rules;
  for (int i = 0; i < 260; ++i) {
    const std::string& host = rng.pick(v.hosts);
    std::string path = rng.pick(v.paths);
    if (path.size() < 3) path = "/ads/";  // "/" alone would match nearly every url
    std::string pattern;
    // Twelve outcomes: eleven patterns, plus an empty pattern from the default, about one rule in
    // twelve.
    switch (rng.below(12)) {
      case 0:
        pattern = "||" + host + "^";
        break;
      case 1:
        pattern = "||" + host + path;
        break;
      case 2:
        // Keeps the second half of the path after the wildcard. "/track.js" has 9 bytes and keeps
        // "ck.js".
        pattern = "||" + host + "^*" + path.substr(path.size() / 2);
        break;
      case 3:
        pattern = "|https://" + host + path;
        break;
      case 4:
        pattern = path + "|";
        break;
      case 5:
        pattern = path;
        break;
      case 6:
        pattern = "*" + path.substr(0, 3) + "*" + path.substr(path.size() / 2);
        break;
      case 7:
        pattern = "||" + host.substr(0, host.rfind('.')) + ".*" + path;
        break;
      case 8:
        // A regular-expression pattern, so the naive scan also needs the regex check.
        pattern = "/\\/(ads?|banner)[\\/.]/";
        break;
      case 9:
        pattern = (rng.percent(50) ? "|wss://" : "|ws://") + host;
        break;
      case 10:
        pattern = "||" + host + path + "|";
        break;
      default:
        pattern = "";
        break;
    }
    std::vector<std::string> options;
    // Options are collected first and joined at the end: party, then zero to two types (repeats
    // possible), then domains.
    if (rng.percent(25)) options.push_back(rng.percent(50) ? "third-party" : "~third-party");
    for (size_t n = rng.below(3); n > 0; --n) options.push_back(rng.pick(types));
    // A rule without a pattern always names its source domains, so that no
    // single rule decides every request.
    if (pattern.empty() || rng.percent(35)) {
      std::string domains = "domain=" + rng.pick(v.sources);
      // Adds an excluded source and, more rarely, another included one. Picks may repeat the first
      // domain.
      if (rng.percent(40)) domains += "|~" + rng.pick(v.sources);
      if (rng.percent(20)) domains += "|" + rng.pick(v.sources);
      options.push_back(domains);
    }
    if (rng.percent(10)) options.push_back("match-case");
    // About a quarter of rules are exceptions. Only non-exceptions can become important, about 8
    // in 100 of them.
    bool exception = rng.percent(25);
    if (!exception && rng.percent(8)) options.push_back("important");
    // Twelve outcomes again. Removeparam takes two of them, and the four default outcomes add no
    // modifier.
    switch (rng.below(12)) {
      case 0:
        options.push_back("redirect=noopjs");
        break;
      case 1:
        // The resource name gets a suffix from 0 to 4.
        options.push_back("redirect=nooptext:" + std::to_string(rng.below(5)));
        break;
      case 2:
        options.push_back("redirect-rule=noopjs:-1");
        break;
      case 3:
        options.push_back("redirect=locked.js:3");
        break;
      case 4:
      case 7:
        options.push_back("removeparam=" + rng.pick(v.params));
        break;
      case 5:
        options.push_back("csp=script-src 'none'");
        break;
      case 6:
        options.push_back(rng.percent(50) ? "tag=t1" : "tag=t2");
        break;
      default:
        break;
    }
    // Gives "@@" for exceptions, then the pattern, then "$" before the first option and ","
    // between the rest, for example "@@||track.io^$script,domain=shop.de".
    std::string line = (exception ? "@@" : "") + pattern;
    for (size_t k = 0; k < options.size(); ++k) line += (k == 0 ? "$" : ",") + options[k];
    rules.push_back(line);
    // The copy repeats the whole line plus badfilter, joined with "$" when the rule has no
    // options.
    if (rng.percent(6)) rules.push_back(line + (options.empty() ? "$badfilter" : ",badfilter"));
  }
  return rules;
}

struct GeneratedRequest {
  std::string url;
  std::string source;
  std::string type;
};

// Builds count requests in a fixed order of rng calls. Each request holds the three strings given
// to Request::build.
std::vector<GeneratedRequest> generated_requests(SplitMix64& rng, const Vocabulary& v,
                                                 size_t count) {
  // Mixes standard names with aliases and spellings such as "Script" and "unknown". Both
  // evaluations receive whatever request Request::build makes of them.
  const std::vector<std::string> types = {
      "script",      "image",  "xmlhttprequest", "xhr",        "stylesheet", "font",   "sub_frame",
      "subdocument", "media",  "ping",           "beacon",     "websocket",  "other",  "document",
      "main_frame",  "object", "imageset",       "csp_report", "Script",     "unknown"};
  // Repeats weight the draw: https 3 in 8, http 2 in 8, and wss, ws and ftp 1 each.
  const std::vector<std::string> schemes = {"https://", "https://", "https://", "http://",
                                            "http://",  "wss://",   "ws://",    "ftp://"};
  // Half the picks add no prefix. The rest put the host under a subdomain.
  const std::vector<std::string> prefixes = {"", "", "", "www.", "a.", "sub.deep."};
  std::vector<GeneratedRequest> requests;
  for (size_t i = 0; i < count; ++i) {
    GeneratedRequest r;
    // About 40 in 100 requests use a learned host, and half of those also take a learned path.
    bool learned = rng.percent(40);
    std::string host = rng.pick(prefixes) + rng.pick(learned ? v.learned_hosts : v.hosts);
    std::string path = rng.pick(learned && rng.percent(50) ? v.learned_paths : v.paths);
    // About one request in ten uppercases one path byte, if the chosen byte is a lowercase letter.
    if (rng.percent(10) && !path.empty()) {
      size_t at = rng.below(path.size());
      if (path[at] >= 'a' && path[at] <= 'z') path[at] = static_cast<char>(path[at] - 'a' + 'A');
    }
    r.url = rng.pick(schemes) + host + path;
    if (rng.percent(40)) {
      // The value is 0 to 99. The optional tail adds a parameter valued "x" and a bare "q", which
      // has_valued_param treats as valueless.
      r.url += "?" + rng.pick(v.params) + "=" + std::to_string(rng.below(100));
      if (rng.percent(50)) r.url += "&" + rng.pick(v.params) + "=x&q";
      if (rng.percent(20)) r.url += "#frag";
    }
    // Six in ten come from a page on a source domain. Three in ten use the request's own host. One
    // in ten has an empty or unparseable source.
    size_t source_kind = rng.below(10);
    if (source_kind < 6) {
      r.source = (rng.percent(70) ? "https://" : "http://") + rng.pick(prefixes) +
                 rng.pick(rng.percent(40) ? v.learned_sources : v.sources) + "/page";
    } else if (source_kind < 9) {
      r.source = "https://" + host + "/";
    } else {
      r.source = rng.percent(50) ? "" : "not a url";
    }
    r.type = rng.pick(types);
    requests.push_back(std::move(r));
  }
  return requests;
}

// Every rule table that one list's two indexes reach, each once.
std::vector<const flat::NetworkFilter*> stored_rules(const Blocker& blocker, NetworkListId id) {
  // The list's flatbuffer table inside the blocker's image.
  const flat::NetworkFilterList& list = blocker.network_list(id).view().table();
  std::vector<const flat::NetworkFilter*> rules;
  // A table pointer can appear in both indexes or several times in one. Sorting by address and
  // erasing adjacent repeats leaves each table once.
  for (const auto* values : {list.filter_map_values(), list.opt_domains_map_values()}) {
    for (const flat::NetworkFilter* table : *values) rules.push_back(table);
  }
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

// The mask is read once here, not again for every request.
struct StoredRule {
  const flat::NetworkFilter* table;
  NetworkFilterMask mask;
};

// The rules of every list, read once.
struct NaiveLists {
  // Indexed by NetworkListId cast to size_t. Each entry holds that list's rules in address order.
  std::vector<StoredRule> lists[kNetworkListCount];

  // Reads every list once, before any request is evaluated.
  explicit NaiveLists(const Blocker& blocker) {
    for (size_t id = 0; id < kNetworkListCount; ++id) {
      for (const flat::NetworkFilter* table :
           stored_rules(blocker, static_cast<NetworkListId>(id))) {
        lists[id].push_back({table, table->mask()});
      }
    }
  }
};

// The matching rules of one list whose tag (if any) is in `tags`.
std::vector<StoredRule> naive_matches(const Blocker& blocker, const NaiveLists& naive,
                                      NetworkListId id, const Request& request, const TagSet& tags,
                                      RegexCheck& regex_check) {
  std::vector<StoredRule> matches;
  // The start of the image buffer, from which each table's byte offset is taken for its view.
  const uint8_t* base = blocker.image().data().data();
  // Tests every stored rule; no domain or token key narrows the search.
  for (const StoredRule& rule : naive.lists[static_cast<size_t>(id)]) {
    uint64_t position = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(rule.table) - base);
    NetworkFilterView view{&blocker.image(), rule.table, position, rule.mask};
    if (!matches_request(view, request, regex_check)) continue;
    // An untagged rule always passes. A tagged one passes only if its tag is in `tags`, so the
    // empty set drops every tagged rule.
    if (rule.table->tag() != nullptr && !tags.contains(rule.table->tag()->string_view())) continue;
    matches.push_back(rule);
  }
  return matches;
}

// The expected decision for one request, compared field by field with CheckOutcome.
struct NaiveOutcome {
  bool filter = false;
  bool exception = false;
  bool important = false;
  // The redirect values that share the highest priority; any may win,
  // depending on the search order the index gives.
  std::vector<std::string_view> redirect_names;
  // The parameter names of every matching removeparam rule, each once.
  std::set<std::string_view> removed_params;
};

// An unsupported request gets an outcome with every flag false and every collection empty.
NaiveOutcome naive_evaluate(const Blocker& blocker, const NaiveLists& naive, const Request& request,
                            const TagSet& enabled_tags) {
  NaiveOutcome outcome;
  if (!request.supported) return outcome;
  // The guard keeps the regex manager locked while every match below uses its check.
  auto guard = blocker.lock_regex_manager();
  RegexCheck& regex = guard->check();
  auto matches = [&](NetworkListId id, const TagSet& tags) {
    return naive_matches(blocker, naive, id, request, tags, regex);
  };
  // An important match blocks the request whatever the other lists hold, and rules out an
  // exception below.
  bool important = !matches(NetworkListId::importants, EMPTY_TAG_SET()).empty();
  // The || short-circuits: tagged rules are scanned only without an important match, and filters
  // only without either.
  outcome.filter = important || !matches(NetworkListId::tagged, enabled_tags).empty() ||
                   !matches(NetworkListId::filters, EMPTY_TAG_SET()).empty();
  outcome.important = important;
  // Exceptions are searched only when something blocks and nothing important does. Tagged
  // exceptions count when their tag is enabled.
  outcome.exception =
      outcome.filter && !important && !matches(NetworkListId::exceptions, enabled_tags).empty();

  std::vector<StoredRule> redirects = matches(NetworkListId::redirects, EMPTY_TAG_SET());
  std::set<std::string_view> excepted;
  // Collects the option values of exception redirect rules. A value is cancelled only by an
  // exception whose stored text is exactly the same.
  for (const StoredRule& rule : redirects) {
    if ((rule.mask & m::exception) && rule.table->modifier_option()) {
      excepted.insert(rule.table->modifier_option()->string_view());
    }
  }
  std::optional<int32_t> best;
  // Keeps the values that share the highest priority. A higher priority clears the list and an
  // equal one joins it, so 1, 3, 3 leave the two of priority 3.
  for (const StoredRule& rule : redirects) {
    if ((rule.mask & m::exception) || !rule.table->modifier_option()) continue;
    std::string_view value = rule.table->modifier_option()->string_view();
    if (excepted.contains(value)) continue;
    RedirectTarget target = parse_redirect_value(value);
    if (!best || target.priority > *best) {
      best = target.priority;
      outcome.redirect_names.clear();
    }
    if (target.priority == *best) outcome.redirect_names.push_back(target.name);
  }
  // Counts only with no important match and a '?' in the raw URL. Whether a parameter really
  // carries a value is checked later.
  if (!important && request.raw_url().find('?') != std::string::npos) {
    for (const StoredRule& rule : matches(NetworkListId::removeparam, EMPTY_TAG_SET())) {
      if (rule.table->modifier_option())
        outcome.removed_params.insert(rule.table->modifier_option()->string_view());
    }
  }
  return outcome;
}

// Whether the query of `url` holds a parameter named `name` with a value.
bool has_valued_param(std::string_view url, std::string_view name) {
  // Only text after the first '?' and before any '#' counts. For "?c=1&ref=&q", "c" is found,
  // while "ref" (empty value) and "q" (no '=') give false.
  size_t question = url.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name && eq + 1 < piece.size())
      return true;
    if (amp == std::string_view::npos) return false;
    // Steps past the piece and its '&'. The last piece ends the loop through the npos check above.
    query.remove_prefix(amp + 1);
  }
}

// Registers each name with the same kind and its own name as content. locked.js also gets a
// permission value.
FakeResources redirect_resources() {
  FakeResources resources;
  for (const char* name :
       {"noopjs", "nooptext", "googlesyndication-adsbygoogle", "google-ima3", "noopmp3-0.1s",
        "noopmp4-1s", "amazon-apstag", "prebid-ads", "googletagservices-gpt"}) {
    resources.add(name, /*kind=*/8, name);
  }
  resources.add("locked.js", 8, "locked", /*permission=*/1);
  return resources;
}

TEST(BlockerDifferentialTest, IndexedSearchAgreesWithScanningEveryRule) {
  // A fixed seed gives the same rules and requests on every run, so a failure can be reproduced.
  SplitMix64 rng(0x5eed0f1a7e5ULL);
  std::vector<std::string> real_rules = lines_of(read_fixture("network_rules.txt"));
  // A fixture of 300 lines or fewer stops the test here.
  ASSERT_GT(real_rules.size(), 300u);
  Vocabulary vocabulary;
  // Learned names are used only when requests are generated. Generated rules use the fixed lists.
  learn_from_rules(real_rules, vocabulary);
  std::vector<std::string> generated = generated_rules(rng, vocabulary);

  std::string generated_text;
  for (const std::string& rule : generated) generated_text += rule + "\n";
  EngineSources sources;
  // The fixture and the generated text become two lists of one engine.
  sources.add_list(read_fixture("network_rules.txt"), {});
  sources.add_list(generated_text, {});
  const Engine engine = engine_testing::from_sources(std::move(sources));
  TagSet enabled;
  enabled.insert("t1");
  // A blocker of its own over the engine's image, with a tag enabled.
  Blocker blocker = Blocker::from_image(engine_testing::image(engine));
  // Only "t1" is enabled, so rules tagged t2 match in neither evaluation.
  blocker.set_enabled_tags(enabled);
  FakeResources resources = redirect_resources();
  // Built from the same blocker, after its tags are set.
  NaiveLists naive(blocker);

  size_t blocked = 0, excepted = 0, important = 0, redirected = 0, rewritten = 0;
  for (const GeneratedRequest& g : generated_requests(rng, vocabulary, 4000)) {
    std::optional<Request> request = Request::build(g.url, g.source, g.type, "get");
    // Both sides skip requests that Request::build refuses.
    if (!request) continue;
    SCOPED_TRACE(g.url + " from " + g.source + " as " + g.type);
    NaiveOutcome expected = naive_evaluate(blocker, naive, *request, enabled);
    CheckOutcome actual = blocker.evaluate(*request, resources);

    EXPECT_EQ(actual.filter.has_value(), expected.filter);
    EXPECT_EQ(actual.exception.has_value(), expected.exception);
    EXPECT_EQ(actual.important, expected.important);

    // Any tied name may win. Each tied name becomes its data URL from the fake resources, and the
    // actual redirect must equal one of them.
    std::vector<std::optional<std::string>> allowed_redirects;
    for (std::string_view name : expected.redirect_names) {
      allowed_redirects.push_back(resources.redirect_data_url(name));
    }
    // With no expected redirect, only the absence of a redirect is accepted.
    if (allowed_redirects.empty()) allowed_redirects.push_back(std::nullopt);
    EXPECT_NE(std::find(allowed_redirects.begin(), allowed_redirects.end(), actual.redirect),
              allowed_redirects.end())
        << "redirect " << actual.redirect.value_or("(none)");

    // A rewrite is expected only if a parameter to remove appears with a value. "q" or "ref="
    // alone gives none.
    bool removes =
        std::any_of(expected.removed_params.begin(), expected.removed_params.end(),
                    [&](std::string_view p) { return has_valued_param(request->raw_url(), p); });
    EXPECT_EQ(actual.rewritten_url.has_value(), removes);
    // The rewritten URL may keep valueless pieces but must hold no listed parameter with a value.
    if (actual.rewritten_url) {
      for (std::string_view param : expected.removed_params) {
        EXPECT_FALSE(has_valued_param(*actual.rewritten_url, param)) << *actual.rewritten_url;
      }
    }

    blocked += expected.filter;
    excepted += expected.exception;
    important += expected.important;
    // Redirects are counted from the blocker's result, and the other counts from the naive
    // outcome.
    redirected += actual.redirect.has_value();
    rewritten += removes;
  }
  std::printf("blocked %zu excepted %zu important %zu redirected %zu rewritten %zu\n", blocked,
              excepted, important, redirected, rewritten);
  // The requests reach every branch of the decision often enough to matter.
  EXPECT_GT(blocked, 400u);
  EXPECT_GT(excepted, 50u);
  EXPECT_GT(important, 50u);
  EXPECT_GT(redirected, 50u);
  EXPECT_GT(rewritten, 20u);
}

}  // namespace
}  // namespace veltrosia
