#include "growth_cases.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/internal_error.h"
#include "engine_testing.h"
#include "url/request.h"

namespace veltrosia::growth {

Engine build_from(std::string text) {
  EngineSources sources;
  sources.add_list(std::move(text), {});
  return engine_testing::from_sources(std::move(sources));
}

namespace {

uint64_t check(const Engine& engine, std::string_view url, std::string_view source_url) {
  const std::optional<CheckOutcome> outcome =
      engine_testing::check(engine, url, source_url, "script");
  if (!outcome) return 0;
  return static_cast<uint64_t>(check_verdict(*outcome));
}

// The length of the page answer; like the native method, "{}" when the
// query ends in an internal error.
uint64_t page_query(const Engine& engine, std::string_view url) {
  try {
    return to_json(engine_testing::query_page(engine, url)).size();
  } catch (const InternalError&) {
    return 2;
  }
}

// A check of another page, so that the next timed call starts cold.
void other_page(const Engine& engine) {
  check(engine, "https://other.example/x.js", "https://other.example/");
}

// "https://example.com/" and a path of `bytes` bytes of short segments.
std::string long_path_url(uint64_t bytes) {
  std::string url = "https://example.com/";
  while (url.size() < 20 + bytes) url += "abcdefgh/";
  url.resize(20 + bytes);
  return url;
}

std::string repeat(std::string_view text, uint64_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (uint64_t i = 0; i < count; ++i) out += text;
  return out;
}

// N lines of the ordinary kinds: hostname, party, path with domains,
// exception, site and generic hiding, hiding exception.
std::string ordinary_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 7) {
      case 0:
        text += "||ads" + n + ".example.com^";
        break;
      case 1:
        text += "||tracker" + n + ".net^$third-party";
        break;
      case 2:
        text += "/banner/" + n + "/*$image,domain=site" + n + ".com|~www.site" + n + ".com";
        break;
      case 3:
        text += "@@||cdn" + n + ".com/lib.js$script";
        break;
      case 4:
        text += "site" + n + ".com,site" + n + ".org##.ad-" + n;
        break;
      case 5:
        text += "##.generic-" + n;
        break;
      default:
        text += "site" + n + ".org#@#.ad-" + n;
        break;
    }
    text += '\n';
  }
  return text;
}

// N key-less expression rules "/adsI[0-9]+x/", I = 0, 1, 2, ...
std::string keyless_regex_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) text += "/ads" + std::to_string(i) + "[0-9]+x/\n";
  return text;
}

// The alternative `i` of the big expression: eight bytes.
std::string alternative(uint64_t i) {
  char word[16];
  std::snprintf(word, sizeof word, "q%06llux", static_cast<unsigned long long>(i));
  return word;
}

// One expression rule "/(?:q000000x|q000001x|...)/" of about `bytes` bytes.
std::string big_alternation_rule(uint64_t bytes, uint64_t* alternatives) {
  std::string rule = "/(?:";
  uint64_t i = 0;
  while (rule.size() < bytes) {
    if (i > 0) rule += '|';
    rule += alternative(i++);
  }
  *alternatives = i;
  return rule + ")/\n";
}

// N expression rules for victim.com, each with two bounded repetitions whose
// automata grow with every new url (distinct for N up to 4,680).
std::string automaton_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "/[a-z0-9]{0,%llu}%c[a-z0-9]{%llu}~/$domain=victim.com\n",
                  static_cast<unsigned long long>(20 + i % 15),
                  static_cast<char>('a' + (i / 15) % 26),
                  static_cast<unsigned long long>(20 + (i / 390) % 12));
    text += line;
  }
  return text;
}

