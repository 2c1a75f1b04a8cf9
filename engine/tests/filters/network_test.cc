/*
 * Tests of the network rule parser: each case feeds one rule line to NetworkFilter::from_rule_text
 * and compares the resulting mask, pattern, hostname, option flags and texts, or the refusal code,
 * with pinned values. The helpers just below turn a parse result into either the filter or an
 * optional error, so the table-driven tests can compare with EXPECT_EQ and name the failing line
 * through SCOPED_TRACE. Later tests check the free functions the parser builds on: domain and
 * method item parsing, hostname conversion, byte scans, slicing and the option keyword table. They
 * also cover the badfilter key that pairs a rule with its $badfilter twin, and the FilterPattern
 * cursor.
 */
#include "filters/network.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "base/internal_error.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

namespace m = network_mask;
namespace flag = network_option_flag;
using Error = NetworkFilterParseError;

// The parsed rule, or a test failure when the line was refused.
NetworkFilter parse_ok(std::string_view line, bool debug = false) {
  // With debug set, the record keeps raw_line pointing into the caller's text. With the default
  // false, raw_line stays empty, which PatternsAnchorsAndMasks checks on every accepted line.
  NetworkFilterResult result = NetworkFilter::from_rule_text(line, debug);
  if (auto* error = std::get_if<Error>(&result)) {
    // A refusal records a non-fatal failure and returns a default NetworkFilter, so the calling
    // case still runs its remaining expectations. The error is printed as its underlying integer
    // value.
    ADD_FAILURE() << "refused with error " << static_cast<int>(*error);
    return NetworkFilter{};
  }
  // Moves the filter out of the variant, so the texts the record owns move along with it.
  return std::get<NetworkFilter>(std::move(result));
}

// Parses with debug off and keeps only the outcome: the error code, or nullopt for an accepted
// line. This lets a refusal table compare directly against std::optional<Error>.
std::optional<Error> parse_error(std::string_view line) {
  NetworkFilterResult result = NetworkFilter::from_rule_text(line, false);
  if (auto* error = std::get_if<Error>(&result)) return *error;
  return std::nullopt;
}

// The empty kind is checked first because single_text throws InternalError on an empty pattern, as
// YieldsEachTextOnce shows.
std::optional<std::string> pattern_of(const NetworkFilter& filter) {
  if (filter.pattern.kind() == FilterPattern::Kind::empty) return std::nullopt;
  return std::string(filter.pattern.single_text());
}

// Copies the viewed text into a std::string, so gtest can compare and print it whether the
// RuleText borrows or owns its bytes.
std::optional<std::string> text_of(const std::optional<RuleText>& text) {
  if (!text) return std::nullopt;
  return std::string(text->view());
}

// Marks an absent expected text in the case tables; each loop turns it into nullopt before
// comparing.
constexpr const char* kNone = nullptr;

struct RefusalCase {
  const char* line;
  Error error;
};

// Takes the array by reference, so N is deduced and each case table can be passed as it stands.
template <size_t N>
void expect_refused(const RefusalCase (&cases)[N]) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_error(c.line), std::optional<Error>(c.error));
  }
}

