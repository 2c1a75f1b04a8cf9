/*
 * Parses network rule lines into `NetworkFilter` records and gives each a key for matching
 * $badfilter rules. `from_rule_text` reads the options after the last '$' through `OptionReader`,
 * which writes option fields straight into the filter and gathers type and method masks. It then
 * strips anchors, splits off the hostname of a "||" rule, treats scheme-only patterns, converts
 * the hostname to ASCII, and composes the final mask. Checks run in a fixed order, and the first
 * failure is returned. `badfilter_key` folds the filter's fields into one 64-bit word, with the
 * badfilter flag left out.
 */
#include "filters/network.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/internal_error.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

using Error = NetworkFilterParseError;
namespace m = network_mask;
namespace flag = network_option_flag;

// '^' counts as a wildcard along with '*'.
inline bool has_wildcard(std::string_view text) {
  return std::memchr(text.data(), '*', text.size()) != nullptr ||
         std::memchr(text.data(), '^', text.size()) != nullptr;
}

// Only `text` is folded, so `lower_keyword` must already be lower-case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_keyword) {
  if (text.size() != lower_keyword.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_keyword[i]) return false;
  }
  return true;
}

// The domain hashes one "domain", "from" or "to" option gives.
struct DomainHashes {
  std::vector<Hash> included;
  std::vector<Hash> excluded;
};