// Distinct 4 KB urls of victim.com that hold the rules' '~' (so that no
// rule is ruled out before its automaton runs) but match none of them: the
// '~' comes after a '/', and the rest is random letters and digits.
std::vector<std::string> automaton_urls(size_t count) {
  std::mt19937 random(12345);
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> letter(0, sizeof kAlphabet - 2);
  std::vector<std::string> urls;
  for (size_t n = 0; n < count; ++n) {
    std::string url = "https://victim.com/~/";
    while (url.size() < 4096) url += kAlphabet[letter(random)];
    urls.push_back(std::move(url));
  }
  return urls;
}

// The resources of the scriptlet cases: one template "bomb.js" (alias
// "bomb") holding 100 placeholders of its first argument.
std::string bomb_resources() {
  return "[{\"name\":\"bomb.js\",\"aliases\":[\"bomb\"],\"kind\":\"template\",\"content\":\"" +
         base64_encode(repeat("{{1}}", 100)) + "\",\"dependencies\":[],\"permission\":0}]";
}

// `count` scriptlet rules for example.com with `arguments` arguments (2 to
// 9): each but the last holds `repeats` placeholders of the next, the last is
// 15 bytes (and tells the rules apart). One rule fills the template to
// 1,500 repeats^(arguments - 1) bytes.
std::string bomb_rules(uint64_t count, uint64_t arguments, uint64_t repeats) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    text += "example.com##+js(bomb";
    for (uint64_t n = 2; n <= arguments; ++n) {
      text += ", " + repeat("{{" + std::to_string(n) + "}}", repeats);
    }
    char last[32];
    std::snprintf(last, sizeof last, ", xxxxxxxxxxxx%03llu)\n",
                  static_cast<unsigned long long>(i % 1000));
    text += last;
  }
  return text;
}

// Lines "/<body>|qIq/<options>" for I = 0 .. count-1: expressions that
// differ only in their second branch, so that none is a repeat of another.
std::string numbered_expression_rules(uint64_t count, std::string_view body,
                                      std::string_view options) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    text += '/';
    text += body;
    text += "|q" + std::to_string(i) + "q/";
    text += options;
    text += '\n';
  }
  return text;
}

// A counted repetition of a broad class: its automaton holds a thousand
// states of up to 2,000 (4,000) instructions, and its program has as many.
constexpr std::string_view kWideBody = "(?:[^!]{1000}!)";
constexpr std::string_view kWideWordBody = "[\\x80-\\xff\\w]{1000}!";
// The same at 790 repetitions: about 1,590 instructions, within the
// per-expression bound.
constexpr std::string_view kNearBoundBody = "(?:[^!]{790}!)";

// "[^\xNN]{1000}\xNN" for `count` bytes NN from 0x01 on, joined by '|'.
std::string branches(uint64_t count) {
  std::string out;
  for (uint64_t i = 1; i <= count; ++i) {
    char branch[32];
    std::snprintf(branch, sizeof branch, "%s[^\\x%02llx]{1000}\\x%02llx", i > 1 ? "|" : "",
                  static_cast<unsigned long long>(i % 255 + 1),
                  static_cast<unsigned long long>(i % 255 + 1));
    out += branch;
  }
  return out;
}

// A url of victim.com of `bytes` bytes: random letters other than 'q', and
// digits, so that no expression above matches it.
std::string victim_url(uint64_t bytes) {
  std::mt19937 random(777);
  static constexpr char kAlphabet[] = "abcdefghijklmnoprstuvwxyz0123456789";
  std::uniform_int_distribution<int> letter(0, sizeof kAlphabet - 2);
  std::string url = "https://victim.com/";
  while (url.size() < bytes) url += kAlphabet[letter(random)];
  return url;
}

// The first check of `url` from victim.com after building `text`.
Sample first_victim_check(const std::string& text, const std::string& url) {
  const Engine engine = build_from(text);
  return measure(text.size(), Timing::once,
                 [&] { return check(engine, url, "https://victim.com/"); });
}