// Each mask is a pinned value compared as a whole. Any change in the bits an option, anchor or
// hostname sets fails the matching line, and the hex stream output shows the mask actually
// produced.
TEST(NetworkFilterParse, PatternsAnchorsAndMasks) {
  const struct Case {
    const char* line;
    uint32_t mask;
    const char* pattern;   // kNone: no pattern
    const char* hostname;  // kNone: no hostname
  } kCases[] = {
      {"||example.com^", 0x20331fff, kNone, "example.com"},
      {"||example.com", 0x00231fff, kNone, "example.com"},
      {"||example.com^|", 0x00331fff, kNone, "example.com"},
      {"||Example.COM^", 0x20331fff, kNone, "example.com"},
      {"||ads*.example.com^", 0x10271fff, ".example.com^", "ads"},
      {"||example.com/ads^", 0x002f1fff, "/ads^", "example.com"},
      {"||example.com/ads", 0x002b1fff, "/ads", "example.com"},
      {"||example.com/*ads", 0x002f1fff, "/*ads", "example.com"},
      {"||example.com*ads", 0x10231fff, "ads", "example.com"},
      {"||^", 0x20331fff, kNone, ""},
      {"|https://", 0x000317ff, kNone, kNone},
      {"|http://", 0x00030fff, kNone, kNone},
      {"|ws://", 0x000307ff, kNone, kNone},
      {"|http*://", 0x00071fff, kNone, kNone},
      {"|https://a.com", 0x000b1fff, "https://a.com", kNone},
      {"https://", 0x00031fff, "https://", kNone},
      {"*", 0x00071fff, kNone, kNone},
      {"/banner/*/img^", 0x00071fff, "/banner/*/img^", kNone},
      {"*/ads/*", 0x00031fff, "/ads/", kNone},
      {"ad.js|", 0x00131fff, "ad.js", kNone},
      {"|", 0x000b1fff, kNone, kNone},
      {"@@||example.com^", 0x20731fff, kNone, "example.com"},
      {"@@/Foo\\D/", 0x01431fff, "/foo\\d/", kNone},
      {"/Foo\\D/", 0x01031fff, "/foo\\d/", kNone},
      {"/Foo/$match-case", 0x01035fff, "/Foo/", kNone},
      {"||/ads/", 0x012b1fff, "/ads/", ""},
      {"$image", 0x00031801, kNone, kNone},
      {"$~image", 0x00031ffe, kNone, kNone},
      {"$image,~script", 0x00031fdf, kNone, kNone},
      {"$document", 0x20031800, kNone, kNone},
      {"$all", 0x20031fff, kNone, kNone},
      {"||a.com^$script", 0x00331820, kNone, "a.com"},
      {"||a.com^$~script", 0x00331fdf, kNone, "a.com"},
      {"$third-party", 0x00011fff, kNone, kNone},
      {"$~third-party", 0x00021fff, kNone, kNone},
      {"$1p", 0x00021fff, kNone, kNone},
      {"$~first-party", 0x00011fff, kNone, kNone},
      {"$important", 0x00033fff, kNone, kNone},
      {"$method=~get", 0x48031fff, kNone, kNone},
      {"$method=GET|Post", 0x44031fff, kNone, kNone},
      {"$method=get|~get", 0x00031fff, kNone, kNone},
      {"$method=put|head", 0x08031fff, kNone, kNone},
      {"$csp", 0x20031fff, kNone, kNone},
      {"$removeparam=utm_source", 0x20031a80, kNone, kNone},
      {"$removeparam=x,script", 0x00031820, kNone, kNone},
      {"$removeparam=x,~script", 0x20031a80, kNone, kNone},
      {"||a.com^$removeparam=x", 0x20331a80, kNone, "a.com"},
      {"||a.com^$domain=a.com|~b.com,tag=x", 0x20331fff, kNone, "a.com"},
      {"@@||example.com^$generichide", 0x20731fff, kNone, "example.com"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const NetworkFilter filter = parse_ok(c.line);
    EXPECT_EQ(filter.mask, c.mask) << std::hex << filter.mask;
    EXPECT_EQ(pattern_of(filter), c.pattern ? std::optional<std::string>(c.pattern) : std::nullopt);
    // Hostnames are lower-cased, so "||Example.COM^" gives "example.com". "||^" and "||/ads/" give
    // an empty hostname rather than none, while a line without "||" has none.
    EXPECT_EQ(text_of(filter.hostname),
              c.hostname ? std::optional<std::string>(c.hostname) : std::nullopt);
    // The id is hash_text of the whole line, options included, so two lines differing only in
    // options get different ids.
    EXPECT_EQ(filter.id, hash_text(c.line));
    EXPECT_FALSE(filter.raw_line.has_value());
  }
}

TEST(NetworkFilterParse, EveryErrorCode) {
  // Each refusal code appears with at least one line that produces it, and aliases such as
  // rewrite, redirect-rule, ghide and doc are listed so every spelling reaches the same code.
  // "$Image" shows keyword matching is case-sensitive, and a trailing '$' or ',' leaves an empty
  // option that is refused as unknown.
  const RefusalCase kCases[] = {
      {"$~badfilter", Error::negated_badfilter},
      {"$~important", Error::negated_important},
      {"/a/$~match-case", Error::negated_match_case},
      {"$~redirect=noop.js", Error::negated_redirect},
      {"$~rewrite=x", Error::negated_redirect},
      {"$~redirect-rule=x", Error::negated_redirect},
      {"$~tag=x", Error::negated_tag},
      {"@@$~generichide", Error::negated_generichide},
      {"@@$~ghide", Error::negated_generichide},
      {"$~document", Error::negated_document},
      {"$~doc", Error::negated_document},
      {"$~all", Error::negated_all},
      {"||a.com^$generichide", Error::generichide_without_exception},
      {"@@||a.com^$generichide,method=get", Error::generichide_with_method},
      {"@@||a.com^$ghide,method=~post", Error::generichide_with_method},
      {"$redirect", Error::empty_redirect},
      {"$redirect-rule=", Error::empty_redirect},
      {"$removeparam", Error::empty_removeparam},
      {"$removeparam=", Error::empty_removeparam},
      {"$~removeparam=x", Error::negated_removeparam},
      {"@@$removeparam=x", Error::removeparam_exception},
      {"$removeparam=a.b", Error::invalid_removeparam_name},
      {"$removeparam=/a/", Error::invalid_removeparam_name},
      {"$redirect=a,csp=b", Error::conflicting_modifiers},
      {"$removeparam=a,removeparam=b", Error::conflicting_modifiers},
      {"$csp,csp", Error::conflicting_modifiers},
      {"$Image", Error::unknown_option},
      {"||a.com^$", Error::unknown_option},
      {"||a.com^$image,", Error::unknown_option},
      {"/ab$/", Error::unknown_option},
      {"$method", Error::unknown_option},
      {"$method=put", Error::unknown_option},
      {"$~method=get", Error::unknown_option},
      {"$=x", Error::unknown_option},
      {"||a\xe2\x80\x8d.com^", Error::hostname_idna_failure},  // a lone joiner
      {"||xn--a.com^", Error::hostname_idna_failure},
      {"||\xff.com^", Error::hostname_idna_failure},
      {"$csp=x,image", Error::csp_with_type},
      {"$csp,~font", Error::csp_with_type},
      {"$all,csp=x", Error::csp_with_type},
      {"foo$match-case", Error::match_case_without_regex},
      {"||a.com/Foo$match-case", Error::match_case_without_regex},
      {"$domain=/ads/", Error::empty_domain_list},
      {"$to=/", Error::empty_domain_list},
      {"$from=~/x/|/y/", Error::empty_domain_list},
  };
  expect_refused(kCases);
}

// A wildcard or regular-expression pattern longer than the bound is refused
// as an expression the engine will not compile; one of exactly the bound,
// and a plain pattern of any length, are not.
TEST(NetworkFilterParse, RefusesExpressionsLongerThanTheBound) {
  // The cases sit exactly at the bound and one byte past it, counted over the pattern alone.
  const size_t bound = kMaxRegexPatternBytes;
  // "a*" plus bound-2 'b' bytes is exactly bound bytes and holds a wildcard; appending one more
  // "b" makes bound+1.
  const std::string wildcard = "a*" + std::string(bound - 2, 'b');  // `bound` bytes
  // The two slashes count toward the bound: they plus bound-2 'c' bytes give bound bytes, and
  // inserting another "c" after the opening slash gives bound+1.
  const std::string regex = "/" + std::string(bound - 2, 'c') + "/";
  // The "$match-case" suffix and the "||a.com" hostname are outside the count. "||a.com/" followed
  // by wildcard.substr(1) is '/' plus bound-1 bytes, which is exactly bound; the full wildcard
  // after the '/' is bound+1. A run of bound+100 'p' bytes holds no wildcard and is accepted.
  const struct {
    std::string line;
    std::optional<Error> error;
  } kCases[] = {
      {wildcard, std::nullopt},
      {wildcard + "b", Error::invalid_regex},
      {regex, std::nullopt},
      {"/c" + regex.substr(1), Error::invalid_regex},
      {regex + "$match-case", std::nullopt},
      // After a "||" hostname the pattern is the rest, from the '/'.
      {"||a.com/" + wildcard.substr(1), std::nullopt},
      {"||a.com/" + wildcard, Error::invalid_regex},
      {"@@" + wildcard + "b$image", Error::invalid_regex},
      {std::string(bound + 100, 'p'), std::nullopt},
      // Other errors come first.
      {wildcard + "b$Image", Error::unknown_option},
  };
  for (const auto& c : kCases) {
    // Traces by size, since the lines are too long to print usefully.
    SCOPED_TRACE(c.line.size());
    EXPECT_EQ(parse_error(c.line), c.error);
  }
}

TEST(NetworkFilterParse, FirstFailureDecides) {
  // Each line carries two or more faults, and the expected code is the one that must be reported,
  // so any reordering of the parser's checks fails here.
  const RefusalCase kCases[] = {
      // Option errors come in option order, before the option-set checks.
      {"$~important,~badfilter", Error::negated_important},
      {"$csp,image,Bad", Error::unknown_option},
      {"$redirect=a,csp,image", Error::csp_with_type},
      // Option errors before the pattern and hostname checks.
      {"||xn--a.com^$~all", Error::negated_all},
      {"foo$match-case,redirect=a,csp", Error::conflicting_modifiers},
      // Pattern kind before hostname, hostname before the exception checks.
      {"||xn--a.com^$match-case", Error::match_case_without_regex},
      {"||xn--a.com^$generichide", Error::hostname_idna_failure},
      {"$generichide,method=get", Error::generichide_without_exception},
  };
  expect_refused(kCases);
}

// option_flags is a byte: redirect and its rewrite alias set redirect and redirect_blocks, while
// redirect-rule sets only redirect. "$csp=" stores no modifier, just like bare "$csp".
TEST(NetworkFilterParse, SpecialOptions) {
  const struct Case {
    const char* line;
    uint8_t flags;
    const char* modifier;  // kNone: absent
    const char* tag;       // kNone: absent
  } kCases[] = {
      {"$csp", flag::csp, kNone, kNone},
      {"$csp=", flag::csp, kNone, kNone},
      {"$csp=script-src 'none'", flag::csp, "script-src 'none'", kNone},
      {"$redirect=noop.js", flag::redirect | flag::redirect_blocks, "noop.js", kNone},
      {"$rewrite=abp-resource:blank-js", flag::redirect | flag::redirect_blocks,
       "abp-resource:blank-js", kNone},
      {"$redirect-rule=noop.js", flag::redirect, "noop.js", kNone},
      {"$removeparam=Utm-1_x", flag::removeparam, "Utm-1_x", kNone},
      {"$badfilter", flag::badfilter, kNone, kNone},
      {"@@$ghide", flag::generichide, kNone, kNone},
      {"$tag", 0, kNone, ""},
      {"$tag=", 0, kNone, ""},
      {"$tag=a,tag=b", 0, kNone, "b"},
      {"$tag=a=b", 0, kNone, "a=b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const NetworkFilter filter = parse_ok(c.line);
    EXPECT_EQ(filter.option_flags, c.flags);
    // The modifier text is kept as written, case included: "Utm-1_x" stays mixed-case.
    EXPECT_EQ(text_of(filter.modifier_option),
              c.modifier ? std::optional<std::string>(c.modifier) : std::nullopt);
    // A tag is present but empty for "$tag" and "$tag=". A later tag replaces an earlier one ("a"
    // then "b" keeps "b"), and everything after the first '=' is the value, so "a=b" is kept
    // whole.
    EXPECT_EQ(text_of(filter.tag), c.tag ? std::optional<std::string>(c.tag) : std::nullopt);
  }
}

// A positive type option yields m::initial with only that type's bit added. Each alias (beacon,
// css, frame, xhr, doc, object-subrequest) gives the same bit as its main keyword.
TEST(NetworkFilterParse, TypeAliasesGiveTheirBits) {
  const struct Case {
    const char* option;
    uint32_t bit;
  } kCases[] = {
      {"image", m::image},
      {"media", m::media},
      {"object", m::object},
      {"object-subrequest", m::object},
      {"other", m::other},
      {"ping", m::ping},
      {"beacon", m::ping},
      {"script", m::script},
      {"stylesheet", m::stylesheet},
      {"css", m::stylesheet},
      {"subdocument", m::subdocument},
      {"frame", m::subdocument},
      {"xmlhttprequest", m::xmlhttprequest},
      {"xhr", m::xmlhttprequest},
      {"websocket", m::websocket},
      {"font", m::font},
      {"document", m::document},
      {"doc", m::document},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    const std::string line = std::string("$") + c.option;
    EXPECT_EQ(parse_ok(line).mask, m::initial | c.bit);
  }
}

// Sorts the hashes, so expected domain lists compare equal only if the parser also stores its
// lists sorted.
std::vector<Hash> hashes(std::initializer_list<const char*> names) {
  std::vector<Hash> out;
  for (const char* n : names) out.push_back(hash_text(n));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NetworkFilterParse, DomainLists) {
  // "x.com|x.com" gives one entry, so duplicates are dropped, and the regex entry "/re/" is
  // dropped entirely. Names keep their case before hashing.
  const NetworkFilter a = parse_ok("||a.com^$domain=Example.COM|~b.com|x.com|x.com|/re/");
  EXPECT_EQ(a.opt_domains, hashes({"Example.COM", "x.com"}));  // hashed as written
  EXPECT_EQ(a.opt_not_domains, hashes({"b.com"}));
  // Without a "to" option, the to list is absent (nullopt), not an empty vector.
  EXPECT_FALSE(a.opt_to_domains.has_value());

  // A later option replaces only the kinds it gives.
  const NetworkFilter b = parse_ok("$domain=a.com|~b.com,domain=c.com");
  EXPECT_EQ(b.opt_domains, hashes({"c.com"}));
  EXPECT_EQ(b.opt_not_domains, hashes({"b.com"}));

  // "from" fills the same opt_domains list as "domain". "to" splits its items into opt_to_domains
  // and, for '~' items, opt_not_to_domains.
  const NetworkFilter c = parse_ok("$from=a.com,to=~t.com|u.com");
  EXPECT_EQ(c.opt_domains, hashes({"a.com"}));
  EXPECT_EQ(c.opt_to_domains, hashes({"u.com"}));
  EXPECT_EQ(c.opt_not_to_domains, hashes({"t.com"}));

  // An empty value is an entry with an empty name.
  EXPECT_EQ(parse_ok("$domain=").opt_domains, hashes({""}));
  // A bare "$domain" with no '=' behaves like "$domain=".
  EXPECT_EQ(parse_ok("$domain").opt_domains, hashes({""}));
  // A lone "~" gives one negated entry with an empty name and leaves the positive list absent.
  EXPECT_EQ(parse_ok("$domain=~").opt_not_domains, hashes({""}));
  EXPECT_FALSE(parse_ok("$domain=~").opt_domains.has_value());
}

// parse_domain_option splits on '|' first and then reads each item. From "a||~b|~~c" it yields an
// empty name between the two pipes, strips one '~' as the negation, and keeps a second '~' in the
// name. Items wrapped in slashes, negated or not, and a lone "/" are dropped, so "/re/|~/re/|/|x"
// keeps only "x". When nothing is left, as for "/", the result is empty_domain_list. "/a|b/" is
// split before any slash check, so both halves survive as plain names.
TEST(NetworkFilterParse, DomainOptionItems) {
  const struct Case {
    const char* value;
    std::vector<std::pair<bool, std::string>> items;  // empty: empty_domain_list
  } kCases[] = {
      {"a.com", {{false, "a.com"}}},
      {"", {{false, ""}}},
      {"a||~b|~~c", {{false, "a"}, {false, ""}, {true, "b"}, {true, "~c"}}},
      {"/re/|~/re/|/|x", {{false, "x"}}},
      {"/", {}},
      {"/a|b/", {{false, "/a"}, {false, "b/"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    auto result = parse_domain_option(c.value);
    if (c.items.empty()) {
      ASSERT_TRUE(std::holds_alternative<Error>(result));
      EXPECT_EQ(std::get<Error>(result), Error::empty_domain_list);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<DomainOptionItem>>(result));
    std::vector<std::pair<bool, std::string>> got;
    for (const auto& item : std::get<std::vector<DomainOptionItem>>(result)) {
      got.emplace_back(item.negated, std::string(item.name));
    }
    EXPECT_EQ(got, c.items);
  }
}

// Method names match without regard to case, and one leading '~' negates. A second '~', an empty
// item, "put" and near misses such as "gett" return nullopt.
TEST(NetworkFilterParse, MethodItems) {
  const struct Case {
    const char* item;
    bool valid;
    bool negated;
    uint32_t bit;
  } kCases[] = {
      {"get", true, false, m::method_get},
      {"HEAD", true, false, m::method_head},
      {"~PoSt", true, true, m::method_post},
      {"~~get", false, false, 0},
      {"put", false, false, 0},
      {"", false, false, 0},
      {"gett", false, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    const auto item = parse_method_item(c.item);
    ASSERT_EQ(item.has_value(), c.valid);
    if (!item) continue;
    EXPECT_EQ(item->negated, c.negated);
    EXPECT_EQ(item->bit, c.bit);
  }
}

// With debug on, raw_line views the caller's string itself (same data pointer), so the record must
// not outlive `line`. The hostname and modifier are unchanged by parsing and also borrow from it.
TEST(NetworkFilterParse, TextsReferIntoTheLineUnlessChanged) {
  const std::string line = "||example.com/Ads^$redirect=noop.js,tag=t";
  const NetworkFilter filter = parse_ok(line, /*debug=*/true);
  ASSERT_TRUE(filter.raw_line && filter.modifier_option && filter.tag && filter.hostname);
  EXPECT_EQ(filter.raw_line->view(), line);
  EXPECT_EQ(filter.raw_line->view().data(), line.data());
  EXPECT_FALSE(filter.hostname->is_owned());
  EXPECT_FALSE(filter.modifier_option->is_owned());
  EXPECT_EQ(filter.pattern.single_text(), "/ads^");  // lower-cased: an owned copy

  // A copied record keeps its own owned texts valid.
  NetworkFilter copy = filter;
  // Both a copy and a move must leave the owned pattern readable, so an owned text cannot keep
  // pointing into the storage of the record it came from.
  const NetworkFilter moved = std::move(copy);
  EXPECT_EQ(moved.pattern.single_text(), "/ads^");
  EXPECT_EQ(moved.hostname->view(), "example.com");
}

TEST(NetworkFilterParse, NonAsciiHostnameBecomesPunycode) {
  // A non-ASCII label given as UTF-8 bytes is stored as its IDNA ASCII form.
  const NetworkFilter filter = parse_ok("||m\xc3\xbcnchen.de^");
  EXPECT_EQ(text_of(filter.hostname), std::optional<std::string>("xn--mnchen-3ya.de"));
}

// The fast path for plain ASCII hostnames must agree with the IDNA operation.
TEST(NetworkFilterParse, PlainHostnameFastPathAgreesWithIdna) {
  // Ten characters over lengths one to five give 10 + 100 + 1000 + 10000 + 100000 = 111110
  // generated names. They include case variants of an "xn--" prefix and labels with hyphens,
  // underscores and empty parts.
  const std::string alphabet = "aZ0-_.xnXN";
  // Hand-picked names cover a valid punycode label, an invalid one, "--" inside a label, leading
  // and trailing hyphens, empty labels, and "xn--" in upper case or not at a label start.
  std::vector<std::string> names = {
      "xn--mnchen-3ya.de", "a.xn--zz.com", "ab--cd.com", "-a-.b", "..", "a..b",
      "XN--abc",           "nxn--a",       "exn--a.com"};
  // Every name of up to five characters over the alphabet.
  std::vector<std::string> frontier = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const auto& prefix : frontier) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    names.insert(names.end(), next.begin(), next.end());
    frontier = std::move(next);
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // idna_to_ascii is the reference: the fast path must refuse exactly the names it refuses and
    // give the same text for the rest.
    const std::optional<std::string> expected = idna_to_ascii(name);
    const std::optional<RuleText> got = hostname_to_ascii(name);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(got->view(), *expected);
    }
  }
}

// The key leaves out option order, the order and duplicates of domain names, and the badfilter
// flag itself.
TEST(BadfilterKey, SameRuleWithBadfilterMeetsIt) {
  const struct Case {
    const char* rule;
    const char* badfilter;
  } kCases[] = {
      {"||ads.example.com^", "||ads.example.com^$badfilter"},
      {"||a.com/x^$script,domain=b.com|~c.com", "||a.com/x^$badfilter,script,domain=b.com|~c.com"},
      {"/banner/$image,tag=a", "/banner/$image,badfilter,tag=b"},  // tag is not fed
      {"$removeparam=utm", "$removeparam=utm,badfilter"},
      {"||a.com^$domain=b.com|c.com", "||a.com^$domain=c.com|b.com|b.com,badfilter"},
      {"||a.com^$to=x.com", "||a.com^$badfilter"},  // the "to" lists are not fed
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule);
    const NetworkFilter rule = parse_ok(c.rule);
    const NetworkFilter badfilter = parse_ok(c.badfilter);
    // Confirms the twin really carries the badfilter flag, so the equal keys below show the flag
    // is left out of the key.
    EXPECT_EQ(badfilter.option_flags & flag::badfilter, flag::badfilter);
    EXPECT_EQ(NetworkFilter::badfilter_key(rule), NetworkFilter::badfilter_key(badfilter));
  }
}

TEST(BadfilterKey, DifferentRulesDiffer) {
  // Twelve rules, each differing from another in one respect: hostname, type, negated domain,
  // exception, pattern, redirect kind, csp, anchoring or importance. The loop checks all 66 pairs.
  const char* kRules[] = {
      "||a.com^",
      "||b.com^",
      "||a.com^$script",
      "||a.com^$domain=x.com",
      "||a.com^$domain=~x.com",
      "@@||a.com^",
      "||a.com/x",
      "||a.com^$redirect=a",
      "||a.com^$redirect-rule=a",
      "||a.com^$csp=a",
      "a.com",
      "||a.com^$important",
  };
  std::vector<uint64_t> keys;
  for (const char* rule : kRules) keys.push_back(NetworkFilter::badfilter_key(parse_ok(rule)));
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      EXPECT_NE(keys[i], keys[j]) << kRules[i] << " vs " << kRules[j];
    }
  }
  // A fused pattern differs from its single texts.
  NetworkFilter single;
  single.pattern = FilterPattern::single(RuleText::owned("ab"));
  NetworkFilter multi;
  multi.pattern = FilterPattern::multi({"a", "b"});
  EXPECT_NE(NetworkFilter::badfilter_key(single), NetworkFilter::badfilter_key(multi));
}