void sort_unique(std::vector<Hash>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

// A non-empty list replaces the list of its kind; an empty one leaves it.
void replace_if_given(std::optional<std::vector<Hash>>& list, std::vector<Hash>&& given) {
  if (given.empty()) return;
  sort_unique(given);
  list = std::move(given);
}

// What the options of one line give, gathered in their order. Every
// accumulation commutes with the others, so the option-set checks can run
// after the last option without changing any effect.
class OptionReader {
 public:
  // The reader writes into `filter` as it goes, so a failed read leaves the filter half filled.
  OptionReader(NetworkFilter& filter) : filter_(filter) {}

  // Reads the whole option text; the first failing option decides.
  std::optional<Error> read(std::string_view options) {
    while (true) {
      const size_t comma = options.find(',');
      if (auto error = read_one(options.substr(0, comma))) return error;
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
    // These checks run after every option, so "csp=x,script" and "script,csp=x" both fail.
    // Likewise, "redirect=a,removeparam=b" counts two modifiers and gives `conflicting_modifiers`.
    if (has_csp_ && has_type_option_) return Error::csp_with_type;
    if (modifier_count_ >= 2) return Error::conflicting_modifiers;
    return std::nullopt;
  }

  NetworkFilterMask positive_types() const { return positive_types_; }
  NetworkFilterMask negated_types() const { return negated_types_; }
  NetworkFilterMask positive_methods() const { return positive_methods_; }
  NetworkFilterMask negated_methods() const { return negated_methods_; }

 private:
  std::optional<Error> read_one(std::string_view piece) {
    // Only the first character decides negation, but all leading '~' are stripped, so "~~script"
    // reads as a negated script type.
    const bool negated = !piece.empty() && piece.front() == '~';
    const size_t name_start = piece.find_first_not_of('~');
    piece.remove_prefix(name_start == std::string_view::npos ? piece.size() : name_start);
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // No '=' gives no value, which every option reads as an empty value.
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    const std::optional<NetworkOption> option = lookup_network_option(name);
    if (!option) return Error::unknown_option;

    using O = NetworkOption;
    switch (*option) {
      case O::domain:
        return read_domains(value, filter_.opt_domains, filter_.opt_not_domains);
      case O::to:
        return read_domains(value, filter_.opt_to_domains, filter_.opt_not_to_domains);
      case O::badfilter:
        if (negated) return Error::negated_badfilter;
        filter_.option_flags |= flag::badfilter;
        return std::nullopt;
      case O::important:
        if (negated) return Error::negated_important;
        filter_.mask |= m::important;
        return std::nullopt;
      case O::match_case:
        if (negated) return Error::negated_match_case;
        filter_.mask |= m::match_case;
        return std::nullopt;
      case O::third_party:
        // The party options work by clearing the opposite bit. "$third-party" clears
        // `first_party`, and "$~third-party" clears `third_party`.
        filter_.mask &= negated ? ~m::third_party : ~m::first_party;
        return std::nullopt;
      case O::first_party:
        filter_.mask &= negated ? ~m::first_party : ~m::third_party;
        return std::nullopt;
      case O::tag:
        if (negated) return Error::negated_tag;
        filter_.tag = RuleText::borrowed(value);
        return std::nullopt;
      case O::redirect:
      case O::redirect_rule:
        if (negated) return Error::negated_redirect;
        if (value.empty()) return Error::empty_redirect;
        ++modifier_count_;
        filter_.modifier_option = RuleText::borrowed(value);
        // `redirect` also sets `redirect_blocks`, while `redirect_rule` sets only `redirect`.
        filter_.option_flags |=
            *option == O::redirect ? (flag::redirect | flag::redirect_blocks) : flag::redirect;
        return std::nullopt;
      case O::csp:
        ++modifier_count_;
        has_csp_ = true;
        // An empty csp value leaves `modifier_option` unset but still sets the csp flag and the
        // document bit.
        if (!value.empty()) filter_.modifier_option = RuleText::borrowed(value);
        filter_.option_flags |= flag::csp;
        filter_.mask |= m::document;
        return std::nullopt;
      case O::removeparam:
        if (negated) return Error::negated_removeparam;
        if (value.empty()) return Error::empty_removeparam;
        if (!is_removeparam_value(value)) return Error::invalid_removeparam_name;
        ++modifier_count_;
        filter_.modifier_option = RuleText::borrowed(value);
        filter_.option_flags |= flag::removeparam;
        return std::nullopt;
      case O::generichide:
        if (negated) return Error::negated_generichide;
        filter_.option_flags |= flag::generichide;
        return std::nullopt;
      case O::document:
      case O::all:
        if (negated) return *option == O::document ? Error::negated_document : Error::negated_all;
        has_type_option_ = true;
        positive_types_ |= network_option_type_bits(*option);
        return std::nullopt;
      case O::method:
        // A negated "method" option is refused as an unknown option.
        if (negated) return Error::unknown_option;
        return read_methods(value);
      default:  // the eleven content types
        has_type_option_ = true;
        (negated ? negated_types_ : positive_types_) |= network_option_type_bits(*option);
        return std::nullopt;
    }
  }

  static std::optional<Error> read_domains(std::string_view value,
                                           std::optional<std::vector<Hash>>& included,
                                           std::optional<std::vector<Hash>>& excluded) {
    DomainHashes hashes;
    bool any = false;
    DomainOptionCursor cursor(value);
    // Regex items are skipped by the cursor, so a value made only of them counts as empty.
    while (const std::optional<DomainOptionItem> item = cursor.next()) {
      any = true;
      (item->negated ? hashes.excluded : hashes.included).push_back(hash_text(item->name));
    }
    if (!any) return Error::empty_domain_list;
    replace_if_given(included, std::move(hashes.included));
    replace_if_given(excluded, std::move(hashes.excluded));
    return std::nullopt;
  }

  std::optional<Error> read_methods(std::string_view value) {
    bool any = false;
    while (true) {
      const size_t bar = value.find('|');
      // Unrecognised items are skipped silently. "get|foo" gives GET alone, and only a value with
      // no known item is refused.
      if (const std::optional<MethodItem> item = parse_method_item(value.substr(0, bar))) {
        any = true;
        (item->negated ? negated_methods_ : positive_methods_) |= item->bit;
      }
      if (bar == std::string_view::npos) break;
      value.remove_prefix(bar + 1);
    }
    if (!any) return Error::unknown_option;
    return std::nullopt;
  }

  NetworkFilter& filter_;
  NetworkFilterMask positive_types_ = 0;
  NetworkFilterMask negated_types_ = 0;
  NetworkFilterMask positive_methods_ = 0;
  NetworkFilterMask negated_methods_ = 0;
  bool has_csp_ = false;
  bool has_type_option_ = false;
  int modifier_count_ = 0;
};

// The pattern text R: borrowed when unchanged, lower-cased into an owned
// copy unless the rule matches case.
RuleText pattern_text(std::string_view rest, bool match_case) {
  // The text is copied only when case folding changes it.
  if (match_case || std::none_of(rest.begin(), rest.end(), is_ascii_upper)) {
    return RuleText::borrowed(rest);
  }
  std::string lowered(rest);
  for (char& c : lowered) c = ascii_lower(c);
  return RuleText::owned(std::move(lowered));
}

// The mask change of a left-anchored pattern that names only a scheme, or 0
// when `rest` is not such a pattern.
NetworkFilterMask scheme_only_bits(std::string_view rest) {
  if (rest == "ws://") return m::websocket;
  if (rest == "http://") return m::scheme_http;
  if (rest == "https://") return m::scheme_https;
  if (rest == "http*://") return m::scheme_http | m::scheme_https;
  return 0;
}

// How a hostname byte reads in `is_plain_ascii_hostname`.
enum class HostnameByte : uint8_t { other = 0, plain = 1, upper = 2 };

// Bytes outside the three ranges and "-_." stay `other`, which is zero.
constexpr std::array<HostnameByte, 256> kHostnameBytes = [] {
  std::array<HostnameByte, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = HostnameByte::plain;
  for (int c = '0'; c <= '9'; ++c) table[c] = HostnameByte::plain;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = HostnameByte::upper;
  table['-'] = table['_'] = table['.'] = HostnameByte::plain;
  return table;
}();

// True when IDNA gives back `name` itself lower-cased: ASCII letters, digits,
// '.', '-' and '_' only (all valid without the STD3 rules, and no bidi or
// joiner character), and no label that starts with the Punycode prefix.
// `has_upper` tells whether an ASCII upper-case letter was met.
bool is_plain_ascii_hostname(std::string_view name, bool& has_upper) {
  // The kinds are OR-ed, so `seen` tells which kinds occurred in the name.
  uint8_t seen = 0;  // the kinds met, OR-ed
  bool other = false;
  for (const char c : name) {
    const auto kind = static_cast<uint8_t>(kHostnameBytes[static_cast<unsigned char>(c)]);
    seen |= kind;
    other |= kind == 0;
  }
  if (other) return false;
  // A label that starts with "xn--" (any case) has "--" at its bytes 2 and 3.
  for (size_t dash = name.find("--"); dash != std::string_view::npos;
       dash = name.find("--", dash + 1)) {
    // For example, in "a.xn--b" the dash pair is at 4 and `name[1]` is '.', so the label starts
    // with "xn--" and the fast path is refused. The `| 0x20` folds 'X' and 'N'.
    if (dash >= 2 && (dash == 2 || name[dash - 3] == '.') && (name[dash - 2] | 0x20) == 'x' &&
        (name[dash - 1] | 0x20) == 'n') {
      return false;
    }
  }
  has_upper = (seen & static_cast<uint8_t>(HostnameByte::upper)) != 0;
  return true;
}

// Folds 64-bit words into one key; every step is a bijective mix of the
// state and the word (the splitmix64 finalizer), so the key depends on every
// word and on their order.
class BadfilterKeyMixer {
 public:
  // The additive step after the mix means that even a run of zero words changes the state.
  void add(uint64_t word) { state_ = mix(state_ ^ word) + 0x9e3779b97f4a7c15; }
  uint64_t finish() const { return mix(state_); }

 private:
  static uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9;
    x ^= x >> 27;
    x *= 0x94d049bb133111eb;
    return x ^ (x >> 31);
  }
  uint64_t state_ = 0x6a09e667f3bcc908;
};

}  // namespace

