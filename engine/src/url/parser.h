// The url parser: reads the scheme and the authority of a url text, which is
// all the engine judges a url by, and finds the registrable domain of its host
// by the Public Suffix List. The port, path, query and fragment are kept
// exactly as written.
//
// All functions are pure and safe to call from any thread.
#ifndef VELTROSIA_URL_PARSER_H_
#define VELTROSIA_URL_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrosia {

// A url as parsed. Invariants: the host is never empty; both ranges lie on
// character boundaries of `text`;
// 0 <= domain_start <= domain_end == host_end - host_start.
struct ParsedUrl {
  // The normalised url: lower-cased scheme, ':', "//", the userinfo
  // (percent-encoded) and '@' when there is one, the host, then the rest of
  // the input unchanged.
  std::string text;
  size_t scheme_length = 0;  // the ':' follows the scheme
  size_t host_start = 0;     // byte position of the host in `text`
  size_t host_end = 0;       // just after the host
  size_t domain_start = 0;   // start of the registrable domain, from host_start
  size_t domain_end = 0;     // end of the registrable domain, from host_start

  // The parsed url, or nullopt when `url` is no url this parser accepts.
  static std::optional<ParsedUrl> parse(std::string_view url);

  std::string_view scheme() const { return std::string_view(text).substr(0, scheme_length); }
  std::string_view host_text() const;
  std::string_view registrable_domain() const;
};

enum class SchemeKind : uint8_t {
  special,  // http, https, ws, wss, ftp, gopher
  refused,  // file
  other,
};

// The longest domain name, in characters, not counting one final '.'. Names
// longer than this are no domain names (registrable_domain_range), and of a
// url host only the parts up to this long are hashed as domains (Request).
inline constexpr size_t kMaxDomainChars = 253;

// A byte range [start, end) in some text.
struct TextRange {
  size_t start = 0;
  size_t end = 0;
};

// A url read in place: the pieces of its normalised text (see
// ParsedUrl::text), as views into the input wherever they are unchanged.
// ParsedUrl::parse writes them out as one text; a request writes them into
// its own buffer, or takes only the host of its source url. A UrlParts views
// the input it was read from and must not outlive it; copies and moves are
// safe (nothing views the object's own members).
struct UrlParts {
  std::string_view scheme;  // as written; the text holds it lower-cased
  std::string userinfo;     // normalised, with its closing '@'; often empty
  std::string_view rest;    // the input after the host, unchanged
  // The host: `plain_host` when it is written as in the input, else
  // `converted_host` (TAB, LF and CR dropped, and in IDNA ASCII form when it
  // had a non-ASCII byte). Never empty.
  std::string_view plain_host;
  std::string converted_host;
  bool host_converted = false;

  // The pieces of `url`, or nullopt when `url` is no url this parser
  // accepts (exactly when ParsedUrl::parse gives none).
  static std::optional<UrlParts> read(std::string_view url);

  std::string_view host() const {
    return host_converted ? std::string_view(converted_host) : plain_host;
  }
  // Byte length of the normalised text.
  size_t text_size() const {
    return scheme.size() + 3 + userinfo.size() + host().size() + rest.size();
  }
  // Writes the normalised text, text_size() bytes, to `out` and returns the
  // host's range in it.
  TextRange write_text(char* out) const;
};

// Inner steps of UrlParts::read, exposed for tests.

// True when `input` holds "//" at `*position`; then advances past it.
bool next_is_double_slash(std::string_view input, size_t* position);

// Reads the userinfo, the host and the rest after the host from `rest`, the
// input from the start of the authority on, into `parts`. False when the host
// is empty or has no IDNA ASCII form; a host with a non-ASCII byte that is
// longer than 1,024 bytes as written has none.
bool parse_authority(std::string_view rest, SchemeKind kind, UrlParts* parts);

// Internal error unless `host` is a non-inverted range of `text` on
// character boundaries.
void check_host_bounds(std::string_view text, TextRange host);

// The registrable domain of `hostname` (its public suffix with the label in
// front of it) as a byte range; (0, length) when the name is no valid domain
// name, is a public suffix itself, or has no public suffix; (0, 0) for the
// empty name. One trailing '.' is set aside for the checks and counted in the
// result.
TextRange registrable_domain_range(std::string_view hostname);

}  // namespace veltrosia

#endif  // VELTROSIA_URL_PARSER_H_
