#include "url/parser.h"

#include <algorithm>
#include <array>

#include "base/internal_error.h"
#include "base/unicode.h"
#include "url/public_suffix.h"

namespace veltrosia {
namespace {

constexpr size_t kMaxDomainLabels = 127;
constexpr size_t kMaxLabelChars = 63;

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// The kind of a scheme as written (letter case ignored).
SchemeKind scheme_kind(std::string_view written) {
  constexpr size_t kLongestKnown = 6;  // "gopher"
  if (written.size() > kLongestKnown) return SchemeKind::other;
  char lower[kLongestKnown];
  for (size_t i = 0; i < written.size(); ++i) lower[i] = ascii_lower(written[i]);
  const std::string_view scheme(lower, written.size());
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp" || scheme == "gopher") {
    return SchemeKind::special;
  }
  return scheme == "file" ? SchemeKind::refused : SchemeKind::other;
}

// The URL Standard's userinfo percent-encode set, as a byte table.
constexpr std::array<bool, 256> kUserinfoEncodeSet = [] {
  std::array<bool, 256> set{};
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

void append_userinfo(std::string* text, std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  const std::string_view username = userinfo.substr(0, colon);
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
  const bool has_password = has_userinfo_content(password);
  append_userinfo_part(text, username);
  if (has_password) {
    text->push_back(':');
    append_userinfo_part(text, password);
  }
  if (has_password || has_userinfo_content(username)) text->push_back('@');
}

// Classes of the bytes that end or split an authority, for one-pass scans.
enum AuthorityByte : uint8_t {
  kEndsAuthority = 0x01,         // '/', '?', '#'
  kEndsSpecialAuthority = 0x02,  // '\\', for special schemes only
  kAt = 0x04,
  kColon = 0x08,
  kOpenBracket = 0x10,
  kCloseBracket = 0x20,
  kDropped = 0x40,  // TAB, LF, CR
  kNonAscii = 0x80,
};

constexpr std::array<uint8_t, 256> kAuthorityBytes = [] {
  std::array<uint8_t, 256> table{};
  table['/'] = table['?'] = table['#'] = kEndsAuthority;
  table['\\'] = kEndsSpecialAuthority;
  table['@'] = kAt;
  table[':'] = kColon;
  table['['] = kOpenBracket;
  table[']'] = kCloseBracket;
  table['\t'] = table['\n'] = table['\r'] = kDropped;
  for (int c = 0x80; c < 256; ++c) table[c] = kNonAscii;
  return table;
}();

inline uint8_t authority_byte(char c) { return kAuthorityBytes[static_cast<unsigned char>(c)]; }

// Sets the host of `parts` to `host` without TAB, LF and CR; a host with a
// non-ASCII byte in its IDNA ASCII form. False when it has none (or is longer
// than kMaxIdnaNameBytes). `classes` is the union of the AuthorityByte
// classes of the host's bytes.
bool read_host(std::string_view host, uint8_t classes, UrlParts* parts) {
  if ((classes & (kDropped | kNonAscii)) == 0) {
    parts->plain_host = host;
    return true;
  }
  if ((classes & kNonAscii) != 0 && host.size() > kMaxIdnaNameBytes) return false;
  std::string cleaned;
  cleaned.reserve(host.size());
  for (char c : host) {
    if ((authority_byte(c) & kDropped) == 0) cleaned.push_back(c);
  }
  parts->host_converted = true;
  if ((classes & kNonAscii) == 0) {
    parts->converted_host = std::move(cleaned);
    return true;
  }
  std::optional<std::string> converted = idna_to_ascii(cleaned);
  if (!converted) return false;
  parts->converted_host = std::move(*converted);
  return true;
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

// Whether `label` (with `chars` characters, each already checked) may stand
// in a domain name: 1 to 63 characters, neither the first nor the last '-'.
bool is_valid_label(std::string_view label, size_t chars) {
  return chars >= 1 && chars <= kMaxLabelChars && label.front() != '-' && label.back() != '-';
}

// ASCII bytes that may stand in a label.
constexpr std::array<bool, 128> kLabelBytes = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = is_ascii_letter(c) || is_ascii_digit(c) || c == '-';
  return table;
}();

// A valid domain name: at most 253 characters and 127 labels, every label
// valid and made of ASCII letters, digits, '-' and non-ASCII characters,
// and a last label that does not read as a number.
bool is_valid_domain_name(std::string_view name) {
  size_t chars = 0;
  size_t labels = 1;
  size_t label_start = 0;
  size_t label_chars = 0;
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '.') {
      if (!is_valid_label(name.substr(label_start, i - label_start), label_chars)) return false;
      chars += label_chars + 1;
      ++labels;
      label_chars = 0;
      label_start = ++i;
      continue;
    }
    if (byte < 0x80) {
      if (!kLabelBytes[byte]) return false;
      ++i;
    } else {
      i += decode_utf8(name, i).length;
    }
    ++label_chars;
  }
  const std::string_view last = name.substr(label_start);
  return is_valid_label(last, label_chars) && chars + label_chars <= kMaxDomainChars &&
         labels <= kMaxDomainLabels && !reads_as_float(last);
}

}  // namespace