FilterPattern FilterPattern::single(RuleText text) {
  FilterPattern pattern;
  pattern.kind_ = Kind::single;
  pattern.single_ = std::move(text);
  return pattern;
}

FilterPattern FilterPattern::multi(std::vector<std::string> texts) {
  FilterPattern pattern;
  pattern.kind_ = Kind::multi;
  pattern.multi_ = std::move(texts);
  return pattern;
}

std::string_view FilterPattern::single_text() const {
  // Calling this on a pattern of another kind breaks an invariant and is an internal error.
  check(kind_ == Kind::single, "FilterPattern::single_text on a pattern that is not single");
  return single_.view();
}

const std::vector<std::string>& FilterPattern::multi_texts() const {
  check(kind_ == Kind::multi, "FilterPattern::multi_texts on a pattern that is not multi");
  return multi_;
}

std::optional<std::string_view> FilterPatternCursor::next() {
  switch (pattern_->kind()) {
    case FilterPattern::Kind::empty:
      return std::nullopt;
    case FilterPattern::Kind::single:
      // A single pattern yields its text once; `position_` then moves past 0.
      if (position_++ != 0) return std::nullopt;
      return pattern_->single_text();
    case FilterPattern::Kind::multi: {
      const auto& texts = pattern_->multi_texts();
      if (position_ >= texts.size()) return std::nullopt;
      return std::string_view(texts[position_++]);
    }
  }
  // Reached only for a kind outside the enumerators.
  return std::nullopt;
}

