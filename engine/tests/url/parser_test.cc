/*
 * Checks the url parser on table-driven inputs: the normalised text and host that ParsedUrl::parse
 * gives, or its refusal; the 1,024-byte limit on converting non-ASCII hosts; the byte ranges it
 * keeps, and the internal errors raised when they are corrupted; and registrable_domain_range
 * against public suffix rules and domain-name validity. The ranges count from the normalised text,
 * except domain_start and domain_end, which count from the host's first byte.
 */
#include "url/parser.h"

#include <string>

#include <gtest/gtest.h>

#include "base/internal_error.h"

namespace veltrosia {
namespace {

// The cases show the normalising rules. Surrounding spaces go, and the scheme is lower-cased while
// an ASCII host keeps its case. For http, '\' reads as '/', missing slashes are added and extra
// ones skipped. An empty user or password is dropped. A space, a non-ASCII byte, an earlier '@' or
// a later ':' in the userinfo is percent-encoded. TAB, LF and CR vanish. A non-ASCII host becomes
// its lower-case IDNA form.
TEST(ParsedUrl, NormalisesSchemeUserinfoAndHost) {
  const struct {
    std::string_view url;
    const char* text;  // nullptr: the url does not parse
    const char* host;
  } kCases[] = {
      {"  HTTP://Example.COM:8080/a?b#c ", "http://Example.COM:8080/a?b#c", "Example.COM"},
      {"http:example.com/x", "http://example.com/x", "example.com"},
      {"http:\\\\example.com/x", "http://example.com/x", "example.com"},
      {"http:\\\\example.com\\x", "http://example.com\\x", "example.com"},
      {"https:/\\/\\a.com", "https://a.com", "a.com"},
      {"foo://bar/x", "foo://bar/x", "bar"},
      {"foo://bar\\x/y", "foo://bar\\x/y", "bar\\x"},  // '\' ends no host of another scheme
      {"Svn+SSH.1-x://h", "svn+ssh.1-x://h", "h"},
      {"http://u:p q@h/", "http://u:p%20q@h/", "h"},
      {"http://u:@h/", "http://u@h/", "h"},
      {"http://:@h/", "http://h/", "h"},
      {"http://@h/", "http://h/", "h"},
      {"http://a@b@h/", "http://a%40b@h/", "h"},
      {"http://u:a:b@h/", "http://u:a%3Ab@h/", "h"},
      {"http://a:b@c:d@h:9/", "http://a:b%40c%3Ad@h:9/", "h"},  // a port before an '@'
      {"http://[a:b@h:1/", "http://%5Ba:b@h:1/", "h"},          // a bracket before an '@'
      {"http://\xc3\xbc\t:p\n@h/", "http://%C3%BC:p@h/", "h"},
      {"http://\t:\r@h/", "http://h/", "h"},
      {"http://ex\tam\nple.com\r/", "http://example.com/", "example.com"},
      {"http://m\xc3\xbcnchen.de/", "http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
      {"http://M\xc3\xbcnchen.DE/", "http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
      {"http://[::1]:80/", "http://[::1]:80/", "[::1]"},
      {"http://[a:b:c]x:1", "http://[a:b:c]x:1", "[a:b:c]x"},
      {"http:///a", "http://a", "a"},
      {"ws://h?q#f", "ws://h?q#f", "h"},
      {"http://", nullptr, nullptr},
      {"http:///", nullptr, nullptr},
      {"http://u@/x", nullptr, nullptr},
      {"http://:80/", nullptr, nullptr},
      {"foo:bar", nullptr, nullptr},
      {"foo:/bar", nullptr, nullptr},
      {"file:///etc/hosts", nullptr, nullptr},
      {"FILE://host/x", nullptr, nullptr},
      {"1http://a", nullptr, nullptr},
      {"ht tp://a", nullptr, nullptr},
      {"example.com/ads", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"http://a\xff.com/", nullptr, nullptr},  // no IDNA form
      {"http://\xc2\xad/", nullptr, nullptr},   // maps to the empty host
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.url));
    const std::optional<ParsedUrl> url = ParsedUrl::parse(c.url);
    if (c.text == nullptr) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    // ASSERT leaves the whole test, so one unexpected refusal hides the later cases.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(url->host_text(), c.host);
    // For "http", scheme_length is 4 and text[4] is the ':' that ends it.
    EXPECT_EQ(url->text[url->scheme_length], ':');
    // domain_end is relative to the host: for "Example.COM" at 7..18 it is 18 - 7 = 11.
    EXPECT_EQ(url->domain_end, url->host_end - url->host_start);
  }
}

// A host with a non-ASCII byte is converted up to 1,024 bytes as written
// (TAB, LF and CR counted); a longer one has no ASCII form here. An ASCII
// host needs no conversion and has no such limit.
TEST(ParsedUrl, ConvertsHostsOfUpTo1024Bytes) {
  // Each "ü." is 3 bytes, so 340 of them make 1,020. Adding "abcd" reaches exactly 1,024 and
  // converts, while a TAB or a fifth letter makes 1,025, before or after the umlauts, and fails.
  std::string umlauts;  // "ü." x 340: 1,020 bytes
  std::string converted;
  for (int i = 0; i < 340; ++i) {
    umlauts += "\xc3\xbc.";
    converted += "xn--tda.";
  }
  // 100,004 bytes, far past the limit, yet it parses unchanged because no byte is non-ASCII.
  const std::string ascii = std::string(100'000, 'a') + ".com";
  const struct {
    std::string host;
    std::optional<std::string> host_text;  // none: the url does not parse
  } kCases[] = {
      {umlauts + "abcd", converted + "abcd"},
      {umlauts + "ab\tcd", std::nullopt},
      {umlauts + "abcde", std::nullopt},
      {"abcde" + umlauts, std::nullopt},
      {ascii, ascii},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.host.size() << " bytes");
    const std::optional<ParsedUrl> url = ParsedUrl::parse("https://" + c.host + "/x");
    ASSERT_EQ(url.has_value(), c.host_text.has_value());
    if (url) {
      EXPECT_EQ(url->host_text(), *c.host_text);
    }
  }
}

TEST(ParsedUrl, KeepsRangesOfSchemeHostAndRegistrableDomain) {
  const std::optional<ParsedUrl> url = ParsedUrl::parse("  HTTP://Example.COM:8080/a?b#c ");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme_length, 4u);
  EXPECT_EQ(url->host_start, 7u);
  EXPECT_EQ(url->host_end, 18u);
  EXPECT_EQ(url->registrable_domain(), "Example.COM");