TEST(FilterPatternCursor, YieldsEachTextOnce) {
  const FilterPattern empty;
  const FilterPattern single = FilterPattern::single(RuleText::borrowed("x"));
  const FilterPattern multi = FilterPattern::multi({"a", "b", "c"});
  const struct Case {
    const FilterPattern* pattern;
    std::vector<std::string> texts;
  } kCases[] = {{&empty, {}}, {&single, {"x"}}, {&multi, {"a", "b", "c"}}};
  // After the last text, next keeps returning nullopt rather than starting over.
  for (const Case& c : kCases) {
    FilterPatternCursor cursor(*c.pattern);
    std::vector<std::string> got;
    while (auto text = cursor.next()) got.emplace_back(*text);
    EXPECT_EQ(got, c.texts);
    EXPECT_FALSE(cursor.next().has_value());
  }
  EXPECT_THROW(empty.single_text(), InternalError);
}

TEST(FixedPatterns, ByteScans) {
  // The scan stops at the first '/' (index 5 in "a.com/x^") or '*' (index 1 in "a*b^"). It returns
  // npos when "a.com" holds neither.
  EXPECT_EQ(find_hostname_end("a.com/x^"), 5u);
  EXPECT_EQ(find_hostname_end("a*b^"), 1u);
  EXPECT_EQ(find_hostname_end("a.com"), std::string_view::npos);
  const struct Case {
    const char* text;
    bool accepted;
  } kCases[] = {
      {"utm_source", true}, {"A-z_09", true}, {"", false},         {"a.b", false},
      {"a b", false},       {"a\n", false},   {"\xc3\xa9", false}, {"a=b", false},
  };
  // Both predicates accept the same texts in every case: non-empty runs of ASCII letters, digits,
  // '-' and '_'. The dot, space, newline, '=' and non-ASCII bytes are all refused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_removeparam_value(c.text), c.accepted);
    EXPECT_EQ(is_token_param_name(c.text), c.accepted);
  }
}