std::optional<DomainOptionItem> DomainOptionCursor::next() {
  while (!done_) {
    const size_t bar = rest_.find('|');
    std::string_view item = rest_.substr(0, bar);
    if (bar == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(bar + 1);
    }
    const bool negated = !item.empty() && item.front() == '~';
    if (negated) item.remove_prefix(1);
    // Regex items are skipped, negated or not. A lone "/" has the same first and last character,
    // so it is skipped too.
    const bool is_regex = !item.empty() && item.front() == '/' && item.back() == '/';
    if (is_regex) continue;
    return DomainOptionItem{negated, item};
  }
  return std::nullopt;
}

std::variant<std::vector<DomainOptionItem>, NetworkFilterParseError> parse_domain_option(
    std::string_view value) {
  std::vector<DomainOptionItem> items;
  DomainOptionCursor cursor(value);
  while (const std::optional<DomainOptionItem> item = cursor.next()) items.push_back(*item);
  // A value whose items are all regexes gives `empty_domain_list`.
  if (items.empty()) return Error::empty_domain_list;
  return items;
}

std::optional<MethodItem> parse_method_item(std::string_view item) {
  const bool negated = !item.empty() && item.front() == '~';
  if (negated) item.remove_prefix(1);
  // Matching ignores ASCII case, so "GET", "Get" and "get" are all accepted.
  if (equals_ignoring_ascii_case(item, "get")) return MethodItem{negated, m::method_get};
  if (equals_ignoring_ascii_case(item, "head")) return MethodItem{negated, m::method_head};
  if (equals_ignoring_ascii_case(item, "post")) return MethodItem{negated, m::method_post};
  return std::nullopt;
}

std::string_view slice_inclusive(std::string_view text, size_t first, size_t last) {
  check(last < text.size() && first <= last + 1 && is_char_boundary(text, first) &&
            is_char_boundary(text, last + 1),
        "slice_inclusive: bounds outside the text or inside a character");
  // The range runs from `first` through `last`. `first == last + 1` gives an empty slice.
  return text.substr(first, last + 1 - first);
}

size_t find_hostname_end(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '^' || c == '*') return i;
  }
  return std::string_view::npos;
}

