#include "request.h"

#include <algorithm>

#include "unicode.h"
#include "url_parser/parser.h"

namespace veltrosia {
namespace {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// is_token_char below U+0080.
constexpr std::array<bool, 128> kAsciiTokenChars = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return table;
}();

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
std::vector<Hash> source_hashes_of(std::string_view host) {
  const size_t parts = 1 + static_cast<size_t>(std::count(host.begin(), host.end(), '.'));
  std::vector<Hash> hashes;
  hashes.reserve(std::max<size_t>(parts, 4));
  hashes.push_back(hash_text(host));
  for (size_t i = 0; i + 1 < host.size(); ++i) {
    if (host[i] == '.') hashes.push_back(hash_text(host.substr(i + 1)));
  }
  return hashes;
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
  constexpr size_t kStopAt = TokenList::kCapacity - 1;
  constexpr size_t kNoRun = static_cast<size_t>(-1);
  // The start of the run being read, or kNoRun between runs.
  size_t run_start = kNoRun;
  for (size_t i = 0; i < text.size();) {
    if (tokens->size() >= kStopAt) return;
    const auto byte = static_cast<unsigned char>(text[i]);
    bool token;
    size_t length = 1;
    if (byte < 0x80) {
      token = kAsciiTokenChars[byte];
    } else {
      const Utf8Char c = decode_utf8(text, i);
      token = is_token_char(c.code_point);
      length = c.length;
    }
    if (token) {
      if (run_start == kNoRun) run_start = i;
    } else if (run_start != kNoRun) {
      if (i - run_start >= 2 && byte != '*' && (run_start == 0 || text[run_start - 1] != '*') &&
          !(skip_first && run_start == 0)) {
        tokens->push_back(hash_text(text.substr(run_start, i - run_start)));
      }
      run_start = kNoRun;
    }
    i += length;
  }
  if (run_start != kNoRun && !skip_last && text.size() - run_start >= 2 &&
      (run_start == 0 || text[run_start - 1] != '*')) {
    tokens->push_back(hash_text(text.substr(run_start)));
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

std::string_view Request::hostname() const {
  check(host_start <= host_end && host_end <= url.size(), "request host range out of bounds");
  return std::string_view(url).substr(host_start, host_end - host_start);
}

std::optional<Request> Request::build(std::string_view url, std::string_view source_url,
                                      std::string_view type_text, std::string_view method_text) {
  std::optional<ParsedUrl> parsed = ParsedUrl::parse(url);
  if (!parsed) return std::nullopt;

  Request request;
  request.method = request_method_from_text(method_text);

  const std::optional<ParsedUrl> source = ParsedUrl::parse(source_url);
  if (source) {
    request.third_party = parsed->registrable_domain() != source->registrable_domain();
    request.source_hashes = source_hashes_of(source->host_text());
  } else {
    request.third_party = true;
  }

  const std::string_view scheme = parsed->scheme();
  request.http = scheme == "http";
  request.https = scheme == "https";
  const bool websocket = scheme == "ws" || scheme == "wss";
  request.supported = request.http || request.https || websocket;
  request.request_type = websocket ? RequestType::websocket : request_type_from_text(type_text);

  request.host_start = parsed->host_start;
  request.host_end = parsed->host_end;
  request.url = std::move(parsed->text);
  request.url_lowercase.resize(request.url.size());
  std::transform(request.url.begin(), request.url.end(), request.url_lowercase.begin(),
                 ascii_lower);
  request.raw_url = std::string(url);

  TokenList tokens;
  hash_tokens(request.url_lowercase, false, false, &tokens);
  tokens.push_back(0);
  request.url_tokens.reserve(std::max<size_t>(tokens.size(), 4));
  request.url_tokens.assign(tokens.begin(), tokens.end());
  return request;
}

}  // namespace veltrosia