// Both indexes are inclusive byte positions; each must lie inside the text and on a UTF-8
// character boundary, or InternalError is thrown.
TEST(SliceInclusive, BoundariesAreChecked) {
  const std::string_view text = "a\xc3\xa9z";  // a, e-acute (two bytes), z
  EXPECT_EQ(slice_inclusive(text, 0, 0), "a");
  // Bytes 1 through 2 are exactly the two-byte character, so this slice is accepted; (1, 1) would
  // cut it in half.
  EXPECT_EQ(slice_inclusive(text, 1, 2), "\xc3\xa9");
  EXPECT_EQ(slice_inclusive(text, 3, 3), "z");
  EXPECT_THROW(slice_inclusive(text, 1, 1), InternalError);  // inside a character
  EXPECT_THROW(slice_inclusive(text, 2, 3), InternalError);
  EXPECT_THROW(slice_inclusive(text, 3, 4), InternalError);  // past the end
}

TEST(OptionTable, EveryKeyword) {
  const struct Case {
    const char* keyword;
    NetworkOption option;
  } kCases[] = {
      {"domain", NetworkOption::domain},
      {"from", NetworkOption::domain},
      {"to", NetworkOption::to},
      {"badfilter", NetworkOption::badfilter},
      {"important", NetworkOption::important},
      {"match-case", NetworkOption::match_case},
      {"third-party", NetworkOption::third_party},
      {"3p", NetworkOption::third_party},
      {"first-party", NetworkOption::first_party},
      {"1p", NetworkOption::first_party},
      {"tag", NetworkOption::tag},
      {"redirect", NetworkOption::redirect},
      {"rewrite", NetworkOption::redirect},
      {"redirect-rule", NetworkOption::redirect_rule},
      {"csp", NetworkOption::csp},
      {"removeparam", NetworkOption::removeparam},
      {"generichide", NetworkOption::generichide},
      {"ghide", NetworkOption::generichide},
      {"document", NetworkOption::document},
      {"doc", NetworkOption::document},
      {"image", NetworkOption::image},
      {"media", NetworkOption::media},
      {"object", NetworkOption::object},
      {"object-subrequest", NetworkOption::object},
      {"other", NetworkOption::other},
      {"ping", NetworkOption::ping},
      {"beacon", NetworkOption::ping},
      {"script", NetworkOption::script},
      {"stylesheet", NetworkOption::stylesheet},
      {"css", NetworkOption::stylesheet},
      {"subdocument", NetworkOption::subdocument},
      {"frame", NetworkOption::subdocument},
      {"xmlhttprequest", NetworkOption::xmlhttprequest},
      {"xhr", NetworkOption::xmlhttprequest},
      {"websocket", NetworkOption::websocket},
      {"font", NetworkOption::font},
      {"all", NetworkOption::all},
      {"method", NetworkOption::method},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(lookup_network_option(c.keyword), std::optional<NetworkOption>(c.option));
  }
  // Lookup is exact: no other case ("Image", "3P"), plurals, prefixes or empty keyword match.
  for (const char* name : {"", "Image", "images", "3P", "domains", "redirect-", "xml"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(lookup_network_option(name).has_value());
  }
}

}  // namespace
}  // namespace veltrosia