bool is_removeparam_value(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Only ASCII letters, digits, '_' and '-' pass, so "utm_source" is accepted and "a.b" is
    // refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_token_param_name(std::string_view text) { return is_removeparam_value(text); }

std::optional<RuleText> hostname_to_ascii(std::string_view name) {
  bool has_upper = false;
  if (is_plain_ascii_hostname(name, has_upper)) {
    // On the fast path the name needs no IDNA call. For example, "Ads.COM" becomes the owned text
    // "ads.com", and a name that is already lower-case is kept as given.
    if (!has_upper) return RuleText::borrowed(name);
    std::string lowered(name);
    for (char& c : lowered) c = ascii_lower(c);
    return RuleText::owned(std::move(lowered));
  }
  std::optional<std::string> ascii = idna_to_ascii(name);
  if (!ascii) return std::nullopt;
  return RuleText::owned(std::move(*ascii));
}

NetworkFilterResult NetworkFilter::from_rule_text(std::string_view line, bool debug) {
  NetworkFilter filter;

  // 1. Exception prefix.
  const bool is_exception = line.size() >= 2 && line[0] == '@' && line[1] == '@';
  const size_t pattern_start = is_exception ? 2 : 0;
  filter.mask = is_exception ? m::initial_exception : m::initial;

  // 2.-5. Options after the last '$', wherever it stands.
  const size_t dollar = line.rfind('$');
  const size_t pattern_end = dollar == std::string_view::npos ? line.size() : dollar;
  OptionReader options(filter);
  if (dollar != std::string_view::npos) {
    if (auto error = options.read(line.substr(dollar + 1))) return *error;
  }
  const NetworkFilterMask positive = options.positive_types();
  const NetworkFilterMask negated = options.negated_types();
  const bool is_removeparam = (filter.option_flags & flag::removeparam) != 0;
  filter.mask |= positive;
  if (!is_removeparam) {
    // With no positive type, or with any negated type, the rule starts from every content type;
    // the negated types are cleared later. For example, "$~script" gives every content type but
    // script, and "$image" gives image alone.
    if (positive == 0 || negated != 0) filter.mask |= m::content_types;
  } else if (positive == 0) {
    filter.mask |= m::removeparam_types;
  }

  // 6. Anchors.
  check(pattern_start <= pattern_end, "rule pattern ends before it starts");
  std::string_view text = line.substr(pattern_start, pattern_end - pattern_start);
  // "||" means a hostname anchor and a single leading '|' means a left anchor. A trailing '|' adds
  // a right anchor.
  if (text.size() >= 2 && text[0] == '|' && text[1] == '|') {
    filter.mask |= m::hostname_anchor;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '|') {
    filter.mask |= m::left_anchor;
    text.remove_prefix(1);
  }
  bool right_anchor_from_pipe = false;
  if (!text.empty() && text.back() == '|') {
    text.remove_suffix(1);
    filter.mask |= m::right_anchor;
    right_anchor_from_pipe = true;
  }

  // 7. Pattern kind.
  const auto set_wildcard = [&filter](bool on) {
    filter.mask = on ? (filter.mask | m::wildcard_regex) : (filter.mask & ~m::wildcard_regex);
  };
  const bool text_has_wildcard = has_wildcard(text);
  set_wildcard(text_has_wildcard);
  // A pattern wrapped in '/', longer than one byte, is a complete regex.
  if (text.size() > 1 && text.front() == '/' && text.back() == '/')
    filter.mask |= m::complete_regex;
  if (filter.has(m::match_case) && !filter.has(m::complete_regex)) {
    return Error::match_case_without_regex;
  }

  // 8. Hostname of a "||" rule, and the rest R.
  std::string_view rest = text;
  std::optional<std::string_view> hostname;
  if (filter.has(m::hostname_anchor)) {
    // Here `find_hostname_end` always finds a '*', '^' or '/'. For example, "||ads.com^" ends at
    // its last byte, giving an empty rest and a right anchor. "||ads.com^x" keeps "^x" as a
    // left-anchored rest. In "||ads*.com/x" the hostname is "ads" and `hostname_wildcard` is set.
    if (text_has_wildcard) {
      const size_t end = find_hostname_end(text);
      check(end != std::string_view::npos, "hostname end missing from a wildcard pattern");
      hostname = text.substr(0, end);
      const char at_end = slice_inclusive(text, end, end).front();
      if (at_end == '*') filter.mask |= m::hostname_wildcard;
      if (end == text.size() - 1 && at_end == '^') {
        rest = {};
        filter.mask |= m::right_anchor;
        set_wildcard(false);
      } else {
        rest = text.substr(end);
        filter.mask |= m::left_anchor;
        set_wildcard(has_wildcard(rest));
      }
    } else if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
      hostname = text.substr(0, slash);
      rest = text.substr(slash);
      filter.mask |= m::left_anchor;
    } else {
      hostname = text;
      rest = {};
    }
  }

  // 9. One trailing and one leading '*' of R.
  if (!rest.empty() && rest.back() == '*') rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '*') {
    rest.remove_prefix(1);
    filter.mask &= ~m::left_anchor;
  }

  // 10.-11. Scheme-only patterns, else the pattern text.
  const NetworkFilterMask scheme_bits = filter.has(m::left_anchor) ? scheme_only_bits(rest) : 0;
  if (scheme_bits != 0) {
    filter.mask &= ~(m::left_anchor | m::scheme_http | m::scheme_https);
    filter.mask |= scheme_bits;
  } else if (!rest.empty()) {
    filter.pattern = FilterPattern::single(pattern_text(rest, filter.has(m::match_case)));
    // The wildcard bit is recomputed after the trimming, so "|*foo*" ends with no wildcard.
    set_wildcard(has_wildcard(rest));
  }

  // 12. Hostname in ASCII.
  if (hostname) {
    filter.hostname = hostname_to_ascii(*hostname);
    if (!filter.hostname) return Error::hostname_idna_failure;
  }

  // 13. Options that need, or forbid, "@@".
  if ((filter.option_flags & flag::generichide) && !is_exception) {
    return Error::generichide_without_exception;
  }
  if (is_removeparam && is_exception) return Error::removeparam_exception;

  // 14. Final mask.
  if (positive == 0 && negated == 0 && filter.has(m::hostname_anchor) &&
      filter.has(m::right_anchor) && !right_anchor_from_pipe && !is_removeparam) {
    // A "||host^" rule with no type options gets every type. For example, "||ads.com^" does, while
    // "||ads.com|" does not, since its right anchor came from the pipe.
    filter.mask |= m::all_types;
  }
  // Negated types are cleared, and then only defined bits are kept.
  filter.mask &= ~negated;
  filter.mask &= m::defined_bits;
  const NetworkFilterMask plus = options.positive_methods();
  const NetworkFilterMask minus = options.negated_methods();
  if (plus != 0 || minus != 0) {
    // Only negated methods means starting from all methods. "method=~post" gives every method
    // except post, and "method=get|~post" sets get and clears post.
    if (minus != 0 && plus == 0) filter.mask |= m::methods;
    filter.mask |= plus;
    filter.mask &= ~minus;
  }
  if ((filter.option_flags & flag::generichide) && filter.has(m::methods)) {
    return Error::generichide_with_method;
  }
  // An expression too long to compile (checked last, so that the errors
  // above keep their order).
  if (filter.has(m::wildcard_regex | m::complete_regex) &&
      filter.pattern.kind() == FilterPattern::Kind::single &&
      filter.pattern.single_text().size() > kMaxRegexPatternBytes) {
    return Error::invalid_regex;
  }

  // 15. Identity.
  filter.id = hash_text(line);
  if (debug) filter.raw_line = RuleText::borrowed(line);
  return filter;
}

