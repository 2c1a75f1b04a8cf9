#include "lists.h"

#include <limits>
#include <utility>

#include "base/unicode.h"

namespace veltrosia {
namespace {

// The header is read from at most this many bytes at the start of a list.
constexpr size_t kHeaderWindow = 1024;

// The first `kHeaderWindow` bytes of `text`, shortened so that the window
// ends on a character boundary.
std::string_view header_window(std::string_view text) {
  if (text.size() <= kHeaderWindow) return text;
  size_t end = kHeaderWindow;
  while (!is_char_boundary(text, end)) --end;  // stops at 0 at the latest
  return text.substr(0, end);
}

// Cuts the next line off the front of `rest`: up to the next line feed, with
// one carriage return before it removed. The last piece keeps its bytes.
std::string_view next_line(std::string_view& rest) {
  const size_t feed = rest.find('\n');
  if (feed == std::string_view::npos) {
    return std::exchange(rest, std::string_view());
  }
  std::string_view line = rest.substr(0, feed);
  rest.remove_prefix(feed + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void set_once(std::optional<std::string>& field, std::string_view value) {
  if (!field) field.emplace(value);
}

// Handles the text after the "!" of one header line.
void read_header_comment(std::string_view comment, ListHeader& header) {
  comment = trim_white_space(comment);
  const size_t separator = comment.find(": ");
  if (separator == std::string_view::npos) return;
  const std::string_view key = comment.substr(0, separator);
  const std::string_view value = comment.substr(separator + 2);
  if (key == "Title") {
    set_once(header.title, value);
  } else if (key == "Homepage") {
    set_once(header.homepage, value);
  } else if (key == "Redirect") {
    set_once(header.redirect, value);
  } else if (key == "Expires") {
    if (!header.expires) header.expires = ListExpiry::parse(value);
  }
}

// The value of `digits` when it is one or more ASCII digits whose value is at
// most `max` (leading zeros allowed); nullopt otherwise.
std::optional<unsigned> parse_bounded_decimal(std::string_view digits, unsigned max) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;  // keeps value * 10 far from overflow
  }
  return value;
}

}  // namespace

std::optional<ListExpiry> ListExpiry::parse(std::string_view value) {
  const size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view amount = value.substr(0, space);
  std::string_view unit = value.substr(space + 1);
  unit = unit.substr(0, unit.find(' '));

  if (!amount.empty() && amount.front() == '+') return std::nullopt;
  if (unit == "hour" || unit == "hours") {
    const auto count = parse_bounded_decimal(amount, std::numeric_limits<std::uint16_t>::max());
    if (!count || *count < 1 || *count > 336) return std::nullopt;
    return hours(static_cast<std::uint16_t>(*count));
  }
  if (unit == "day" || unit == "days") {
    const auto count = parse_bounded_decimal(amount, std::numeric_limits<std::uint8_t>::max());
    if (!count || *count < 1 || *count > 14) return std::nullopt;
    return days(static_cast<std::uint8_t>(*count));
  }
  return std::nullopt;
}

ListHeader ListHeader::read_header(std::string_view text) {
  ListHeader header;
  std::string_view rest = header_window(text);
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    if (line.front() == '[') continue;
    if (line.front() != '!') break;
    read_header_comment(line.substr(1), header);
  }
  return header;
}

ListHeader EngineSources::add_list(std::string text, ListParseSettings settings) {
  ListHeader header = ListHeader::read_header(text);
  lists.push_back(SourceList{std::move(text), header, settings});
  return header;
}

}  // namespace veltrosia
