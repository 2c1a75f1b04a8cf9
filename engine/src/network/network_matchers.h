// The rule matcher: whether one network rule stored in the image applies to
// one request.
//
// The rule's `NetworkFilter` table is read in place; the url texts are the
// request's own. Nothing is allocated and nothing changes, except the
// regular-expression cache behind the `RegexCheck` through which wildcard
// and regular-expression patterns are tested.
//
// Thread-safety: runs on the caller's thread under the lock of the
// `RegexManager` that owns the `RegexCheck`; the image and the request are
// only read.
#ifndef VELTROSIA_NETWORK_NETWORK_MATCHERS_H_
#define VELTROSIA_NETWORK_NETWORK_MATCHERS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <absl/container/inlined_vector.h>

#include "image/image_generated.h"
#include "image/stored_masks.h"
#include "regex/regex_check.h"
#include "url/request.h"

namespace veltrosia {

class EngineImage;

// The pattern of a stored rule: `single_pattern` when present, else
// `multi_patterns` when present, else none. Void when there is no text at
// all (a single empty text is not void). Points into the image.
class StoredPattern {
 public:
  static StoredPattern of(const flat::NetworkFilter& table);

  bool is_void() const { return single_ == nullptr && (multi_ == nullptr || multi_->size() == 0); }

  // Whether `fits` holds for one of the texts, tried in stored order.
  template <typename Fits>
  bool any(Fits fits) const {
    if (single_ != nullptr) return fits(single_->string_view());
    if (multi_ == nullptr) return false;
    for (const flatbuffers::String* text : *multi_) {
      if (fits(text->string_view())) return true;
    }
    return false;
  }

  // The texts in stored order (allocates; only for compiling an expression).
  std::vector<std::string_view> texts() const;

 private:
  const flatbuffers::String* single_ = nullptr;
  const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* multi_ = nullptr;
};

// One candidate rule as the list searches hand it to the matcher.
struct NetworkFilterView {
  const EngineImage* image;
  const flat::NetworkFilter* table;
  // Byte position of the table in the image buffer: its regex cache key.
  uint64_t table_position;
  // The table's `mask`, or `default_mask` when absent.
  NetworkFilterMask mask;
};

namespace matcher_detail {

namespace m = network_mask;

// The mask bit each request type code requires (codes 0 to 20); document
// (2) also accepts `exception`.
inline constexpr std::array<NetworkFilterMask, 21> kTypeBits = {
    m::ping,       m::csp_report,  m::document,  m::other, m::other,          m::font,
    m::image,      m::media,       m::object,    m::other, m::ping,           m::script,
    m::stylesheet, m::subdocument, m::websocket, m::other, m::xmlhttprequest, m::other,
    m::other,      m::other,       m::other,
};
inline constexpr uint8_t kDocumentType = 2;
inline constexpr uint8_t kMethodGet = 2;
inline constexpr uint8_t kMethodHead = 3;
inline constexpr uint8_t kMethodPost = 6;

}  // namespace matcher_detail

// The url text a rule's pattern is compared with: the request's url as
// received with `match_case`, else its lower-cased url.
inline std::string_view rule_url_text(NetworkFilterMask mask, const Request& request) {
  return (mask & network_mask::match_case) ? request.url() : request.url_lowercase();
}

// A rule's mask tests against one request: type (the bit its type code
// requires; document also accepts `exception`; codes from 21 on require
// `other`), party, scheme and method (a mask that names methods must name
// the request's: get, head or post). What they read of the request is
// worked out once, for searches that test many rules against it: a rule
// passes when its mask holds every bit of `all`, one bit of `type` and, when
// it names methods, the request's method bit (`method`, 0 for a method no
// rule names). Inline, since most candidates of a search fail here, before
// anything else of the rule's table is read.
struct RequestMaskTest {
  NetworkFilterMask all;
  NetworkFilterMask type;
  NetworkFilterMask method;

  static RequestMaskTest of(const Request& request) {
    namespace m = network_mask;
    const auto type_code = static_cast<uint8_t>(request.request_type);
    RequestMaskTest test;
    test.type = type_code >= matcher_detail::kTypeBits.size() ? m::other
                : type_code == matcher_detail::kDocumentType  ? m::document | m::exception
                                                             : matcher_detail::kTypeBits[type_code];
    test.all = (request.third_party ? m::third_party : m::first_party) |
               (request.https ? m::scheme_https : 0) | (request.http ? m::scheme_http : 0);
    switch (static_cast<uint8_t>(request.method)) {
      case matcher_detail::kMethodGet:
        test.method = m::method_get;
        break;
      case matcher_detail::kMethodHead:
        test.method = m::method_head;
        break;
      case matcher_detail::kMethodPost:
        test.method = m::method_post;
        break;
      default:
        test.method = 0;
    }
    return test;
  }

  // Whether a rule with `mask` passes the tests for the request this was
  // made of.
  bool passes(NetworkFilterMask mask) const {
    return (mask & all) == all && (mask & type) != 0 &&
           ((mask & network_mask::methods) == 0 || (mask & method) != 0);
  }
};

// The image's domain ids of the request's source hashes, in hash order;
// hashes that name no domain of the image are left out (they match no
// domain list). What a rule's include and exclude domains are compared with.
using SourceDomainIds = absl::InlinedVector<uint32_t, 8>;
void source_domain_ids(const EngineImage& image, const Request& request, SourceDomainIds* ids);

// The tests after the mask's: include domains, exclude domains, then the
// pattern. `source_ids` are `source_domain_ids` of the rule's image and the
// request.
bool domains_and_pattern_match(const NetworkFilterView& rule, const Request& request,
                               std::span<const uint32_t> source_ids, RegexCheck& regex_check);
// The same, resolving the source domain ids first.
bool domains_and_pattern_match(const NetworkFilterView& rule, const Request& request,
                               RegexCheck& regex_check);

// Whether the rule applies to the request: type, party, scheme, method,
// include domains, exclude domains, then the pattern.
inline bool matches_request(const NetworkFilterView& rule, const Request& request,
                            RegexCheck& regex_check) {
  return RequestMaskTest::of(request).passes(rule.mask) &&
         domains_and_pattern_match(rule, request, regex_check);
}

// Whether the rule hostname `rule_hostname` matches `request_hostname` at its
// first occurrence, on label boundaries (the end boundary waived with
// `hostname_wildcard` or a rule hostname ending with '.').
bool hostname_anchor_matches(std::string_view rule_hostname, std::string_view request_hostname,
                             bool hostname_wildcard);

// The position of the first occurrence of `part` in `text`, or npos: what
// `text.find(part)` answers, found by testing 16 positions at a time for the
// part's first two bytes.
size_t find_text(std::string_view text, std::string_view part);

// `url` after the first occurrence of `rule_hostname`, or the empty text.
std::string_view text_following_hostname(std::string_view url, std::string_view rule_hostname);

// Whether the rule's url text ends with one of the pattern's texts (true for
// a void pattern).
bool ends_with_pattern(NetworkFilterMask mask, const StoredPattern& pattern,
                       const Request& request);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_NETWORK_MATCHERS_H_