uint64_t NetworkFilter::badfilter_key(const NetworkFilter& filter) {
  // Texts enter by their SeaHash and length, lists by their length and
  // values, optional fields with a presence word, so two different field sets
  // do not feed the same words.
  BadfilterKeyMixer key;
  // Each text is fed as its length followed by its hash.
  const auto feed_text = [&key](std::string_view text) {
    key.add(text.size());
    key.add(hash_text(text));
  };
  // A presence word comes first, so an absent text and a present one feed different words.
  const auto feed_optional_text = [&](const std::optional<RuleText>& text) {
    key.add(text ? 1 : 0);
    if (text) feed_text(text->view());
  };
  // A list feeds its presence, its length and then its values, in stored order.
  const auto feed_list = [&key](const std::optional<std::vector<Hash>>& list) {
    key.add(list ? 1 : 0);
    if (!list) return;
    key.add(list->size());
    for (const Hash value : *list) key.add(value);
  };

  // The to-domain lists and the tag are not fed, so rules that differ only in those share a key.
  key.add(filter.mask);
  // The badfilter bit is masked out, so a rule and the same rule with $badfilter feed the same
  // word here.
  key.add(filter.option_flags & static_cast<uint8_t>(~flag::badfilter));
  feed_optional_text(filter.modifier_option);
  feed_list(filter.opt_domains);
  feed_list(filter.opt_not_domains);
  // The kind and the multi count come first, so a single "a" and a multi ["a"] feed different
  // words.
  key.add(static_cast<uint64_t>(filter.pattern.kind()));
  if (filter.pattern.kind() == FilterPattern::Kind::multi) {
    key.add(filter.pattern.multi_texts().size());
  }
  FilterPatternCursor cursor(filter.pattern);
  while (const std::optional<std::string_view> text = cursor.next()) feed_text(*text);
  feed_optional_text(filter.hostname);
  return key.finish();
}

}  // namespace veltrosia
