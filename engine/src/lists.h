// The input of an engine build: the filter-list texts in order, each with its
// metadata comment header ("! Title: ...") and its parse settings.
//
// Everything here is a plain value; the functions are pure and safe to call
// from any thread.
#ifndef VELTROSIA_LISTS_H_
#define VELTROSIA_LISTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/scriptlet_arguments.h"
#include "filters/rule_selection.h"

namespace veltrosia {

// The syntax a list text is written in.
enum class ListFormat : std::uint8_t {
  standard = 0,  // the filter syntax
  hosts = 1,     // hosts-file lines
};

// How to read one list. The native methods pass all three as 0.
struct ListParseSettings {
  ListFormat format = ListFormat::standard;
  RuleSelection rule_selection = RuleSelection::all;
  // The permission mask given to the list's scriptlet rules.
  PermissionBits permissions;

  friend bool operator==(const ListParseSettings&, const ListParseSettings&) = default;
};

// How long a list stays fresh, from its "Expires" header line.
// Invariant: 1 <= amount <= 336 for hours, 1 <= amount <= 14 for days.
struct ListExpiry {
  enum class Unit : std::uint8_t { hours, days };

  Unit unit = Unit::days;
  std::uint16_t amount = 1;

  static constexpr ListExpiry hours(std::uint16_t count) { return {Unit::hours, count}; }
  static constexpr ListExpiry days(std::uint8_t count) { return {Unit::days, count}; }

  // Reads a value such as "4 days" or "12 hours": an amount of ASCII digits, a
  // single space, the unit ("hour", "hours", "day" or "days"); words after a
  // further space are ignored. Returns nullopt for anything else or an amount
  // out of range.
  static std::optional<ListExpiry> parse(std::string_view value);

  friend bool operator==(const ListExpiry&, const ListExpiry&) = default;
};

// The metadata of one list, from the "!" comment lines at its top. Only the
// title and the homepage reach the image; the redirect and the expiry are kept
// and never read.
struct ListHeader {
  std::optional<std::string> homepage;
  std::optional<std::string> title;
  std::optional<std::string> redirect;
  std::optional<ListExpiry> expires;

  // Reads the header from the first 1024 bytes of `text` (cut back to a
  // character boundary); nothing after them is looked at. Never fails: a text
  // without a header gives all four fields absent.
  static ListHeader read_header(std::string_view text);

  friend bool operator==(const ListHeader&, const ListHeader&) = default;
};

// One list of a build.
struct SourceList {
  std::string text;  // the whole list text, UTF-8
  ListHeader metadata;
  ListParseSettings options;
};

// The input of one engine build. A list's position in `lists` is the index of
// its source description in the image.
struct EngineSources {
  std::vector<SourceList> lists;
  // Asks the build to keep debug data in the image; the native methods never
  // set it.
  bool debug = false;

  // Reads the header of `text`, appends the list (taking the text over) and
  // returns the header.
  ListHeader add_list(std::string text, ListParseSettings settings);
};

}  // namespace veltrosia

#endif  // VELTROSIA_LISTS_H_
