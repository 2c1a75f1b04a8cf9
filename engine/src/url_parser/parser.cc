/*
 * Turns a url string into a ParsedUrl. parse trims the input, lower-cases and classifies the
 * scheme, and checks the slashes after it. parse_authority then rebuilds the text as scheme, "//",
 * the percent-encoded userinfo, the host (IDNA-converted when it is non-ASCII) and the rest of the
 * input unchanged, and records the host's byte range. registrable_domain_range checks the host as
 * a domain name and uses public_suffix_length to find the label before the public suffix. That
 * range is stored relative to the host. Both ranges are checked against character boundaries when
 * they are read back.
 */
#include "url_parser/parser.h"

#include <array>

#include "internal_error.h"
#include "unicode.h"
#include "url_parser/public_suffix.h"

namespace veltrosia {
namespace {

// These limits count characters (code points), not bytes, because label_chars counts a multi-byte
// UTF-8 sequence as one; the domain total also adds one per dot.
constexpr size_t kMaxDomainChars = 253;
constexpr size_t kMaxDomainLabels = 127;
constexpr size_t kMaxLabelChars = 63;

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// parse accepts any run of '/' or '\\' after the colon for special schemes, needs exactly "//" for
// other schemes, and rejects file outright.
SchemeKind scheme_kind(std::string_view scheme) {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp" || scheme == "gopher") {
    return SchemeKind::special;
  }
  return scheme == "file" ? SchemeKind::refused : SchemeKind::other;
}

// The URL Standard's userinfo percent-encode set, as a byte table.
constexpr std::array<bool, 256> kUserinfoEncodeSet = [] {
  std::array<bool, 256> set{};
  // Every C0 control, space, DEL and byte from 0x80 up is encoded, so each byte of a non-ASCII
  // UTF-8 sequence becomes its own %XX.
  for (int c = 0; c < 256; ++c) set[c] = c <= 0x20 || c >= 0x7f;
  for (char c : std::string_view("\"#/:;<=>?@[\\]^`{|}")) set[static_cast<unsigned char>(c)] = true;
  return set;
}();

// Appends `part` without TAB, LF and CR, percent-encoding the encode set.
void append_userinfo_part(std::string* text, std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : part) {
    if (is_tab_or_newline(c)) continue;
    const auto byte = static_cast<unsigned char>(c);
    if (kUserinfoEncodeSet[byte]) {
      text->push_back('%');
      text->push_back(kHex[byte >> 4]);
      text->push_back(kHex[byte & 0xf]);
    } else {
      text->push_back(c);
    }
  }
}

bool has_userinfo_content(std::string_view part) {
  for (char c : part) {
    if (!is_tab_or_newline(c)) return true;
  }
  return false;
}

// Splits at the first ':' only, so a later ':' belongs to the password and is encoded: "u:p:q"
// becomes "u:p%3Aq@".
void append_userinfo(std::string* text, std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  const std::string_view username = userinfo.substr(0, colon);
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
  const bool has_password = has_userinfo_content(password);
  append_userinfo_part(text, username);
  // The ':' and password are written only when the password holds something besides TAB, LF and
  // CR, so "user:" becomes "user@".
  if (has_password) {
    text->push_back(':');
    append_userinfo_part(text, password);
  }
  if (has_password || has_userinfo_content(username)) text->push_back('@');
}

// End of the host in `authority` (from `start`): the first ':' outside
// brackets, or the end.
size_t find_host_end(std::string_view authority, size_t start) {
  // Brackets shield an IPv6 literal's colons: in "[::1]:80" the host ends at the ':' after ']'.
  bool in_brackets = false;
  for (size_t i = start; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) return i;
  }
  return authority.size();
}

