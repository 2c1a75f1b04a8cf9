#include "request.h"

#include <algorithm>
#include <cstring>

#include "unicode.h"
#include "url_parser/parser.h"

namespace veltrosia {
namespace {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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

// Copies `text` to `out` with ASCII 'A'..'Z' lower-cased, eight bytes at a
// time. REQUIRES: `out` has room for text.size() bytes.
void lowercase_ascii(std::string_view text, char* out) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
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
// byte after it, from left to right.
SourceHashes source_hashes_of(std::string_view host) {
  SourceHashes hashes;
  hashes.push_back(hash_text(host));
  for (size_t i = 0; i + 1 < host.size(); ++i) {
    if (host[i] == '.') hashes.push_back(hash_text(host.substr(i + 1)));
  }
  return hashes;
}

std::string_view registrable_domain_of(std::string_view host) {
  const TextRange domain = registrable_domain_range(host);
  return host.substr(domain.start, domain.end - domain.start);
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
  constexpr size_t kStopAt = TokenList::kCapacity - 1;
  if (tokens->size() >= kStopAt) return;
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
    const bool after_star = start > 0 && text[start - 1] == '*';
    if (i == size) {
      if (!skip_last && size - start >= 2 && !after_star) {
        tokens->push_back(hash_text(text.substr(start)));
      }
      return;
    }
    if (i - start >= 2 && text[i] != '*' && !after_star && !(skip_first && start == 0)) {
      tokens->push_back(hash_text(text.substr(start, i - start)));
      if (tokens->size() >= kStopAt) return;
    }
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
  // One named result, so that it is built in the caller's storage.
  std::optional<Request> result;
  const std::optional<UrlParts> parts = UrlParts::read(url);
  if (!parts) return result;

  Request& request = result.emplace();
  request.method = request_method_from_text(method_text);
  request.set_texts(*parts, url);
  const std::string_view host = request.hostname();

  if (source_url == url) {  // the same parse: the request's own host, first-party
    request.source_hashes = source_hashes_of(host);
  } else if (const std::optional<UrlParts> source = UrlParts::read(source_url)) {
    const std::string_view source_host = source->host();
    request.third_party =
        host != source_host && registrable_domain_of(host) != registrable_domain_of(source_host);
    request.source_hashes = source_hashes_of(source_host);
  } else {
    request.third_party = true;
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