// The first check of a short url after building `text`, then 250 checks of
// other short urls: what a browsing session meets with key-less rules.
Sample session_checks(const std::string& text) {
  const Engine engine = build_from(text);
  return measure(text.size(), Timing::once, [&] {
    uint64_t blocked = 0;
    for (int i = 0; i <= 250; ++i) {
      const std::string url = "https://site" + std::to_string(i % 25) + ".example/p/" +
                              std::to_string(i) + "/script.js?v=" + std::to_string(i * 7);
      blocked += check(engine, url, "https://site.example/") != 0;
    }
    return blocked;
  });
}

// The steps measured, one function per case: each prepares its input at
// `size` and returns what `measure` gives. The check and page cases query
// `general`, the engine of the general list; the others build their own.

Sample check_path(uint64_t bytes, const Engine* general) {
  const std::string url = long_path_url(bytes) + "ads.js";
  return measure(
      url.size(), Timing::repeated, [&] { return check(*general, url, "https://example.com/"); },
      [&] { other_page(*general); });
}

Sample check_labels(uint64_t labels, const Engine* general) {
  const std::string url = "https://" + repeat("a.", labels) + "com/ads.js";
  return measure(
      url.size(), Timing::repeated, [&] { return check(*general, url, url); },
      [&] { other_page(*general); });
}

Sample page_labels(uint64_t labels, const Engine* general) {
  const std::string url = "https://" + repeat("\xC3\xBC.", labels) + "com/";
  return measure(url.size(), Timing::repeated, [&] { return page_query(*general, url); });
}

Sample page_path(uint64_t bytes, const Engine* general) {
  const std::string url = long_path_url(bytes);
  return measure(url.size(), Timing::repeated, [&] { return page_query(*general, url); });
}

Sample build_of(const std::string& text) {
  return measure(text.size(), Timing::once,
                 [&] { return engine_testing::image(build_from(text))->data().size(); });
}

Sample build_rules(uint64_t count, const Engine*) { return build_of(ordinary_rules(count)); }

Sample build_regex(uint64_t count, const Engine*) { return build_of(keyless_regex_rules(count)); }

// N hostname rules "||h<i>.example^", as DNS block lists hold them: one rule
// table each, so that the image of more than 1,000,000 rules holds more than
// 1,000,000 tables.
std::string hostname_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) text += "||h" + std::to_string(i) + ".example^\n";
  return text;
}

// Loading the image of the rules and the first check on it (which makes the
// lookups of the lists it searches); 1 when the image loads and the check
// blocks.
Sample load_hostname_rules(uint64_t count, const Engine*) {
  const std::vector<uint8_t> image = build_from(hostname_rules(count)).write_image();
  return measure(image.size(), Timing::once, [&]() -> uint64_t {
    const std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(image);
    const Engine* engine = std::get_if<Engine>(&loaded);
    if (engine == nullptr) return 0;
    return check(*engine, "https://h0.example/x.js", "https://example.com/");
  });
}

Sample first_regex_set(uint64_t count, const Engine*) {
  const std::string text = keyless_regex_rules(count);
  const Engine engine = build_from(text);
  return measure(text.size(), Timing::once, [&] {
    return check(engine, "https://example.com/ads7/x.js", "https://example.com/");
  });
}

Sample first_regex_size(uint64_t bytes, const Engine*) {
  uint64_t alternatives = 0;
  const std::string text = big_alternation_rule(bytes, &alternatives);
  const Engine engine = build_from(text);
  const std::string url = "https://example.com/" + alternative(alternatives - 1) + ".js";
  return measure(text.size(), Timing::once,
                 [&] { return check(engine, url, "https://example.com/"); });
}

Sample check_regex_cache(uint64_t count, const Engine*) {
  const std::string text = automaton_rules(count);
  const Engine engine = build_from(text);
  const std::vector<std::string> urls = automaton_urls(300);
  return measure(text.size(), Timing::once, [&] {
    uint64_t blocked = 0;
    for (const std::string& url : urls) blocked += check(engine, url, "https://victim.com/") != 0;
    return blocked;
  });
}

