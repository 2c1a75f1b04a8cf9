/*
 * Turns hosts-file lines into network rules. `parse_hosts_line` cuts comments and picks the
 * hostname field, and `has_hosts_name_reject_char` screens the name for forbidden characters.
 * `NetworkFilter::from_hosts_entry` then checks the name's shape, converts it to ASCII, and builds
 * a filter with the default mask. White space throughout means the Unicode White_Space property,
 * decoded from UTF-8 when a byte is not ASCII.
 */
#include "filters/hosts.h"

#include <array>
#include <cstring>

#include "base/hashes.h"
#include "base/unicode.h"
#include "filters/network.h"

namespace veltrosia {
namespace {

// Byte length of the White_Space character at `text[pos]`, or 0.
size_t white_space_length_at(std::string_view text, size_t pos) {
  // ASCII bytes are classified directly; only a non-ASCII lead byte is decoded.
  const unsigned char byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return is_white_space(byte) ? 1 : 0;
  const Utf8Char c = decode_utf8(text, pos);
  return is_white_space(c.code_point) ? c.length : 0;
}

// Up to three fields of `text`, split at runs of White_Space; `count` is
// capped at 3 (three means three or more).
struct Fields {
  std::array<std::string_view, 3> field;
  size_t count = 0;
};

Fields split_fields(std::string_view text) {
  Fields fields;
  size_t pos = 0;
  while (pos < text.size() && fields.count < 3) {
    if (const size_t space = white_space_length_at(text, pos)) {
      pos += space;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && white_space_length_at(text, pos) == 0) ++pos;
    fields.field[fields.count++] = text.substr(start, pos - start);
  }
  return fields;
}

bool is_reject_ascii(unsigned char c) {
  switch (c) {
    case '/':
    case '^':
    case '*':
    case '!':
    case '?':
    case '$':
    case '&':
    case '(':
    case ')':
    case '{':
    case '}':
    case '[':
    case ']':
    case '+':
    case '=':
    case '~':
    case '`':
    case '|':
    case '@':
    case ',':
    case '\'':
    case '"':
    case '>':
    case '<':
    case ':':
    case ';':
      return true;
    default:
      return is_white_space(c);
  }
}

}  // namespace

std::optional<std::string_view> parse_hosts_line(std::string_view line,
                                                 RuleSelection rule_selection) {
  if (rule_selection == RuleSelection::cosmetic_only) return std::nullopt;
  if (!line.empty() && line.front() == '!') return std::nullopt;
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
    line = trim_white_space(line.substr(0, hash));
    if (line.empty()) return std::nullopt;
  }
  const Fields fields = split_fields(line);
  std::string_view hostname;
  switch (fields.count) {
    case 1:
      hostname = fields.field[0];
      break;
    case 2:
      hostname = fields.field[1];
      break;  // the first is an address, not looked at
    default:
      return std::nullopt;
  }
  // The comparison is exact, so other spellings of the name pass.
  if (hostname == "localhost") return std::nullopt;
  return hostname;
}

bool has_hosts_name_reject_char(std::string_view name) {
  for (size_t pos = 0; pos < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[pos]);
    if (byte < 0x80) {
      if (is_reject_ascii(byte)) return true;
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(name, pos);
    if (is_white_space(c.code_point)) return true;
    pos += c.length;
  }
  return false;
}

NetworkFilterResult NetworkFilter::from_hosts_entry(std::string_view hostname, bool debug) {
  if (has_hosts_name_reject_char(hostname)) return NetworkFilterParseError::invalid_hosts_entry;
  // This needs a '.' at position 1 or later. ".com" and "a" are refused, and so is a trailing '.',
  // as in "a.com.".
  if (hostname.size() < 2 || hostname.find('.', 1) == std::string_view::npos) {
    return NetworkFilterParseError::invalid_hosts_entry;
  }
  if (hostname.back() == '.') return NetworkFilterParseError::invalid_hosts_entry;

  NetworkFilter filter;
  filter.hostname = hostname_to_ascii(hostname);
  // `hostname_to_ascii` fails only on a name that IDNA rejects.
  if (!filter.hostname) return NetworkFilterParseError::hostname_idna_failure;

  // The rule stands for the line "||hostname^", written with the name as given.
  SeaHasher hasher;
  hasher.write("||");
  hasher.write(hostname);
  hasher.write("^");
  filter.id = hasher.finish();
  if (debug) {
    std::string raw;
    raw.reserve(hostname.size() + 3);
    raw.append("||").append(hostname).append("^");
    filter.raw_line = RuleText::owned(std::move(raw));
  }
  filter.mask = network_mask::default_mask;
  return filter;
}

}  // namespace veltrosia
