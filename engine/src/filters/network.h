// The network rule parser: one filter-list line ("@@", a pattern with
// anchors, options after the last '$") becomes a `NetworkFilter` record or a
// `NetworkFilterParseError`.
//
// Ownership: a record's texts that the parser took unchanged from the line
// (the pattern, the hostname, `modifier_option`, `tag`, `raw_line`) refer
// into the line; a lower-cased pattern or a hostname that IDNA changed is
// owned by the record. The line must therefore outlive the record (engine
// building keeps every list text until the image is written). Passing a
// temporary std::string is refused at compile time.
//
// Thread-safety: every function here is pure and may run on any thread.
#ifndef VELTROSIA_FILTERS_NETWORK_H_
#define VELTROSIA_FILTERS_NETWORK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/hashes.h"
#include "filters/abstract_network.h"

namespace veltrosia {

// A text of a parsed rule: borrowed from the rule's line, or owned.
// Copying and moving keep `view()` valid (an owned text is re-read from the
// copy's own storage), as long as a borrowed line lives.
class RuleText {
 public:
  RuleText() = default;
  static RuleText borrowed(std::string_view text) {
    RuleText t;
    t.borrowed_ = text;
    return t;
  }
  static RuleText owned(std::string text) {
    RuleText t;
    t.owned_ = std::move(text);
    t.is_owned_ = true;
    return t;
  }

  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  bool is_owned() const { return is_owned_; }
  bool empty() const { return view().empty(); }

  friend bool operator==(const RuleText& a, const RuleText& b) { return a.view() == b.view(); }
  friend bool operator==(const RuleText& a, std::string_view b) { return a.view() == b; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

// The text a rule matches against the request url.
class FilterPattern {
 public:
  enum class Kind : uint8_t { empty = 0, single = 1, multi = 2 };

  FilterPattern() = default;
  static FilterPattern single(RuleText text);
  // Only rule fusion makes a `multi` pattern; it owns its texts.
  static FilterPattern multi(std::vector<std::string> texts);

  Kind kind() const { return kind_; }
  // The one text. REQUIRES: kind() == single (else an internal error).
  std::string_view single_text() const;
  // The texts, any of which may match. REQUIRES: kind() == multi.
  const std::vector<std::string>& multi_texts() const;

 private:
  Kind kind_ = Kind::empty;
  RuleText single_;
  std::vector<std::string> multi_;
};

// Walks the texts of a `FilterPattern`: none for `empty`, the one text of
// `single`, each text of `multi` in order. The pattern must outlive it.
class FilterPatternCursor {
 public:
  explicit FilterPatternCursor(const FilterPattern& pattern) : pattern_(&pattern) {}
  std::optional<std::string_view> next();

 private:
  const FilterPattern* pattern_;
  size_t position_ = 0;
};

struct NetworkFilter;
using NetworkFilterResult = std::variant<NetworkFilter, NetworkFilterParseError>;

// One parsed network rule. Each present domain list is sorted ascending
// (unsigned) without duplicates, and never empty.
struct NetworkFilter {
  FilterPattern pattern;
  std::optional<std::vector<Hash>> opt_domains;
  std::optional<std::vector<Hash>> opt_not_domains;
  std::optional<std::vector<Hash>> opt_to_domains;
  std::optional<std::vector<Hash>> opt_not_to_domains;
  // In ASCII (IDNA) form; only for a "||" rule, possibly empty.
  std::optional<RuleText> hostname;
  // The line as written; only with `debug`.
  std::optional<RuleText> raw_line;
  // The value of the one "redirect", "rewrite", "redirect-rule", "csp" or
  // "removeparam" option.
  std::optional<RuleText> modifier_option;
  std::optional<RuleText> tag;
  // `Hash` of the whole line as written.
  Hash id = 0;
  NetworkFilterMask mask = 0;
  NetworkFilterOptionFlags option_flags = 0;

  bool has(NetworkFilterMask bits) const { return (mask & bits) != 0; }

  // Parses one trimmed network rule line. `debug` keeps the line as `raw_line`.
  static NetworkFilterResult from_rule_text(std::string_view line, bool debug);
  static NetworkFilterResult from_rule_text(const char* line, bool debug) {
    return from_rule_text(std::string_view(line), debug);
  }
  static NetworkFilterResult from_rule_text(std::string&& line, bool debug) = delete;

  // The rule of one hosts-file hostname, as "||hostname^" (defined in hosts.cc).
  static NetworkFilterResult from_hosts_entry(std::string_view hostname, bool debug);
  static NetworkFilterResult from_hosts_entry(const char* hostname, bool debug) {
    return from_hosts_entry(std::string_view(hostname), debug);
  }
  static NetworkFilterResult from_hosts_entry(std::string&& hostname, bool debug) = delete;

  // The identity by which a "badfilter" rule meets the rule it cancels: a
  // hash of the mask, the option flags without `badfilter`, `modifier_option`,
  // the two source-domain lists, the pattern and the hostname. In memory only.
  static uint64_t badfilter_key(const NetworkFilter& filter);
};

// One entry of a "domain", "from" or "to" value.
struct DomainOptionItem {
  bool negated;
  std::string_view name;
};

// Yields the '|'-separated entries of a domain option value in order, with
// one leading '~' taken as negation; regular-expression entries ("/.../",
// a lone "/" too) are skipped, an empty entry is kept with an empty name.
// The value must outlive the cursor.
class DomainOptionCursor {
 public:
  explicit DomainOptionCursor(std::string_view value) : rest_(value) {}
  std::optional<DomainOptionItem> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The entries of a domain option value, or `empty_domain_list` when none is
// left. The names refer into `value`.
std::variant<std::vector<DomainOptionItem>, NetworkFilterParseError> parse_domain_option(
    std::string_view value);

// One item of a "method" value: negated with a leading '~', and "get",
// "head" or "post" in any ASCII case. nullopt for any other item.
struct MethodItem {
  bool negated;
  NetworkFilterMask bit;
};
std::optional<MethodItem> parse_method_item(std::string_view item);

// `text` from byte `first` to byte `last` inclusive. Both ends must lie on
// character boundaries within `text`; otherwise an internal error.
std::string_view slice_inclusive(std::string_view text, size_t first, size_t last);

// The first '/', '^' or '*' of `text` (where the hostname of a "||" rule
// ends), or npos.
size_t find_hostname_end(std::string_view text);
// True when `text` is one or more ASCII letters, digits, '_' or '-': the
// accepted "removeparam" value.
bool is_removeparam_value(std::string_view text);
// The same test, used by the list builder before it takes tokens from a
// "removeparam" value.
bool is_token_param_name(std::string_view text);

// The IDNA ASCII form of a rule hostname: borrowed from `name` when the
// conversion leaves it unchanged, owned otherwise; nullopt when it has none.
std::optional<RuleText> hostname_to_ascii(std::string_view name);

}  // namespace veltrosia

#endif  // VELTROSIA_FILTERS_NETWORK_H_
