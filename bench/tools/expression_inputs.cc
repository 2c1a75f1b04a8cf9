/*
 * Generates the benchmark's inputs from integers alone: rule-list texts built line by line from
 * formatted patterns, long urls drawn from a seeded splitmix64 stream, and request corpora aimed
 * at real lists. make_shape picks one of four generators by id and pairs its text with the request
 * type "script". aimed_corpus joins two sets of requests for each list: those from
 * make_request_corpus, and those built from the list's own "||host/path" rules by
 * path_rule_request. path_rule_request reads the request type and source url through has_option
 * and option_value. No state is shared between calls, so equal arguments give equal output.
 */
#include "expression_inputs.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/bench_data.h"

namespace veltrosia::bench {
namespace {

// N cheap key-less expression rules for scripts, each with a redirect-rule:
// "/qI[0-9]{1,K}x/$script,redirect-rule=noopjs", K = 1 to 3 (9 to 16
// instructions).
std::string keyless_script_rules(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char line[96];
    // The repetition bound cycles 1, 2, 3 with i, and the number after 'q' keeps every line
    // distinct; i = 4 gives "/q4[0-9]{1,2}x/$script,redirect-rule=noopjs".
    std::snprintf(line, sizeof line, "/q%zu[0-9]{1,%zu}x/$script,redirect-rule=noopjs\n", i,
                  1 + i % 3);
    text += line;
  }
  return text;
}

// N generic expressions of about 180 instructions whose automaton grows by
// a state at almost every byte of a long url, so that RE2's DFA gives up:
// "/\d.{84}~|qIq/" (the second branch tells them apart).
std::string dfa_rules(size_t count, std::string_view options) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // The "q" + index + "q" branch is what makes each rule text distinct.
    text += "/\\d.{84}~|q" + std::to_string(i) + "q/";
    text += options;
    text += '\n';
  }
  return text;
}

// The 1,000 rules of the repro file regex_dfa_1000.txt: for victim.com, two
// bounded repetitions of letters and digits around a letter, before a '~'.
std::string automaton_rules(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char line[96];
    // The three values cycle independently, and the second count grows by one every 312 rules; i =
    // 313 gives "/[a-z0-9]{0,33}b[a-z0-9]{22}~/$domain=victim.com".
    std::snprintf(line, sizeof line, "/[a-z0-9]{0,%zu}%c[a-z0-9]{%zu}~/$domain=victim.com\n",
                  20 + i % 15, static_cast<char>('a' + i % 26), 20 + i % 12 + i / 312);
    text += line;
  }
  return text;
}

