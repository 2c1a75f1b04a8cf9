#include "url/request.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/unicode.h"
#include "url/parser.h"

namespace veltrosia {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t from_little_endian(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// Little-endian value of text[pos, pos + n), 1 <= n <= 8, read without going
// past the text. REQUIRES: pos + n <= text.size().
inline uint64_t read_word(std::string_view text, size_t pos, size_t n) {
  const uint64_t keep = ~uint64_t{0} >> (64 - 8 * n);
  uint64_t word = 0;
  if (pos + 8 <= text.size()) {
    std::memcpy(&word, text.data() + pos, 8);
    return from_little_endian(word) & keep;
  }
  if (text.size() >= 8) {  // the last eight bytes, shifted down to pos
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    return (from_little_endian(word) >> (8 * (pos - (text.size() - 8)))) & keep;
  }
  for (size_t i = n; i > 0; --i) word = (word << 8) | static_cast<unsigned char>(text[pos + i - 1]);
  return word;
}

// hash_text(text.substr(start, end - start)).
inline Hash hash_range(std::string_view text, size_t start, size_t end) {
  return hash_text(text.substr(start, end - start));
}

// Byte classes for the tokenizer: ASCII token characters, ASCII
// separators, and the bytes of 0x80 or more, which need decoding.
enum TokenByte : uint8_t { kSeparatorByte, kTokenByte, kNonAsciiByte };

constexpr std::array<uint8_t, 256> kTokenBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    table[c] = c >= 0x80 ? kNonAsciiByte : token ? kTokenByte : kSeparatorByte;
  }
  return table;
}();

// Whether the character at text[i] is a token character (is_token_char);
// sets `*length` to its byte length. REQUIRES: i < text.size().
inline bool token_char_at(std::string_view text, size_t i, size_t* length) {
  const uint8_t byte_class = kTokenBytes[static_cast<unsigned char>(text[i])];
  if (byte_class != kNonAsciiByte) {
    *length = 1;
    return byte_class == kTokenByte;
  }
  const Utf8Char c = decode_utf8(text, i);
  *length = c.length;
  return is_token_char(c.code_point);
}

// One bit per byte of `word` (bit i for byte i): set when the byte is an
// ASCII letter or digit. REQUIRES: no byte of `word` is 0x80 or more.
inline uint64_t token_byte_bits(uint64_t word) {
  const uint64_t lower = word | (0x20 * kOnes);  // A-Z to a-z; stays below 0x80
  const uint64_t letter = (lower + (0x80 - 'a') * kOnes) & ~(lower + (0x80 - 'z' - 1) * kOnes);
  const uint64_t digit = (word + (0x80 - '0') * kOnes) & ~(word + (0x80 - '9' - 1) * kOnes);
  // Gathers the high bits, one per byte, into the top byte of the product.
  return (((letter | digit) & kHighBits) >> 7) * 0x0102040810204080ull >> 56;
}

// Whether the run text[start, end), ended by a separator at `end` or by the
// end of the text, gives a token (see hash_tokens).
inline bool run_gives_token(std::string_view text, size_t start, size_t end, bool skip_first,
                            bool skip_last) {
  if (end - start < 2 || (start > 0 && text[start - 1] == '*')) return false;
  if (end == text.size()) return !skip_last;
  return text[end] != '*' && !(skip_first && start == 0);
}

constexpr size_t kStopAt = TokenList::kCapacity - 1;

// Appends the token of the run text[start, end) if it gives one; false once
// the list is full enough to stop (see hash_tokens).
inline bool add_run(std::string_view text, size_t start, size_t end, bool skip_first,
                    bool skip_last, TokenList* tokens) {
  if (run_gives_token(text, start, end, skip_first, skip_last)) {
    tokens->push_back(hash_range(text, start, end));
  }
  return tokens->size() < kStopAt;
}

