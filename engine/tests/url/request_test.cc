/*
 * Checks Request::build, which turns a url, its source url, a type text and a method text into a
 * request. The request holds the url in normalised, lower-case and raw forms, its host, a
 * third-party flag, hashes of the source host and its parts, scheme flags, type, method and url
 * tokens. Several tests compare the request with ParsedUrl::parse of the same texts. hash_tokens
 * is compared with a character-by-character restatement over random texts.
 */
#include "url/request.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "base/unicode.h"
#include "test_support/long_hosts.h"
#include "url/parser.h"

namespace veltrosia {
namespace {

// Hashes each text with hash_text in the given order, for comparison with the vectors the engine
// fills.
std::vector<Hash> hashes_of(std::initializer_list<std::string_view> texts) {
  std::vector<Hash> hashes;
  for (std::string_view text : texts) hashes.push_back(hash_text(text));
  return hashes;
}

// Fills a fresh TokenList and copies it out so EXPECT_EQ can compare it with a vector.
std::vector<Hash> tokens_of(std::string_view text, bool skip_first, bool skip_last) {
  TokenList tokens;
  hash_tokens(text, skip_first, skip_last, &tokens);
  return std::vector<Hash>(tokens.begin(), tokens.end());
}

// On a url that does not parse, this records a non-fatal failure and returns a default Request.
// The caller's checks then run and fail instead of dereferencing an empty optional.
Request build(std::string_view url, std::string_view source = "https://example.com/",
              std::string_view type = "script", std::string_view method = "get") {
  std::optional<Request> request = Request::build(url, source, type, method);
  if (!request) ADD_FAILURE() << "no request for " << url;
  return request ? std::move(*request) : Request{};
}

std::vector<Hash> source_hashes_of(std::string_view url, std::string_view source) {
  const Request request = build(url, source);
  if (!request.source_hashes) ADD_FAILURE() << "no source hashes for " << source;
  return request.source_hashes
             ? std::vector<Hash>(request.source_hashes->begin(), request.source_hashes->end())
             : std::vector<Hash>{};
}

// Only the url decides: an ftp url with an empty source, an unknown type and an unreadable method
// still makes a request.
TEST(Request, FailsOnlyWhenTheUrlDoesNotParse) {
  for (std::string_view url : {"example.com/ads", "file:///x", "", "http://"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Request::build(url, "https://example.com/", "script", "get").has_value());
  }
  EXPECT_TRUE(Request::build("ftp://example.com/x", "", "bogus", "???").has_value());
}

TEST(Request, KeepsTheUrlInItsForms) {
  // url() is the normalised text, url_lowercase() its lower-cased copy, and raw_url() the input
  // with its spaces. hostname() keeps an ASCII host's case but gives the IDNA form of a non-ASCII
  // one.
  const Request request = build("  HTTPS://User@CDN.Example.com/A?B ", "", "image");
  EXPECT_EQ(request.url(), "https://User@CDN.Example.com/A?B");
  EXPECT_EQ(request.url_lowercase(), "https://user@cdn.example.com/a?b");
  EXPECT_EQ(request.raw_url(), "  HTTPS://User@CDN.Example.com/A?B ");
  EXPECT_EQ(request.hostname(), "CDN.Example.com");

  EXPECT_EQ(build("http://m\xc3\xbcnchen.de/x").hostname(), "xn--mnchen-3ya.de");
}

// The path holds all 256 byte values. The expected text changes only 'A'..'Z', adding 32 to each,
// and leaves every other byte, non-ASCII ones included, as it is.
TEST(Request, LowerCasesOnlyAsciiLetters) {
  std::string url = "http://h/";
  for (int c = 0; c < 256; ++c) url.push_back(static_cast<char>(c));
  url += "END";
  std::string expected = url;
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // Cutting 0 to 7 trailing bytes gives eight consecutive lengths, so the text's tail takes every
  // size.
  for (size_t offset = 0; offset < 8; ++offset) {  // every alignment of the word loop
    SCOPED_TRACE(offset);
    const Request request = build(url.substr(0, url.size() - offset));
    EXPECT_EQ(request.url_lowercase(), expected.substr(0, expected.size() - offset));
  }
}

// third_party compares registrable domains byte for byte, so "CDN.Example.com" and
// "shop.example.com" differ, while subdomains, scheme and port do not matter. A source that does
// not parse, an empty one or a file url among them, counts as third party and has no source
// hashes.
TEST(Request, PartyComparesRegistrableDomainsByBytes) {
  const struct {
    std::string_view url;
    std::string_view source;
    bool third_party;
    bool has_source_hashes;
  } kCases[] = {
      {"https://a.example.com/x", "https://b.example.com/", false, true},
      {"https://CDN.Example.com/x", "https://shop.example.com/", true, true},
      {"https://a.example.co.uk/x", "http://www.example.co.uk:8080/", false, true},
      {"https://a.example.co.uk/x", "https://other.co.uk/", true, true},
      {"https://tracker.net/x", "https://example.com/", true, true},
      {"https://example.com/x", "", true, false},
      {"https://example.com/x", "not a url", true, false},
      {"https://example.com/x", "file:///home/page.html", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.url << " from " << c.source);
    const Request request = build(c.url, c.source);
    EXPECT_EQ(request.third_party, c.third_party);
    EXPECT_EQ(request.source_hashes.has_value(), c.has_source_hashes);
  }
}

// The host comes first, then each suffix after a '.', down to the last label. A trailing '.' stays
// on every suffix, and a single-label host gives just itself.
TEST(Request, SourceHashesAreTheSourceHostAndItsParts) {
  EXPECT_EQ(source_hashes_of("https://x.com/", "https://a.b.example.com/page"),
            hashes_of({"a.b.example.com", "b.example.com", "example.com", "com"}));
  EXPECT_EQ(source_hashes_of("https://x.com/", "https://example.com./"),
            hashes_of({"example.com.", "com."}));
  EXPECT_EQ(source_hashes_of("https://x.com/", "foo://localhost/"), hashes_of({"localhost"}));
}

// A source host and the parts of it that are longer than a domain name (253
// bytes, not counting a final '.'), which are left out of its hashes. Every
// host up to that length keeps all of its parts; the host itself is always
// hashed.
TEST(Request, SourceHashesLeaveOutPartsLongerThanADomainName) {
  using test_support::name_of_length;
  // In "x." + name254 (256 bytes) the first part is name254, 254 bytes, so it alone is left out.
  // "x." + name253 + "." keeps its 254-byte part because the final '.' is not counted.
  const std::string name253 = name_of_length(253);
  const std::string name254 = name_of_length(254);
  const struct {
    std::string host;
    size_t parts_left_out;  // the longest ones, right after the host
  } kCases[] = {
      {name253, 0},          {name253 + ".", 0},
      {name254, 0},  // its longest part has 252 bytes
      {"x." + name253, 0},   {"x." + name253 + ".", 0},
      {"x." + name254, 1},   {"x." + name254 + ".", 1},
      {"x.y." + name254, 2}, {"xy." + name_of_length(300), 23},  // the parts of 300 to 255 bytes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.host.size() << " bytes: " << c.host);
    std::vector<Hash> expected = {hash_text(c.host)};
    // i + 1 < size keeps a trailing '.' from adding an empty suffix.
    for (size_t i = 0; i + 1 < c.host.size(); ++i) {
      if (c.host[i] == '.') expected.push_back(hash_text(std::string_view(c.host).substr(i + 1)));
    }
    expected.erase(expected.begin() + 1, expected.begin() + 1 + c.parts_left_out);
    EXPECT_EQ(source_hashes_of("https://x.com/", "https://" + c.host + "/"), expected);
  }
}

// A source host of 100,000 labels gets its hashes: the host and its
// parts up to the length of a domain name.
TEST(Request, SourceHostOfManyLabels) {
  // The host has 200,011 bytes. The longest kept part is 121 "a." plus "example.com", 242 + 11 =
  // 253 bytes.
  const std::string host = test_support::repeated("a.", 100'000) + "example.com";
  const std::vector<Hash> hashes = source_hashes_of("https://x.com/", "https://" + host + "/");
  // The host, then "a." x 121 + "example.com" down to "example.com", then "com".
  ASSERT_EQ(hashes.size(), 1u + 122 + 1);
  EXPECT_EQ(hashes.front(), hash_text(host));
  // The second hash is that 253-byte part, which name_of_length(253) is expected to equal.
  EXPECT_EQ(hashes[1], hash_text(test_support::name_of_length(253)));
  EXPECT_EQ(hashes.back(), hash_text("com"));
}

// Request::build against ParsedUrl::parse of both urls: the texts, the host,
// the party and the source hashes. Each source serves several urls in a row,
// as the requests of a page do, and some are too long to be remembered.
TEST(Request, AgreesWithTheParsedUrls) {
  // Twenty "a." labels, a 300-byte label and an 1,100-byte path. The loops try all 676 ordered
  // pairs of the 26 texts.
  std::string many_labels = "https://";
  for (int i = 0; i < 20; ++i) many_labels += "a.";
  many_labels += "example.com/";
  const std::string long_host = "https://" + std::string(300, 'h') + ".example.com/";
  const std::string long_url = "https://x.example.com/" + std::string(1100, 'p');
  const std::string_view kUrls[] = {
      many_labels,
      long_host,
      long_url,
      "  HTTP://Example.COM:8080/a?b#c ",
      "http:\\\\example.com\\x",
      "foo://bar\\x/y",
      "http://u:p q@h/",
      "http://a@b@h/",
      "http://ex\tam\nple.com\r/",
      "http://M\xc3\xbcnchen.DE/",
      "http://[::1]:80/",
      "ws://h?q#f",
      "https://shop.example.co.uk./x",
      "https://cdn.example.co.uk/a",
      "https://example.co.uk/",
      "https://co.uk/",
      "http://192.168.0.1/",
      "http://10.0.0.1/x",
      "https://a.b.github.io/",
      "https://github.io/",
      "https://x.www.ck/",
      "https://www.ck/",
      "https://a_b.example.com/",
      "https://Example.com/",
      "not a url",
      "",
  };
  for (std::string_view source : kUrls) {
    for (std::string_view url : kUrls) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(url) << " from " << testing::PrintToString(source));
      const std::optional<ParsedUrl> parsed = ParsedUrl::parse(url);
      const std::optional<Request> request = Request::build(url, source, "image", "get");
      // Whether a request exists depends on the url alone.
      ASSERT_EQ(request.has_value(), parsed.has_value());
      if (!parsed) continue;
      EXPECT_EQ(request->url(), parsed->text);
      EXPECT_EQ(request->hostname(), parsed->host_text());
      EXPECT_EQ(request->raw_url(), url);
      const std::optional<ParsedUrl> parsed_source = ParsedUrl::parse(source);
      EXPECT_EQ(request->source_hashes.has_value(), parsed_source.has_value());
      // An unparsed source, or registrable domains that differ as bytes, makes the request third
      // party.
      EXPECT_EQ(request->third_party, !parsed_source || parsed->registrable_domain() !=
                                                            parsed_source->registrable_domain());
      if (!parsed_source || !request->source_hashes) continue;
      const std::string_view host = parsed_source->host_text();
      // No length cut is applied here: no source host below has a part, other than itself, over
      // 253 bytes, since the 300-byte label sits before ".example.com".
      std::vector<Hash> expected = {hash_text(host)};
      for (size_t i = 0; i + 1 < host.size(); ++i) {
        if (host[i] == '.') expected.push_back(hash_text(host.substr(i + 1)));
      }
      EXPECT_EQ(std::vector<Hash>(request->source_hashes->begin(), request->source_hashes->end()),
                expected);
    }
  }
}

// Short urls keep their texts inside the request, long ones on the heap.
TEST(Request, CopiesAndMovesKeepTheirTexts) {
  // A 4-byte and a 400-byte path cover both storage cases. The original is reset after the move,
  // so the copy, the moved-to request and the assigned one must hold their own texts.
  for (const size_t path_length : {size_t{4}, size_t{400}}) {
    const std::string path(path_length, 'P');
    const std::string url = "https://CDN.example.com/" + path + "?q=1";
    std::string lowercase = "https://cdn.example.com/" + std::string(path_length, 'p') + "?q=1";
    SCOPED_TRACE(url);
    std::optional<Request> original = Request::build(url, "https://example.com/", "image", "get");
    ASSERT_TRUE(original.has_value());
    const Request copy = *original;
    const Request moved = std::move(*original);
    original.reset();
    Request assigned;
    assigned = copy;
    const Request* const requests[] = {&copy, &moved, &assigned};
    for (const Request* request : requests) {
      EXPECT_EQ(request->url(), url);
      EXPECT_EQ(request->url_lowercase(), lowercase);
      EXPECT_EQ(request->raw_url(), url);
      EXPECT_EQ(request->hostname(), "CDN.example.com");
      // "q" and "1" are one-byte runs, too short to be tokens, so "?q=1" adds nothing.
      EXPECT_EQ(request->url_tokens.size(), 6u);  // https cdn example com, the path, 0
    }
  }
}

// http and https follow the normalised scheme, so "HTTP" counts as http. ws and wss are websocket
// whatever the type text says, and ftp is unsupported but keeps its type. Type texts are
// case-sensitive, so "Script" and "sub-frame" fall to other.
TEST(Request, SchemeFlagsAndType) {
  const struct {
    std::string_view url;
    std::string_view type;
    bool http, https, supported;
    RequestType expected;
  } kCases[] = {
      {"http://e.com/", "script", true, false, true, RequestType::script},
      {"https://e.com/", "xhr", false, true, true, RequestType::xmlhttprequest},
      {"wss://e.com/", "image", false, false, true, RequestType::websocket},
      {"ws://e.com/", "other", false, false, true, RequestType::websocket},
      {"ftp://e.com/", "image", false, false, false, RequestType::image},
      {"HTTP://e.com/", "Script", true, false, true, RequestType::other},
      {"https://e.com/", "sub-frame", false, true, true, RequestType::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.url << " " << c.type);
    const Request request = build(c.url, "https://e.com/", c.type);
    EXPECT_EQ(request.http, c.http);
    EXPECT_EQ(request.https, c.https);
    EXPECT_EQ(request.supported, c.supported);
    EXPECT_EQ(request.request_type, c.expected);
  }
}

// Type texts match exactly in lower case, with aliases such as main_frame, imageset, beacon and
// sub_frame. An empty, upper-case or dashed spelling gives other.
TEST(Request, TypeTexts) {
  const struct {
    std::string_view text;
    RequestType type;
  } kCases[] = {
      {"csp_report", RequestType::csp_report},
      {"document", RequestType::document},
      {"main_frame", RequestType::document},
      {"font", RequestType::font},
      {"image", RequestType::image},
      {"imageset", RequestType::image},
      {"media", RequestType::media},
      {"object", RequestType::object},
      {"object_subrequest", RequestType::object},
      {"other", RequestType::other},
      {"ping", RequestType::ping},
      {"beacon", RequestType::ping},
      {"script", RequestType::script},
      {"stylesheet", RequestType::stylesheet},
      {"sub_frame", RequestType::subdocument},
      {"subdocument", RequestType::subdocument},
      {"websocket", RequestType::websocket},
      {"xhr", RequestType::xmlhttprequest},
      {"xmlhttprequest", RequestType::xmlhttprequest},
      {"", RequestType::other},
      {"IMAGE", RequestType::other},
      {"object-subrequest", RequestType::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(request_type_from_text(c.text), c.type);
  }
}

// Methods match regardless of case, and only get and put are told apart. Post, near misses and the
// empty text are other, both from the helper and through Request::build.
TEST(Request, MethodTexts) {
  const struct {
    std::string_view text;
    RequestMethod method;
  } kCases[] = {
      {"get", RequestMethod::get},    {"GET", RequestMethod::get},    {"Put", RequestMethod::put},
      {"pst", RequestMethod::other},  {"post", RequestMethod::other}, {"", RequestMethod::other},
      {"gets", RequestMethod::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(request_method_from_text(c.text), c.method);
    EXPECT_EQ(build("https://e.com/", "", "script", c.text).method, c.method);
  }
}

// Tokens come from the lower-cased url, so "CDN" hashes as "cdn", and a 0 ends the list.
TEST(Request, UrlTokensEndWithZero) {
  const Request request = build("https://CDN.example.com/ads/banner.js");
  std::vector<Hash> expected = hashes_of({"https", "cdn", "example", "com", "ads", "banner", "js"});
  expected.push_back(0);
  EXPECT_EQ(std::vector<Hash>(request.url_tokens.begin(), request.url_tokens.end()), expected);

  // 300 "ab/" segments pass the cap, so the list stops at 255 hashes plus the closing 0. "com" is
  // at 1, because the one-letter "e" is no token, and "ab" runs through index 254.
  std::string url = "https://e.com/";
  for (int i = 0; i < 300; ++i) url += "ab/";
  const Request many = build(url);
  ASSERT_EQ(many.url_tokens.size(), 256u);
  EXPECT_EQ(many.url_tokens[0], hash_text("https"));
  EXPECT_EQ(many.url_tokens[254], hash_text("ab"));
  EXPECT_EQ(many.url_tokens[255], 0u);
}

// A run of token characters becomes a token only if it has at least 2 bytes and touches no '*' on
// either side. skip_first drops a run at offset 0 that ends before the text does, and skip_last
// drops the run that reaches the end. '_', '-', a symbol such as © and a malformed byte separate
// runs.
TEST(HashTokens, RunsSeparatorsAndStars) {
  const struct {
    std::string_view text;
    bool skip_first;
    bool skip_last;
    std::vector<Hash> expected;
  } kCases[] = {
      {"ads", true, false, hashes_of({"ads"})},  // skip_first spares a run that reaches the end
      {"ads", false, true, {}},
      {"ads/x", true, false, {}},
      {"ads/banner", true, false, hashes_of({"banner"})},
      {"ads/banner/", false, true, hashes_of({"ads", "banner"})},
      {"a*bc.de", false, false, hashes_of({"de"})},
      {"ab*cd", false, false, {}},
      {"/ab*/cd*ef", false, false, {}},
      {"x/a/bc/d", false, false, hashes_of({"bc"})},
      {"", false, false, {}},
      {"\xc3\xbc/\xc3\xbc\xc3\xa9", false, false, hashes_of({"\xc3\xbc", "\xc3\xbc\xc3\xa9"})},
      {"x\xc2\xb2y\xc2\xaa", false, false, hashes_of({"x\xc2\xb2y\xc2\xaa"})},  // No, Alphabetic
      {"ab\xc2\xa9"
       "cd",
       false, false, hashes_of({"ab", "cd"})},  // © is So
      {"ab\xe2\x85\xa0\xe0\xa5\xa9", false, false,
       hashes_of({"ab\xe2\x85\xa0\xe0\xa5\xa9"})},          // Nl, Nd
      {"ab\xffgh", false, false, hashes_of({"ab", "gh"})},  // a malformed byte separates
      {"ab_cd-ef", false, false, hashes_of({"ab", "cd", "ef"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(tokens_of(c.text, c.skip_first, c.skip_last), c.expected);
  }
}

// hash_tokens as its rules read, one character at a time.
std::vector<Hash> reference_tokens(std::string_view text, bool skip_first, bool skip_last) {
  std::vector<Hash> tokens;
  size_t run_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // The cap is checked before each character, so nothing is hashed after the 255th value.
    if (tokens.size() >= 255) return tokens;
    const Utf8Char c = decode_utf8(text, i);
    if (is_token_char(c.code_point)) {
      if (run_start == std::string_view::npos) run_start = i;
    } else if (run_start != std::string_view::npos) {
      // A run ending at a '*' or starting right after one is dropped, and skip_first affects only
      // runs that end inside the text.
      if (i - run_start >= 2 && text[i] != '*' && (run_start == 0 || text[run_start - 1] != '*') &&
          !(skip_first && run_start == 0)) {
        tokens.push_back(hash_text(text.substr(run_start, i - run_start)));
      }
      run_start = std::string_view::npos;
    }
    i += c.length;
  }
  // The run that reaches the end obeys skip_last and the star before it, but not skip_first, so
  // "ads" alone with skip_first is kept.
  if (run_start != std::string_view::npos && !skip_last && text.size() - run_start >= 2 &&
      (run_start == 0 || text[run_start - 1] != '*')) {
    tokens.push_back(hash_text(text.substr(run_start)));
  }
  return tokens;
}

// Random texts of runs of every length up to 70 bytes (across the 64-byte
// blocks and the inlined hash's 32-byte limit), ending anywhere in a word.
TEST(HashTokens, AgreesWithTheCharacterByCharacterRules) {
  // A fixed seed makes the 3,000 rounds the same on every run.
  std::mt19937 random(20261216);
  const std::string_view separators[] = {"/", ".", "*", "?", "=", "-", "_", "%", "\xc2\xa9"};
  const std::string_view non_ascii[] = {"\xc3\xbc", "\xe4\xb8\xad", "\xc2\xb2", "\xff"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const bool ascii = round % 3 != 0;
    const int runs = static_cast<int>(random() % 12);
    for (int r = 0; r < runs; ++r) {
      // One run in four is 0 to 70 bytes long, the others 0 to 8.
      const size_t length = random() % 4 == 0 ? random() % 71 : random() % 9;
      for (size_t i = 0; i < length; ++i) {
        if (!ascii && random() % 10 == 0) {
          text += non_ascii[random() % std::size(non_ascii)];
        } else {
          text += "aZ09xyQ"[random() % 7];
        }
      }
      // ASCII-only rounds, two in three, leave out the last separator, the two-byte ©.
      text += separators[random() % (ascii ? std::size(separators) - 1 : std::size(separators))];
    }
    // Dropping up to two trailing bytes can remove the final separator, so a run may end the text.
    text.resize(text.size() -
                std::min<size_t>(text.size(), random() % 3));  // a run may reach the end
    const bool skip_first = random() % 2 == 0;
    const bool skip_last = random() % 2 == 0;
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(tokens_of(text, skip_first, skip_last),
              reference_tokens(text, skip_first, skip_last));
  }
}

TEST(HashTokens, StopsAt255Values) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ab ";
  TokenList tokens;
  hash_tokens(text, false, false, &tokens);
  EXPECT_EQ(tokens.size(), 255u);

  // A list that already holds 255 values takes nothing more.
  hash_tokens("more tokens", false, false, &tokens);
  EXPECT_EQ(tokens.size(), 255u);
  // The list holds 256 entries, room for the closing 0 after 255 hashes, and a 257th push raises
  // InternalError.
  tokens.push_back(0);
  EXPECT_THROW(tokens.push_back(0), InternalError);
}

// Letters, decimal digits, letter numbers and other numbers, ASCII or not, are token characters.
// Connector and dash punctuation, symbols, the line separator, the replacement character and an
// emoji are not.
TEST(HashTokens, TokenCharactersFollowUnicodeProperties) {
  for (char32_t c : {U'a', U'Z', U'0', U'\u00aa', U'\u00b2', U'\u00b5', U'\u00bd', U'\u0663',
                     U'\u2160', U'\u4e2d', U'\U0001d7ce'}) {
    EXPECT_TRUE(is_token_char(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c :
       {U'_', U'-', U'*', U'\u00a9', U'\u00a8', U'\u00b0', U'\u2028', U'\ufffd', U'\U0001f600'}) {
    EXPECT_FALSE(is_token_char(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

// The arguments are the name, the end of the part to use and the registrable domain start. With
// end 15 and start 4 the hashes run from "example.com" up to the whole name, start 0 gives just
// the name, and end 11 cuts ".com" from each. A start past the end, an end past the name, or an
// end inside "ü" raises InternalError.
TEST(HostnameSuffixHashes, FromTheRegistrableDomainUp) {
  EXPECT_EQ(hostname_suffix_hashes("a.b.example.com", 15, 4),
            hashes_of({"example.com", "b.example.com", "a.b.example.com"}));
  EXPECT_EQ(hostname_suffix_hashes("a.b.example.com", 15, 0), hashes_of({"a.b.example.com"}));
  EXPECT_EQ(hostname_suffix_hashes("a.b.example.com", 11, 4),
            hashes_of({"example", "b.example", "a.b.example"}));
  EXPECT_TRUE(hostname_suffix_hashes("a.b", 0, 0).empty());
  EXPECT_THROW(hostname_suffix_hashes("a.b", 2, 3), InternalError);
  EXPECT_THROW(hostname_suffix_hashes("a.b", 4, 0), InternalError);
  EXPECT_THROW(hostname_suffix_hashes("\xc3\xbc.b", 1, 0), InternalError);
}

}  // namespace
}  // namespace veltrosia