// splitmix64: the draws of the url generator.
uint64_t mix(uint64_t& state) {
  // state is advanced in place, so successive calls on the same variable walk one deterministic
  // sequence.
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// The value of option `name=` in `options` ("a,b=c,..."), first of '|'.
std::string_view option_value(std::string_view options, std::string_view name) {
  // Scans the comma-separated options in order and stops at the first whose text is name followed
  // by '='. "domain=a.com|b.com" yields "a.com", and an absent option yields an empty view.
  size_t at = 0;
  while (at < options.size()) {
    size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view option = options.substr(at, end - at);
    if (option.size() > name.size() && option.substr(0, name.size()) == name &&
        option[name.size()] == '=') {
      std::string_view value = option.substr(name.size() + 1);
      return value.substr(0, value.find('|'));
    }
    at = end + 1;
  }
  return {};
}

bool has_option(std::string_view options, std::string_view name) {
  size_t at = 0;
  while (at < options.size()) {
    size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    // Only a whole option equal to name counts, so "script" matches neither "~script" nor
    // "script=x".
    if (options.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// A request the rule "||host/path...$options" names, or an empty url when
// the rule is of another form.
CorpusRequest path_rule_request(std::string_view line) {
  // A line not starting with "||" is another form and gives an empty url, which aimed_corpus
  // drops.
  if (line.substr(0, 2) != "||") return {};
  const size_t dollar = line.find('$');
  std::string_view pattern = line.substr(2, dollar == std::string_view::npos ? dollar : dollar - 2);
  const std::string_view options =
      dollar == std::string_view::npos ? std::string_view() : line.substr(dollar + 1);
  const size_t slash = pattern.find('/');
  // A host before the first '/' is required, so "||/path" and patterns with no '/' are rejected.
  if (slash == std::string_view::npos || slash == 0) return {};
  const std::string_view host = pattern.substr(0, slash);
  if (!std::all_of(host.begin(), host.end(), is_host_char)) return {};
  // A trailing '|' anchors the rule's end and is not part of the url.
  if (!pattern.empty() && pattern.back() == '|') pattern.remove_suffix(1);
  std::string url = "https://";
  for (const char c : pattern) {
    if (c == '*') {
      url += "x1";
    } else if (c == '^') {
      url += '/';
    } else if (static_cast<unsigned char>(c) <= ' ' || c == '|') {
      return {};
    } else {
      url += c;
    }
  }
  static constexpr const char* kTypes[] = {"script", "image", "stylesheet",  "xmlhttprequest",
                                           "media",  "font",  "subdocument", "websocket",
                                           "ping",   "object"};
  // The first kTypes entry present wins, with "image" when none is; document, doc or all then
  // override it.
  std::string type = "image";
  for (const char* t : kTypes) {
    if (has_option(options, t)) {
      type = t;
      break;
    }
  }
  if (has_option(options, "document") || has_option(options, "doc") || has_option(options, "all")) {
    type = "document";
  }
  std::string source = "https://news.example.org/";
  std::string_view domain = option_value(options, "domain");
  // A non-negated domain option made only of host characters sets the source. Otherwise
  // first-party options make the request come from the rule's own host, and the default page is
  // used for the rest.
  if (!domain.empty() && domain[0] != '~' &&
      std::all_of(domain.begin(), domain.end(), is_host_char)) {
    source = "https://" + std::string(domain) + "/";
  } else if (has_option(options, "~third-party") || has_option(options, "1p") ||
             has_option(options, "first-party")) {
    source = "https://" + std::string(host) + "/";
  }
  return {std::move(url), std::move(source), std::move(type)};
}

}  // namespace

std::vector<std::string> shape_ids() { return {"keyless-script", "dfa", "dfa-tagged", "dfa-1000"}; }

Shape make_shape(std::string_view id, size_t rules) {
  // A rule count of 0 selects each shape's default count.
  if (id == "keyless-script") {
    return {"keyless-script", "key-less $script,redirect-rule expressions",
            keyless_script_rules(rules ? rules : 25'000), "script"};
  }
  if (id == "dfa") {
    return {"dfa", "generic expressions that defeat the DFA", dfa_rules(rules ? rules : 1'700, ""),
            "script"};
  }
  if (id == "dfa-tagged") {
    return {"dfa-tagged", "the same, each with $tag=t", dfa_rules(rules ? rules : 1'700, "$tag=t"),
            "script"};
  }
  if (id == "dfa-1000") {
    return {"dfa-1000", "regex_dfa_1000.txt: automata for victim.com",
            automaton_rules(rules ? rules : 1'000), "script"};
  }
  throw std::invalid_argument("unknown shape " + std::string(id));
}

std::string victim_url(size_t bytes, uint64_t variant) {
  // sizeof counts the terminating NUL, hence the - 1 in the draw below. The 35 characters exclude
  // 'q', so no shape's "q...q" branch can match.
  static constexpr char kAlphabet[] = "abcdefghijklmnoprstuvwxyz0123456789";  // no 'q'
  // Seeding from variant keeps each url reproducible and makes it depend on variant.
  uint64_t state = 0x5eed0000ULL + variant;
  std::string url = "https://victim.com/~/";
  // When bytes is below the 21-byte prefix, the url is the prefix alone.
  url.reserve(std::max(bytes, url.size()));
  while (url.size() < bytes) url += kAlphabet[mix(state) % (sizeof kAlphabet - 1)];
  return url;
}

std::vector<CorpusRequest> aimed_corpus(const std::vector<std::string>& list_texts,
                                        size_t per_list) {
  std::vector<CorpusRequest> requests;
  for (size_t n = 0; n < list_texts.size(); ++n) {
    std::vector<CorpusRequest> named =
        make_request_corpus({list_texts[n]}, kDefaultCorpusSeed + n, per_list / 2);
    std::move(named.begin(), named.end(), std::back_inserter(requests));
    std::vector<CorpusRequest> paths;
    for (const std::string& line : split_lines(list_texts[n])) {
      CorpusRequest r = path_rule_request(line);
      if (!r.url.empty()) paths.push_back(std::move(r));
    }
    // An even spread over the list, at most per_list / 2.
    const size_t take = std::min(paths.size(), per_list / 2);
    // Index i * size / take spreads the picks evenly: 10 paths with take 4 pick 0, 2, 5 and 7.
    // take is 0 when no rule qualifies or per_list is below 2, and then nothing is added.
    for (size_t i = 0; i < take; ++i) requests.push_back(paths[i * paths.size() / take]);
  }
  return requests;
}

}  // namespace veltrosia::bench