// hash_tokens for a text of ASCII bytes only: finds the runs in blocks of 64
// bytes through a bit per byte, one step per run.
void hash_ascii_tokens(std::string_view text, bool skip_first, bool skip_last, TokenList* tokens) {
  constexpr size_t kNoRun = static_cast<size_t>(-1);
  constexpr uint64_t kAll = ~uint64_t{0};
  size_t run_start = kNoRun;  // of a run that reached the end of the last block
  for (size_t base = 0; base < text.size(); base += 64) {
    const size_t count = std::min<size_t>(64, text.size() - base);
    uint64_t bits = 0;  // bit i: byte base + i is a token byte; none past the text
    for (size_t w = 0; w < count; w += 8) {
      bits |= token_byte_bits(read_word(text, base + w, std::min<size_t>(8, count - w))) << w;
    }
    if (run_start != kNoRun) {
      const auto length = static_cast<unsigned>(std::countr_one(bits));
      if (length == 64) continue;  // the run goes on
      if (!add_run(text, run_start, base + length, skip_first, skip_last, tokens)) return;
      run_start = kNoRun;
      bits &= kAll << length;
    }
    while (bits != 0) {
      const auto start = static_cast<unsigned>(std::countr_zero(bits));
      const unsigned end = start + static_cast<unsigned>(std::countr_one(bits >> start));
      if (end == 64) {  // may go on in the next block
        run_start = base + start;
        break;
      }
      if (!add_run(text, base + start, base + end, skip_first, skip_last, tokens)) return;
      bits &= kAll << end;
    }
  }
  if (run_start != kNoRun) add_run(text, run_start, text.size(), skip_first, skip_last, tokens);
}