// Appends the host without TAB, LF and CR; a host with a non-ASCII byte in its
// IDNA ASCII form. False when it has none.
bool append_host(std::string* text, std::string_view host) {
  bool ascii = true;
  bool clean = true;
  for (char c : host) {
    ascii &= static_cast<unsigned char>(c) < 0x80;
    clean &= !is_tab_or_newline(c);
  }
  // Plain ASCII hosts are appended as written, with no case folding.
  if (ascii && clean) {
    text->append(host);
    return true;
  }
  std::string cleaned;
  cleaned.reserve(host.size());
  for (char c : host) {
    if (!is_tab_or_newline(c)) cleaned.push_back(c);
  }
  if (ascii) {
    text->append(cleaned);
    return true;
  }
  // Only hosts with a non-ASCII byte reach idna_to_ascii; a failed conversion makes
  // parse_authority, and so parse, return nullopt.
  const std::optional<std::string> converted = idna_to_ascii(cleaned);
  if (!converted) return false;
  text->append(*converted);
  return true;
}

// Number of characters of a valid label of a domain name, 0 when the label is
// not valid: 1 to 63 characters, each an ASCII letter or digit, a non-ASCII
// character or '-', the first and the last not '-'.
size_t label_chars(std::string_view label) {
  // An empty label, which comes from a leading or doubled dot, rejects the whole name.
  if (label.empty() || label.front() == '-' || label.back() == '-') return 0;
  size_t chars = 0;
  // Each iteration consumes one character; for a non-ASCII lead byte, i advances by the byte
  // length decode_utf8 reports.
  for (size_t i = 0; i < label.size(); ++chars) {
    const char c = label[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      i += decode_utf8(label, i).length;
    } else if (is_ascii_letter(c) || is_ascii_digit(c) || c == '-') {
      ++i;
    } else {
      return 0;
    }
  }
  // A 64-letter label is refused, but a label of 63 two-byte characters (126 bytes) still counts
  // as 63 and passes.
  return chars <= kMaxLabelChars ? chars : 0;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

size_t skip_digits(std::string_view text, size_t i) {
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  return i;
}

// Whether `text` reads as a floating-point number: decimal digits with an
// optional fraction and exponent (a fraction or the integer part may be
// empty, not both), or inf, infinity or nan in any case, after an optional
// sign.
bool reads_as_float(std::string_view text) {
  // "1e5", ".5", "5." and "-Inf" read as floats; ".", "e5" and "1e" do not.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity") ||
      equals_ignoring_ascii_case(text, "nan")) {
    return true;
  }
  size_t i = skip_digits(text, 0);
  size_t mantissa_digits = i;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction_end = skip_digits(text, i + 1);
    mantissa_digits += fraction_end - (i + 1);
    i = fraction_end;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent_end = skip_digits(text, i);
    if (exponent_end == i) return false;
    i = exponent_end;
  }
  return i == text.size();
}

bool is_valid_domain_name(std::string_view name) {
  size_t chars = 0;
  size_t labels = 0;
  size_t label_start = 0;
  while (true) {
    // When no dot remains, find returns npos and substr clamps, so the last label runs to the end
    // of the name.
    const size_t dot = name.find('.', label_start);
    const std::string_view label = name.substr(label_start, dot - label_start);
    const size_t count = label_chars(label);
    if (count == 0 || ++labels > kMaxDomainLabels) return false;
    chars += count;
    if (dot == std::string_view::npos) return chars <= kMaxDomainChars && !reads_as_float(label);
    ++chars;  // the '.'
    label_start = dot + 1;
  }
}

}  // namespace

bool next_is_double_slash(std::string_view input, size_t* position) {
  if (input.size() - *position < 2 || input[*position] != '/' || input[*position + 1] != '/') {
    return false;
  }
  *position += 2;
  return true;
}

std::optional<TextRange> parse_authority(std::string* text, std::string_view rest,
                                         SchemeKind kind) {
  text->append("//");
  // Special schemes also end the authority at '\\', matching the backslashes parse accepts as
  // slashes.
  const std::string_view terminators =
      kind == SchemeKind::special ? std::string_view("/?#\\") : std::string_view("/?#");
  const std::string_view authority = rest.substr(0, rest.find_first_of(terminators));
  size_t host_begin = 0;
  // The last '@' splits the userinfo from the host, so earlier '@'s are encoded: the authority
  // "a@b@host" gives "a%40b@host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    append_userinfo(text, authority.substr(0, at));
    host_begin = at + 1;
  }
  const size_t host_end = find_host_end(authority, host_begin);
  // host.start is taken before the append, so the range covers exactly the bytes append_host
  // writes.
  TextRange host{text->size(), 0};
  if (!append_host(text, authority.substr(host_begin, host_end - host_begin))) return std::nullopt;
  host.end = text->size();
  if (host.start == host.end) return std::nullopt;
  // host_end indexes rest as well as authority, since both start at rest[0]; the port, path, query
  // and fragment are copied byte for byte.
  text->append(rest.substr(host_end));
  return host;
}

