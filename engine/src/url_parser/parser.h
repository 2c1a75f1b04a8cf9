// The url parser: reads the scheme and the authority of a url text, which is
// all the engine judges a url by, and finds the registrable domain of its host
// by the Public Suffix List. The port, path, query and fragment are kept
// exactly as written.
//
// All functions are pure and safe to call from any thread.
#ifndef VELTROSIA_URL_PARSER_PARSER_H_
#define VELTROSIA_URL_PARSER_PARSER_H_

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

// A byte range [start, end) in some text.
struct TextRange {
  size_t start = 0;
  size_t end = 0;
};

// Inner steps of ParsedUrl::parse, exposed for tests.

// True when `input` holds "//" at `*position`; then advances past it.
bool next_is_double_slash(std::string_view input, size_t* position);

// Appends "//", the userinfo, the host and `rest` after the host to `text`;
// `rest` is the input from the start of the authority on. Returns the host's
// range in `text`, or nullopt when the host is empty or has no IDNA ASCII form.
std::optional<TextRange> parse_authority(std::string* text, std::string_view rest,
                                         SchemeKind kind);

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

#endif  // VELTROSIA_URL_PARSER_PARSER_H_