// Copies `text` to `out` with ASCII 'A'..'Z' lower-cased, eight bytes at a
// time. REQUIRES: `out` has room for text.size() bytes.
void lowercase_ascii(std::string_view text, char* out) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Per byte: high bit of `upper` set when the byte is ASCII and in 'A'..'Z'.
    const uint64_t low7 = word & ~kHighBits;
    const uint64_t above_z = low7 + (0x7f - 'Z') * kOnes;
    const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const uint64_t upper = (from_a ^ above_z) & ~word & kHighBits;
    word |= upper >> 2;
    std::memcpy(out + i, &word, 8);
  }
  for (; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

struct TypeText {
  std::string_view text;
  RequestType type;
};

constexpr TypeText kTypeTexts[] = {
    {"script", RequestType::script},
    {"image", RequestType::image},
    {"xmlhttprequest", RequestType::xmlhttprequest},
    {"xhr", RequestType::xmlhttprequest},
    {"stylesheet", RequestType::stylesheet},
    {"document", RequestType::document},
    {"main_frame", RequestType::document},
    {"sub_frame", RequestType::subdocument},
    {"subdocument", RequestType::subdocument},
    {"font", RequestType::font},
    {"media", RequestType::media},
    {"ping", RequestType::ping},
    {"beacon", RequestType::ping},
    {"imageset", RequestType::image},
    {"object", RequestType::object},
    {"object_subrequest", RequestType::object},
    {"websocket", RequestType::websocket},
    {"csp_report", RequestType::csp_report},
    {"other", RequestType::other},
};

// The source hashes: the whole host, then the host after each '.' that has a
// byte after it, from left to right, leaving out the parts longer than a
// domain name (kMaxDomainChars bytes, not counting a final '.'). A host is
// ASCII, so bytes are characters. Every host of at most that length keeps
// all its parts; of a longer one at most 254 parts are hashed, so the work
// stays linear in its length (hashing every part would take time quadratic
// in it: n labels times up to 2n bytes).
SourceHashes source_hashes_of(std::string_view host) {
  SourceHashes hashes;
  hashes.push_back(hash_range(host, 0, host.size()));
  const size_t longest_part = kMaxDomainChars + (host.ends_with('.') ? 1 : 0);
  // The part after a '.' at i is host[i + 1, size): short enough from here on.
  const size_t first = host.size() > longest_part + 1 ? host.size() - longest_part - 1 : 0;
  for (size_t i = first; i + 1 < host.size(); ++i) {
    if (host[i] == '.') hashes.push_back(hash_range(host, i + 1, host.size()));
  }
  return hashes;
}

std::string_view registrable_domain_of(std::string_view host) {
  const TextRange domain = registrable_domain_range(host);
  return host.substr(domain.start, domain.end - domain.start);
}

// Whether the registrable domain of `host` differs from `source_domain`, that
// of `source_host`. Each domain is a suffix of its host, so they can only be
// equal when `host` ends with the source's domain.
bool registrable_domains_differ(std::string_view host, std::string_view source_host,
                                std::string_view source_domain) {
  if (host == source_host) return false;
  return !host.ends_with(source_domain) || source_domain != registrable_domain_of(host);
}

// What the requests of one page take from their source url: the requests of
// a page arrive one after another with the same source url, so each thread
// keeps the last source url it read with what it gave (a memo of a pure
// function of the url's text: an entry gives exactly what reading the url
// again would). Plain data, zero-initialised, so the thread-local needs no
// construction; thread-local, so it needs no lock. Urls, hosts and hash lists
// longer than the fixed room below are read every time.
struct SourceMemo {
  static constexpr size_t kMaxUrl = 1024;
  static constexpr size_t kMaxHost = 256;
  static constexpr size_t kMaxHashes = 16;

  bool set;  // false until the first entry
  bool parses;
  size_t url_size;
  size_t host_size;
  size_t domain_start;  // of the host's registrable domain, which ends with it
  size_t hash_count;
  char url[kMaxUrl];
  char host[kMaxHost];
  Hash hashes[kMaxHashes];

  std::string_view url_text() const { return std::string_view(url, url_size); }
  std::string_view host_text() const { return std::string_view(host, host_size); }
};

thread_local SourceMemo source_memo;

// Sets the source side of `request` from the memo entry.
void apply_source(const SourceMemo& memo, Request* request) {
  if (!memo.parses) {
    request->third_party = true;
    return;
  }
  const std::string_view source_host = memo.host_text();
  request->third_party = registrable_domains_differ(request->hostname(), source_host,
                                                    source_host.substr(memo.domain_start));
  request->source_hashes.emplace(memo.hashes, memo.hashes + memo.hash_count);
}

// Sets `third_party` and `source_hashes` of `request` from its source url.
void set_source(std::string_view source_url, Request* request) {
  SourceMemo& memo = source_memo;
  if (memo.set && memo.url_text() == source_url) {
    apply_source(memo, request);
    return;
  }
  const std::optional<UrlParts> source = UrlParts::read(source_url);
  std::string_view host;
  std::string_view domain;
  if (source) {
    host = source->host();
    domain = registrable_domain_of(host);
    request->third_party = registrable_domains_differ(request->hostname(), host, domain);
    request->source_hashes = source_hashes_of(host);
  } else {
    request->third_party = true;
  }
  const size_t hash_count = request->source_hashes ? request->source_hashes->size() : 0;
  if (source_url.size() > SourceMemo::kMaxUrl || host.size() > SourceMemo::kMaxHost ||
      hash_count > SourceMemo::kMaxHashes) {
    return;
  }
  memo.set = true;
  memo.parses = source.has_value();
  memo.url_size = source_url.size();
  std::copy(source_url.begin(), source_url.end(), memo.url);
  memo.host_size = host.size();
  std::copy(host.begin(), host.end(), memo.host);
  memo.domain_start = host.size() - domain.size();
  memo.hash_count = hash_count;
  if (request->source_hashes) {
    std::copy(request->source_hashes->begin(), request->source_hashes->end(), memo.hashes);
  }
}

}  // namespace

