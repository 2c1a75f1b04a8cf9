#include "network/network_matchers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/internal_error.h"
#include "image/unsafe_tools.h"
#include "regex/required_literals.h"

namespace veltrosia {

namespace {

namespace m = network_mask;

// Whether the sorted `DomainId` vector holds one of `source_ids`.
bool any_domain_in(const flatbuffers::Vector<uint32_t>& ids, std::span<const uint32_t> source_ids) {
  const uint32_t* data = ids.data();
  check(reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0, "unaligned domain id vector");
  const uint32_t* end = data + ids.size();
  for (uint32_t id : source_ids) {
    if (std::binary_search(data, end, id)) return true;
  }
  return false;
}

// `text` from `offset` on; a cut beyond the end or inside a UTF-8 character
// is an internal error.
std::string_view cut_at(std::string_view text, size_t offset) {
  check(offset <= text.size(), "url cut beyond its end");
  check(offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xc0) != 0x80,
        "url cut inside a character");
  return text.substr(offset);
}

std::string_view without_final_dot(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// False when the pair (a, b) is certainly not in the text of `bigrams`. A
// pair with an ASCII upper-case letter is not tested, so `bigrams` may also
// be those of the lower-cased text.
inline bool pair_may_occur(unsigned char a, unsigned char b, const TextBigrams& bigrams) {
  const auto upper = [](unsigned char c) { return static_cast<unsigned char>(c - 'A') < 26; };
  return upper(a) || upper(b) || bigrams.has(TextBigrams::bit_of(a, b));
}

// False when `part` certainly does not occur in the check text whose
// bigrams are `bigrams` (null: nothing is known): when its last, middle or
// first pair of bytes is missing from them (see pair_may_occur).
inline bool may_occur(std::string_view part, const TextBigrams* bigrams) {
  if (bigrams == nullptr || part.size() < 2) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(part.data());
  const size_t last = part.size() - 2;
  return pair_may_occur(bytes[last], bytes[last + 1], *bigrams) &&
         pair_may_occur(bytes[last / 2], bytes[last / 2 + 1], *bigrams) &&
         pair_may_occur(bytes[0], bytes[1], *bigrams);
}

// Whether `part` occurs in `text`, a part of a check text of
// `regex_check`.
bool occurs_in(std::string_view text, std::string_view part, RegexCheck& regex_check) {
  return may_occur(part, regex_check.bigrams_for(text)) &&
         find_text(text, part) != std::string_view::npos;
}

bool regex_matches(const NetworkFilterView& rule, const StoredPattern& pattern,
                   RegexCheck& regex_check, std::string_view text) {
  return regex_check.match_pattern(
      rule.mask, [&pattern] { return pattern.texts(); }, rule.table_position, text);
}

bool hostname_anchored_pattern_matches(const NetworkFilterView& rule, const StoredPattern& pattern,
                                       const Request& request, RegexCheck& regex_check,
                                       std::string_view text) {
  const flatbuffers::String* stored_hostname = rule.table->hostname();
  check(stored_hostname != nullptr, "internal error: entered unreachable code");
  std::string_view hostname = stored_hostname->string_view();
  NetworkFilterMask mask = rule.mask;
  // The hostname lies in the url; a rule hostname that occurs in it occurs,
  // lower-cased, in the lower-cased url.
  if (!may_occur(hostname, regex_check.bigrams_for(request.url_lowercase())) ||
      !hostname_anchor_matches(hostname, request.hostname(), (mask & m::hostname_wildcard) != 0)) {
    return false;
  }
  if (mask & m::wildcard_regex) {
    size_t found = find_text(text, hostname);
    size_t start = found == std::string_view::npos ? 0 : found;
    return regex_matches(rule, pattern, regex_check, cut_at(text, start + hostname.size()));
  }
  bool left = (mask & m::left_anchor) != 0;
  bool right = (mask & m::right_anchor) != 0;
  if (right && !left && pattern.is_void()) {
    std::string_view rule_host = without_final_dot(hostname);
    std::string_view request_host = without_final_dot(request.hostname());
    return request_host.ends_with(rule_host);
  }
  if (right && !left) return ends_with_pattern(mask, pattern, request);
  if (pattern.is_void()) return true;
  std::string_view following = text_following_hostname(text, hostname);
  if (right && left) {
    return pattern.any([&](std::string_view p) { return following == p; });
  }
  if (left) return pattern.any([&](std::string_view p) { return following.starts_with(p); });
  return pattern.any([&](std::string_view p) { return occurs_in(following, p, regex_check); });
}

bool pattern_matches(const NetworkFilterView& rule, const Request& request,
                     RegexCheck& regex_check) {
  NetworkFilterMask mask = rule.mask;
  StoredPattern pattern = StoredPattern::of(*rule.table);
  std::string_view text = rule_url_text(mask, request);
  if (mask & m::hostname_anchor) {
    return hostname_anchored_pattern_matches(rule, pattern, request, regex_check, text);
  }
  if (mask & (m::wildcard_regex | m::complete_regex)) {
    return regex_matches(rule, pattern, regex_check, text);
  }
  if (mask & m::left_anchor) {
    if (pattern.is_void()) return true;
    if (mask & m::right_anchor) return pattern.any([&](std::string_view p) { return text == p; });
    return pattern.any([&](std::string_view p) { return text.starts_with(p); });
  }
  if (mask & m::right_anchor) return ends_with_pattern(mask, pattern, request);
  if (pattern.is_void()) return true;
  return pattern.any([&](std::string_view p) { return occurs_in(text, p, regex_check); });
}

}  // namespace

StoredPattern StoredPattern::of(const flat::NetworkFilter& table) {
  StoredPattern pattern;
  pattern.single_ = table.single_pattern();
  if (pattern.single_ == nullptr) pattern.multi_ = table.multi_patterns();
  return pattern;
}

std::vector<std::string_view> StoredPattern::texts() const {
  std::vector<std::string_view> texts;
  any([&texts](std::string_view text) {
    texts.push_back(text);
    return false;
  });
  return texts;
}

void source_domain_ids(const EngineImage& image, const Request& request, SourceDomainIds* ids) {
  ids->clear();
  if (!request.source_hashes) return;
  for (Hash hash : *request.source_hashes) {
    if (std::optional<uint32_t> id = image.domain_id(hash)) ids->push_back(*id);
  }
}

bool domains_and_pattern_match(const NetworkFilterView& rule, const Request& request,
                               std::span<const uint32_t> source_ids, RegexCheck& regex_check) {
  // A request without source hashes, or whose source names no domain of the
  // image, has no ids: it is in no include list and in no exclude list.
  if (const flatbuffers::Vector<uint32_t>* include = rule.table->opt_domains()) {
    if (!any_domain_in(*include, source_ids)) return false;
  }
  if (const flatbuffers::Vector<uint32_t>* exclude = rule.table->opt_not_domains()) {
    if (any_domain_in(*exclude, source_ids)) return false;
  }
  return pattern_matches(rule, request, regex_check);
}

bool domains_and_pattern_match(const NetworkFilterView& rule, const Request& request,
                               RegexCheck& regex_check) {
  SourceDomainIds ids;
  source_domain_ids(*rule.image, request, &ids);
  return domains_and_pattern_match(rule, request, ids, regex_check);
}

size_t find_text(std::string_view text, std::string_view part) {
  const size_t n = part.size();
  if (n == 0) return 0;
  if (n > text.size()) return std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(part.data());
  if (n == 1) {
    const void* found = std::memchr(t, p[0], text.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<size_t>(static_cast<const unsigned char*>(found) - t);
  }
  // Start positions 0 to `last`; a block tests starts i to i + 15 and reads
  // bytes i to i + 16, all inside the text.
  const size_t last = text.size() - n;
  using Bytes = unsigned char __attribute__((vector_size(16)));
  static_assert(std::endian::native == std::endian::little, "lane order of the block masks");
  const Bytes first = Bytes{} + p[0];
  const Bytes second = Bytes{} + p[1];
  // Tests the starts `at` to `at` + 15 (none of them before `from`, whose
  // starts are already known not to match); the first match or npos.
  auto block = [&](size_t at, size_t from) -> size_t {
    Bytes a;
    Bytes b;
    std::memcpy(&a, t + at, 16);
    std::memcpy(&b, t + at + 1, 16);
    const auto hits = (a == first) & (b == second);
    uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    if ((halves[0] | halves[1]) == 0) return std::string_view::npos;
    for (size_t h = 0; h < 2; ++h) {
      // Each hit is one lane of all ones: its byte is cleared once tested.
      for (uint64_t bits = halves[h]; bits != 0;) {
        const int lane_bit = std::countr_zero(bits) & ~7;
        const size_t start = at + 8 * h + static_cast<size_t>(lane_bit) / 8;
        bits &= ~(uint64_t{0xff} << lane_bit);
        if (start > last) return std::string_view::npos;
        if (start >= from && std::memcmp(t + start + 2, p + 2, n - 2) == 0) return start;
      }
    }
    return std::string_view::npos;
  };
  size_t i = 0;
  if (text.size() >= 17) {
    for (; i + 17 <= text.size() && i <= last; i += 16) {
      if (size_t found = block(i, i); found != std::string_view::npos) return found;
    }
    // The starts left: one block ending at the text's end.
    if (i > last) return std::string_view::npos;
    return block(text.size() - 17, i);
  }
  for (; i <= last; ++i) {
    if (t[i] == p[0] && t[i + 1] == p[1] && std::memcmp(t + i + 2, p + 2, n - 2) == 0) return i;
  }
  return std::string_view::npos;
}

bool hostname_anchor_matches(std::string_view rule_hostname, std::string_view request_hostname,
                             bool hostname_wildcard) {
  if (rule_hostname.empty()) return true;
  if (rule_hostname.size() > request_hostname.size()) return false;
  if (rule_hostname.size() == request_hostname.size()) return rule_hostname == request_hostname;
  size_t start = find_text(request_hostname, rule_hostname);
  if (start == std::string_view::npos) return false;
  size_t end = start + rule_hostname.size();
  if (end < request_hostname.size() && request_hostname[end] != '.' && !hostname_wildcard &&
      rule_hostname.back() != '.') {
    return false;
  }
  if (start > 0 && request_hostname[start - 1] != '.' && rule_hostname.front() != '.') {
    return false;
  }
  return true;
}

std::string_view text_following_hostname(std::string_view url, std::string_view rule_hostname) {
  size_t found = find_text(url, rule_hostname);
  if (found == std::string_view::npos) return {};
  return cut_at(url, found + rule_hostname.size());
}

bool ends_with_pattern(NetworkFilterMask mask, const StoredPattern& pattern,
                       const Request& request) {
  if (pattern.is_void()) return true;
  std::string_view text = rule_url_text(mask, request);
  return pattern.any([&](std::string_view p) { return text.ends_with(p); });
}

}  // namespace veltrosia