Sample session_fused_wide(uint64_t count, const Engine*) {
  return session_checks(numbered_expression_rules(count, kWideBody, ""));
}

Sample session_keyless_wide(uint64_t count, const Engine*) {
  return session_checks(numbered_expression_rules(count, kWideWordBody, ""));
}

Sample first_wide_url(uint64_t bytes, const Engine*) {
  return first_victim_check(numbered_expression_rules(50, kWideWordBody, "$domain=victim.com"),
                            victim_url(bytes));
}

Sample first_wide_rules(uint64_t count, const Engine*) {
  return first_victim_check(numbered_expression_rules(count, kWideWordBody, "$domain=victim.com"),
                            victim_url(32'768));
}

Sample first_near_bound_rules(uint64_t count, const Engine*) {
  return first_victim_check(numbered_expression_rules(count, kNearBoundBody, "$domain=victim.com"),
                            victim_url(32'768));
}

Sample first_branches(uint64_t count, const Engine*) {
  return first_victim_check("/" + branches(count) + "/$domain=victim.com\n", victim_url(32'768));
}

Sample check_large_rules(uint64_t count, const Engine*) {
  const std::string text = numbered_expression_rules(count, branches(24), "");
  const Engine engine = build_from(text);
  return measure(text.size(), Timing::repeated,
                 [&] { return check(engine, "https://a.example/x.js", "https://a.example/"); });
}

// Another thread makes 20 first checks of distinct 32 KB urls of victim.com
// against N near-bound and N wide expression rules for it, while this one
// checks short urls of the same engine: the step is this thread's work, its
// output the longest of its checks, lock wait included.
Sample shared_wait(uint64_t count, const Engine*) {
  const std::string text = numbered_expression_rules(count, kNearBoundBody, "$domain=victim.com") +
                           numbered_expression_rules(count, kWideWordBody, "$domain=victim.com");
  const Engine engine = build_from(text);
  std::vector<std::string> urls;
  for (int i = 0; i < 20; ++i) urls.push_back(victim_url(32'768 + i));
  return measure(text.size(), Timing::once, [&] {
    std::atomic<bool> done = false;
    std::thread hostile([&] {
      for (const std::string& url : urls) check(engine, url, "https://victim.com/");
      done = true;
    });
    Clock::duration longest{};
    for (int i = 0; !done; ++i) {
      const std::string url = "https://victim.com/p/" + std::to_string(i) + ".js";
      const Clock::time_point start = Clock::now();
      check(engine, url, "https://victim.com/");
      longest = std::max(longest, Clock::now() - start);
    }
    hostile.join();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(longest).count());
  });
}

Sample page_bomb(uint64_t rules, uint64_t arguments, uint64_t repeats) {
  const std::string text = bomb_rules(rules, arguments, repeats);
  Engine engine = build_from(text);
  engine.load_resources(bomb_resources());
  return measure(text.size(), Timing::repeated,
                 [&] { return page_query(engine, "https://example.com/"); });
}

Sample page_bomb_rules(uint64_t count, const Engine*) { return page_bomb(count, 3, 100); }

Sample page_bomb_repeats(uint64_t repeats, const Engine*) { return page_bomb(1, 3, repeats); }

Sample page_bomb_arguments(uint64_t arguments, const Engine*) { return page_bomb(1, arguments, 4); }

// ---- Rules x what a request holds: redirect exceptions, removeparam ----

// N lines "*$script,redirect=rI" and N lines "@@*$script,redirect=rI": every
// script request matches all 2N, and each redirect value is excepted.
std::string redirect_exception_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) text += "*$script,redirect=r" + std::to_string(i) + "\n";
  for (uint64_t i = 0; i < count; ++i) text += "@@*$script,redirect=r" + std::to_string(i) + "\n";
  return text;
}

// N lines "||victim.com^$removeparam=pI".
std::string removeparam_rules(uint64_t count) {
  std::string text;
  for (uint64_t i = 0; i < count; ++i) {
    text += "||victim.com^$removeparam=p" + std::to_string(i) + "\n";
  }
  return text;
}

// "https://victim.com/?p0=1&p1=1&...": N parameters, each named by a rule.
std::string many_params_url(uint64_t count) {
  std::string url = "https://victim.com/?";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) url += '&';
    url += "p" + std::to_string(i) + "=1";
  }
  return url;
}

// Both cases time warm checks: every rule of the redirect case is key-less,
// and the first check of an engine makes the lists' key-0 tables (the
// literals of each key-0 rule), a cost of its own that would hide the
// check's.
Sample check_redirect_exceptions(uint64_t count, const Engine*) {
  const std::string text = redirect_exception_rules(count);
  const Engine engine = build_from(text);
  other_page(engine);
  return measure(
      text.size(), Timing::repeated,
      [&] { return check(engine, "https://example.com/x.js", "https://example.com/"); },
      [&] { other_page(engine); });
}

// The length of the rewritten url (0 when none): the removeparam rules
// apply to xmlhttprequest, not to scripts.
Sample check_removeparam(uint64_t count, const Engine*) {
  const std::string text = removeparam_rules(count);
  const std::string url = many_params_url(count);
  const Engine engine = build_from(text);
  other_page(engine);
  return measure(
      text.size() + url.size(), Timing::repeated,
      [&] {
        const std::optional<CheckOutcome> outcome =
            engine_testing::check(engine, url, "https://victim.com/", "xmlhttprequest");
        return outcome && outcome->rewritten_url ? uint64_t{outcome->rewritten_url->size()} : 0;
      },
      [&] { other_page(engine); });
}

// ---- end of rules x what a request holds ----

// ---------------------------------------------------------------------------
// One scriptlet dependency shared by the calls of a page: the page query
// must not cost calls x dependency bytes.

// 100 calls on example.com of templates that depend on one fn/javascript
// resource of `bytes` bytes.
constexpr int kSharedDependencyCalls = 100;

std::string shared_dependency_resources(uint64_t bytes) {
  const auto resource = [](const std::string& name, const char* kind, std::string_view content,
                           const char* dependencies) {
    return "{\"name\":\"" + name + "\",\"kind\":" + kind + ",\"content\":\"" +
           base64_encode(content) + "\",\"dependencies\":[" + dependencies + "]}";
  };
  std::string json = "[" + resource("big.fn", R"({"mime":"fn/javascript"})",
                                    "function big() {}" + std::string(bytes, ' '), "");
  for (int i = 0; i < kSharedDependencyCalls; ++i) {
    const std::string name = "t" + std::to_string(i);
    json += "," + resource(name + ".js", "\"template\"", name + "('{{1}}');", "\"big.fn\"");
  }
  return json + "]";
}

Sample page_shared_dependency(uint64_t bytes, const Engine*) {
  std::string rules;
  for (int i = 0; i < kSharedDependencyCalls; ++i) {
    rules += "example.com##+js(t" + std::to_string(i) + ", x)\n";
  }
  Engine engine = build_from(rules);
  const std::string resources = shared_dependency_resources(bytes);
  engine.load_resources(resources);
  return measure(resources.size(), Timing::repeated,
                 [&] { return page_query(engine, "https://example.com/"); });
}

}  // namespace

std::vector<Case> cases() {
  using enum Case::Output;
  // clang-format off
  return {
      {"check-path", "check vs path bytes", verdict, true,
       {16'384, 65'536, 262'144, 1'048'576}, {64, 128, 256}, check_path},
      {"check-labels", "check vs host labels a.", verdict, true,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, check_labels},
      {"page-labels", "page query vs host labels \xC3\xBC.", answer_bytes, true,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, page_labels},
      {"page-path", "page query vs path bytes", answer_bytes, true,
       {16'384, 65'536, 262'144, 1'048'576}, {64, 128, 256}, page_path},
      {"build-rules", "build vs ordinary rules", image_bytes, false,
       {10'000, 40'000, 160'000, 640'000}, {10, 20, 40}, build_rules},
      {"build-regex", "build vs key-less regex rules", image_bytes, false,
       {1'000, 4'000, 16'000, 64'000}, {10, 20, 40}, build_regex},
      {"load-hostnames", "load and first check vs hostname rules", verdict, false,
       {250'000, 500'000, 1'000'000, 2'000'000}, {10, 20, 40}, load_hostname_rules},
      {"first-regex-set", "first check vs regex rules in one set", verdict, false,
       {1'000, 4'000, 16'000}, {10, 20, 40}, first_regex_set},
      {"first-regex-size", "first check vs expression bytes", verdict, false,
       {65'536, 262'144, 1'048'576}, {256, 512, 1'024}, first_regex_size},
      {"check-regex-cache", "300 checks of 4 KB urls vs regex rules", blocked, false,
       {25, 50, 100}, {1, 2, 4}, check_regex_cache},
      {"session-fused-wide", "first + 250 checks vs fused (?:[^!]{1000}!)|qNq", blocked, false,
       {5'000, 10'000, 20'000, 40'000}, {2, 4}, session_fused_wide},
      {"session-keyless-wide", "first + 250 checks vs key-less [\\x80-\\xff\\w]{1000}!|qNq",
       blocked, false, {25, 50, 100}, {1, 2}, session_keyless_wide},
      {"first-wide-url", "first check, 50 wide rules, vs url bytes", verdict, false,
       {4'096, 8'192, 16'384, 32'768}, {64, 128}, first_wide_url},
      {"first-wide-rules", "first check of 32 KB vs wide rules $domain", verdict, false,
       {25, 50, 100}, {1, 2}, first_wide_rules},
      {"first-near-bound", "first check of 32 KB vs (?:[^!]{790}!)|qNq $domain", verdict, false,
       {25, 50, 100}, {1, 2}, first_near_bound_rules},
      {"first-branches", "first check of 32 KB vs branches [^\\xNN]{1000}\\xNN", verdict,
       false, {32, 64, 128}, {2, 4}, first_branches},
      {"check-large-rules", "check of 23 B vs key-less rules of 24 branches", verdict, false,
       {5, 10, 20}, {1, 2}, check_large_rules},
      {"shared-wait", "short checks beside 20 hostile 32 KB checks, N+N rules", wait_us, false,
       {25, 50, 100}, {1, 2}, shared_wait},
      {"page-bomb-rules", "page query vs scriptlet bomb rules", answer_bytes, false,
       {1, 2, 4, 8}, {1, 2}, page_bomb_rules},
      {"page-bomb-repeats", "page query vs placeholders per argument", answer_bytes, false,
       {25, 50, 100}, {2, 4, 8}, page_bomb_repeats},
      {"page-bomb-arguments", "page query vs nested arguments", answer_bytes, false,
       {3, 5, 7, 9}, {2, 3, 4}, page_bomb_arguments},
      // Rules x what a request holds.
      {"check-redirect-exceptions", "check vs redirect rules and their exceptions", verdict, false,
       {5'000, 10'000, 20'000, 40'000}, {10, 20, 40}, check_redirect_exceptions},
      {"check-removeparam", "check vs removeparam rules and url parameters", answer_bytes, false,
       {10'000, 20'000, 40'000, 80'000}, {10, 20, 40}, check_removeparam},
      // One scriptlet dependency shared by the calls of a page.
      {"page-shared-dependency", "page query vs bytes of a dependency 100 calls share",
       answer_bytes, false, {8'388'608, 16'777'216, 33'554'432}, {1'024, 2'048, 4'096},
       page_shared_dependency},
  };
  // clang-format on
}

}  // namespace veltrosia::growth