RequestType request_type_from_text(std::string_view type_text) {
  for (const TypeText& entry : kTypeTexts) {
    if (entry.text == type_text) return entry.type;
  }
  return RequestType::other;
}

RequestMethod request_method_from_text(std::string_view method_text) {
  if (method_text.size() != 3) return RequestMethod::other;
  const char lower[3] = {ascii_lower(method_text[0]), ascii_lower(method_text[1]),
                         ascii_lower(method_text[2])};
  const std::string_view text(lower, 3);
  if (text == "get") return RequestMethod::get;
  if (text == "put") return RequestMethod::put;
  return RequestMethod::other;
}

void hash_tokens(std::string_view text, bool skip_first, bool skip_last, TokenList* tokens) {
  // The list only grows when a run ends, so testing its size there and on
  // entry stops exactly where a test before every character would.
  if (tokens->size() >= kStopAt) return;
  if (is_ascii(text)) {
    hash_ascii_tokens(text, skip_first, skip_last, tokens);
    return;
  }
  const size_t size = text.size();
  size_t i = 0;
  size_t length = 0;  // of the character at i
  for (;;) {
    for (;; i += length) {  // separators up to the next run
      if (i == size) return;
      if (token_char_at(text, i, &length)) break;
    }
    const size_t start = i;
    for (i += length; i < size; i += length) {  // the run, up to its separator
      if (!token_char_at(text, i, &length)) break;
    }
    if (!add_run(text, start, i, skip_first, skip_last, tokens)) return;
    if (i == size) return;
    i += length;
  }
}

std::vector<Hash> hostname_suffix_hashes(std::string_view hostname, size_t end, size_t start) {
  check(start <= end && end <= hostname.size() && is_char_boundary(hostname, start) &&
            is_char_boundary(hostname, end),
        "hostname suffix range off character boundaries");
  std::vector<Hash> hashes;
  if (end == 0) return hashes;
  for (size_t dot = start; dot > 0; --dot) {
    if (hostname[dot - 1] == '.') {
      hashes.push_back(hash_text(hostname.substr(dot, end - dot)));
    }
  }
  hashes.push_back(hash_text(hostname.substr(0, end)));
  return hashes;
}

Request::Request() = default;

void Request::set_texts(const UrlParts& parts, std::string_view raw_url) {
  url_size_ = parts.text_size();
  texts_.resize(2 * url_size_ + raw_url.size());
  char* const out = texts_.data();
  const TextRange host = parts.write_text(out);
  check_host_bounds(url(), host);
  host_start_ = host.start;
  host_end_ = host.end;
  lowercase_ascii(url(), out + url_size_);
  std::copy(raw_url.begin(), raw_url.end(), out + 2 * url_size_);
}

std::optional<Request> Request::build(std::string_view url, std::string_view source_url,
                                      std::string_view type_text, std::string_view method_text) {
  // One named result, so that it is built in the caller's storage; made
  // engaged at once, since an empty optional of a large type is zero-filled
  // by GCC 12's library.
  std::optional<Request> result(std::in_place);
  const std::optional<UrlParts> parts = UrlParts::read(url);
  if (!parts) {
    result.reset();
    return result;
  }

  Request& request = *result;
  request.method = request_method_from_text(method_text);
  request.set_texts(*parts, url);

  if (source_url == url) {  // the same parse: the request's own host, first-party
    request.source_hashes = source_hashes_of(request.hostname());
  } else {
    set_source(source_url, &request);
  }

  const std::string_view scheme = request.url().substr(0, parts->scheme.size());
  request.http = scheme == "http";
  request.https = scheme == "https";
  const bool websocket = scheme == "ws" || scheme == "wss";
  request.supported = request.http || request.https || websocket;
  request.request_type = websocket ? RequestType::websocket : request_type_from_text(type_text);

  hash_tokens(request.url_lowercase(), false, false, &request.url_tokens);
  request.url_tokens.push_back(0);
  return result;
}

}  // namespace veltrosia