void check_host_bounds(std::string_view text, TextRange host) {
  check(host.start <= host.end && host.end <= text.size() &&
            is_char_boundary(text, host.start) && is_char_boundary(text, host.end),
        "url host range off character boundaries");
}

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view url) {
  // 1. Trim code points up to U+0020.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);

  // 2. Scheme.
  if (url.empty() || !is_ascii_letter(url.front())) return std::nullopt;
  // The scheme must be a letter, then letters, digits, '+', '-' or '.', followed at once by ':';
  // "x" alone or "http//x" returns nullopt.
  size_t colon = 1;
  while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
  if (colon == url.size() || url[colon] != ':') return std::nullopt;

  ParsedUrl parsed;
  // The two extra bytes make room for the "//" that a special url written without slashes gains.
  parsed.text.reserve(url.size() + 2);
  for (size_t i = 0; i < colon; ++i) parsed.text.push_back(ascii_lower(url[i]));
  parsed.scheme_length = colon;
  parsed.text.push_back(':');

  // 3. Kind, and the slashes after the ':'.
  const SchemeKind kind = scheme_kind(parsed.scheme());
  size_t position = colon + 1;
  if (kind == SchemeKind::refused) return std::nullopt;
  if (kind == SchemeKind::special) {
    while (position < url.size() && (url[position] == '/' || url[position] == '\\')) ++position;
  } else if (!next_is_double_slash(url, &position)) {
    return std::nullopt;
  }

  // 4-8. Authority and the rest.
  const std::optional<TextRange> host = parse_authority(&parsed.text, url.substr(position), kind);
  if (!host) return std::nullopt;
  check_host_bounds(parsed.text, *host);
  parsed.host_start = host->start;
  parsed.host_end = host->end;

  // 9. Registrable domain.
  const TextRange domain = registrable_domain_range(parsed.host_text());
  parsed.domain_start = domain.start;
  parsed.domain_end = domain.end;
  return parsed;
}

std::string_view ParsedUrl::host_text() const {
  // The range fields are public members, so they are checked on each read, not only when parse
  // sets them.
  check_host_bounds(text, {host_start, host_end});
  return std::string_view(text).substr(host_start, host_end - host_start);
}

std::string_view ParsedUrl::registrable_domain() const {
  const std::string_view host = host_text();
  check(domain_start <= domain_end && domain_end <= host.size() &&
            is_char_boundary(host, domain_start) && is_char_boundary(host, domain_end),
        "registrable domain range off character boundaries");
  return host.substr(domain_start, domain_end - domain_start);
}

TextRange registrable_domain_range(std::string_view hostname) {
  if (hostname.empty()) return {0, 0};
  std::string_view name = hostname;
  // One trailing dot is ignored for validation and the suffix lookup but stays inside the returned
  // range.
  if (name.back() == '.') name.remove_suffix(1);
  // Invalid names, including IPv4 forms and bracketed IPv6 hosts, get the whole host as their
  // domain.
  if (!is_valid_domain_name(name)) return {0, hostname.size()};
  const size_t suffix = public_suffix_length(name);
  // public_suffix_length counts at least the last label, so a single-label name such as
  // "localhost" also gets the whole host.
  if (suffix >= name.size()) return {0, hostname.size()};
  // name[label_end] is the '.' before the suffix; the label before it is
  // non-empty, since the name is valid.
  const size_t label_end = name.size() - suffix - 1;
  const size_t dot = name.rfind('.', label_end - 1);
  return {dot == std::string_view::npos ? 0 : dot + 1, hostname.size()};
}

}  // namespace veltrosia