bool next_is_double_slash(std::string_view input, size_t* position) {
  if (input.size() - *position < 2 || input[*position] != '/' || input[*position + 1] != '/') {
    return false;
  }
  *position += 2;
  return true;
}

bool parse_authority(std::string_view rest, SchemeKind kind, UrlParts* parts) {
  // One pass. The authority ends at the first '/', '?', '#' (or '\\' for a
  // special scheme); the host starts after its last '@', so every '@' starts
  // the host afresh. The host ends at its first ':' outside brackets ('[' and
  // ']' switch the state, without nesting), or with the authority.
  const uint8_t ends =
      kind == SchemeKind::special ? (kEndsAuthority | kEndsSpecialAuthority) : kEndsAuthority;
  constexpr size_t kOpen = static_cast<size_t>(-1);
  size_t host_begin = 0;
  size_t host_end = kOpen;
  uint8_t classes = 0;  // of the host's bytes
  bool in_brackets = false;
  bool has_at = false;
  size_t authority_end = 0;
  for (; authority_end < rest.size(); ++authority_end) {
    const uint8_t byte = authority_byte(rest[authority_end]);
    if (byte == 0) continue;  // letters, digits, '.', '-' and the like
    if (byte & ends) break;
    if (byte & kAt) {
      has_at = true;
      host_begin = authority_end + 1;
      host_end = kOpen;
      classes = 0;
      in_brackets = false;
      continue;
    }
    if (host_end != kOpen) continue;  // in the port
    if ((byte & kColon) && !in_brackets) {
      host_end = authority_end;
      continue;
    }
    if (byte & kOpenBracket) in_brackets = true;
    if (byte & kCloseBracket) in_brackets = false;
    classes |= byte;
  }
  if (host_end == kOpen) host_end = authority_end;
  if (has_at) append_userinfo(&parts->userinfo, rest.substr(0, host_begin - 1));
  if (!read_host(rest.substr(host_begin, host_end - host_begin), classes, parts)) return false;
  if (parts->host().empty()) return false;
  parts->rest = rest.substr(host_end);
  return true;
}

void check_host_bounds(std::string_view text, TextRange host) {
  check(host.start <= host.end && host.end <= text.size() && is_char_boundary(text, host.start) &&
            is_char_boundary(text, host.end),
        "url host range off character boundaries");
}

namespace {

// UrlParts::read into `parts`; false when the url is not accepted.
bool read_url(std::string_view url, UrlParts* parts) {
  // 1. Trim code points up to U+0020.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);

  // 2. Scheme.
  if (url.empty() || !is_ascii_letter(url.front())) return false;
  size_t colon = 1;
  while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
  if (colon == url.size() || url[colon] != ':') return false;
  parts->scheme = url.substr(0, colon);

  // 3. Kind, and the slashes after the ':'.
  const SchemeKind kind = scheme_kind(parts->scheme);
  size_t position = colon + 1;
  if (kind == SchemeKind::refused) return false;
  if (kind == SchemeKind::special) {
    while (position < url.size() && (url[position] == '/' || url[position] == '\\')) ++position;
  } else if (!next_is_double_slash(url, &position)) {
    return false;
  }

  // 4-8. Authority and the rest.
  return parse_authority(url.substr(position), kind, parts);
}

}  // namespace

std::optional<UrlParts> UrlParts::read(std::string_view url) {
  // One named result, so that it is built in the caller's storage.
  std::optional<UrlParts> parts(std::in_place);
  if (!read_url(url, &*parts)) parts.reset();
  return parts;
}

TextRange UrlParts::write_text(char* out) const {
  char* end = out;
  for (char c : scheme) *end++ = ascii_lower(c);
  *end++ = ':';
  *end++ = '/';
  *end++ = '/';
  end = std::copy(userinfo.begin(), userinfo.end(), end);
  const std::string_view host_text = host();
  TextRange range{static_cast<size_t>(end - out), 0};
  end = std::copy(host_text.begin(), host_text.end(), end);
  range.end = static_cast<size_t>(end - out);
  std::copy(rest.begin(), rest.end(), end);
  return range;
}

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view url) {
  const std::optional<UrlParts> parts = UrlParts::read(url);
  if (!parts) return std::nullopt;
  ParsedUrl parsed;
  parsed.text.resize(parts->text_size());
  const TextRange host = parts->write_text(parsed.text.data());
  check_host_bounds(parsed.text, host);
  parsed.scheme_length = parts->scheme.size();
  parsed.host_start = host.start;
  parsed.host_end = host.end;

  // 9. Registrable domain.
  const TextRange domain = registrable_domain_range(parsed.host_text());
  parsed.domain_start = domain.start;
  parsed.domain_end = domain.end;
  return parsed;
}

std::string_view ParsedUrl::host_text() const {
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
  if (name.back() == '.') name.remove_suffix(1);
  if (!is_valid_domain_name(name)) return {0, hostname.size()};
  const size_t suffix = public_suffix_length(name);
  if (suffix >= name.size()) return {0, hostname.size()};
  // name[label_end] is the '.' before the suffix; the label before it is
  // non-empty, since the name is valid.
  const size_t label_end = name.size() - suffix - 1;
  const size_t dot = name.rfind('.', label_end - 1);
  return {dot == std::string_view::npos ? 0 : dot + 1, hostname.size()};
}

}  // namespace veltrosia