  // domain_start 5 skips "shop." inside the host, and the trailing '.' stays in both the host and
  // its registrable domain.
  const std::optional<ParsedUrl> shop = ParsedUrl::parse("https://user@shop.example.co.uk./x");
  ASSERT_TRUE(shop.has_value());
  EXPECT_EQ(shop->host_text(), "shop.example.co.uk.");
  EXPECT_EQ(shop->domain_start, 5u);
  EXPECT_EQ(shop->registrable_domain(), "example.co.uk.");
}

// A domain start past its end, a host end past the text, or a host range ending inside the
// two-byte "ü" each raise InternalError, while 0..3 ends on a character boundary.
TEST(ParsedUrl, BrokenRangesAreInternalErrors) {
  ParsedUrl url = *ParsedUrl::parse("http://a.example.com/");
  url.domain_start = url.domain_end + 1;
  EXPECT_THROW(url.registrable_domain(), InternalError);
  url.host_end = url.text.size() + 1;
  EXPECT_THROW(url.host_text(), InternalError);
  EXPECT_THROW(check_host_bounds("h\xc3\xbc", TextRange{0, 2}), InternalError);
  EXPECT_NO_THROW(check_host_bounds("h\xc3\xbc", TextRange{0, 3}));
}

TEST(ParsedUrl, DoubleSlashIsConsumedOnlyWhenPresent) {
  size_t position = 4;
  EXPECT_TRUE(next_is_double_slash("foo://x", &position));
  EXPECT_EQ(position, 6u);
  EXPECT_FALSE(next_is_double_slash("foo://x", &position));
  EXPECT_EQ(position, 6u);
  position = 6;
  EXPECT_FALSE(next_is_double_slash("foo://", &position));
}

// start is the byte offset of the registrable domain inside the name, and end is the name's length
// in every case. Rules match bytes as written, so upper-case names fall to the default one-label
// suffix: in "EXAMPLE.CO.UK" the domain is "CO.UK" at 8. A wildcard makes one more label a suffix,
// and an exception takes it back.
TEST(RegistrableDomain, FollowsThePublicSuffixList) {
  const struct {
    std::string_view hostname;
    size_t start;
  } kCases[] = {
      {"shop.example.co.uk", 5},
      {"example.co.uk", 0},
      {"co.uk", 0},
      {"localhost", 0},
      {"shop.example.com.", 5},
      {"a.b.c.unlisted-tld", 4},
      {"Example.COM", 0},
      {"EXAMPLE.CO.UK", 8},       // "CO.UK" is no listed rule; "UK" is the suffix by default
      {"a.foo.blogspot.com", 2},  // private section
      {"foo.blogspot.com", 0},
      {"www.ck", 0},  // exception to *.ck
      {"a.www.ck", 2},
      {"a.b.ck", 0},  // *.ck makes b.ck a suffix
      {"x.y.b.ck", 2},
      {"city.kawasaki.jp", 0},  // exception to *.kawasaki.jp
      {"a.city.kawasaki.jp", 2},
      {"x.kawasaki.jp", 0},
      {"y.x.kawasaki.jp", 0},
      {"z.y.x.kawasaki.jp", 2},
      {"kawasaki.jp", 0},        // the base of a wildcard rule is a suffix itself
      {"a.b.xn--55qx5d.cn", 2},  // IDNA form of 公司.cn
      {"a.b.\xe5\x85\xac\xe5\x8f\xb8.cn", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hostname);
    const TextRange range = registrable_domain_range(c.hostname);
    EXPECT_EQ(range.start, c.start);
    EXPECT_EQ(range.end, c.hostname.size());
  }
  EXPECT_EQ(registrable_domain_range("").end, 0u);
}

// A name that fails the domain-name checks is answered with the whole name, start 0. The cases
// mark each limit: at most 63 characters per label (a two-byte "ü" counts as one), 127 labels and
// 253 characters apart from a trailing '.'. There may be no empty label, only letters, digits and
// inner '-', and a last label that does not read as a number such as "1e5" or "NAN".
TEST(RegistrableDomain, NamesThatAreNoDomainNamesAreWhole) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  std::string umlaut63;
  for (int i = 0; i < 63; ++i) umlaut63 += "\xc3\xbc";
  std::string labels126;
  // 125 "a." and "c" give 126 labels in 251 characters.
  for (int i = 0; i < 125; ++i) labels126 += "a.";
  labels126 += "c";  // with "x." 127 labels in 253 characters
  // 63 + 1 + 63 + 1 + 63 + 1 + 57 + 4 = 253 characters.
  const std::string chars253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                               std::string(63, 'c') + "." + std::string(57, 'd') + ".com";
  const struct {
    std::string hostname;
    bool valid;
  } kCases[] = {
      {"x." + label63 + ".com", true},
      {"x." + label64 + ".com", false},
      {"x." + umlaut63 + ".com", true},  // lengths count characters
      {"x." + umlaut63 + "\xc3\xbc.com", false},
      {"x." + labels126, true},  // 127 labels,
      {"x.x." + labels126, false},
      {chars253, true},
      {"e" + chars253, false},
      {"e" + chars253 + ".", false},
      {chars253 + ".", true},  // the trailing '.' is set aside
      {"a.b.example.com..", false},
      {"a..example.com", false},
      {".example.com", false},
      {"a_b.example.com", false},
      {"a.-b.example.com", false},
      {"a.b-.example.com", false},
      {"a.b--c.example.com", true},
      {"a.b.example.c_m", false},
      {"192.168.0.1", false},
      {"a.b.1e5", false},
      {"a.b.1E-5", false},
      {"a.b.12e", true},
      {"a.b.e5", true},
      {"a.b.Infinity", false},
      {"a.b.NAN", false},
      {"a.b.inf", false},
      {"a.b.info", true},
      {"a.b.0x10", true},
      {"a.b.123.example", true},
      {"[::1]", false},
      {"a b.com", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hostname);
    const TextRange range = registrable_domain_range(c.hostname);
    EXPECT_EQ(range.end, c.hostname.size());
    // Every valid case has a label above its registrable domain, so a start above 0 tells it from
    // the whole-name answer.
    if (c.valid) {
      EXPECT_GT(range.start, 0u);
    } else {
      EXPECT_EQ(range.start, 0u);
    }
  }
}

}  // namespace
}  // namespace veltrosia
