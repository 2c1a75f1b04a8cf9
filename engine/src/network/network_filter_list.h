// The search of one network rule list of an image: the rules its two
// indexes nominate for a request's keys (domain phase, then token phase),
// tested by the rule matcher (network_matchers.h) in search order, for the
// first match or for every match.
//
// Ownership and thread-safety: a `NetworkFilterList` is a view; it points
// into the image and, when given, at its list's `ListKeyFilters`, and is
// valid while both live. Searching reads only the image and the filters and
// tests patterns through the `RegexCheck` it is handed, so it runs under
// the lock of that check's `RegexManager`.
#ifndef VELTROSIA_NETWORK_NETWORK_FILTER_LIST_H_
#define VELTROSIA_NETWORK_NETWORK_FILTER_LIST_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/network_tables.h"
#include "network/list_key_filters.h"
#include "network/list_match.h"
#include "network/network_matchers.h"
#include "network/search_keys.h"
#include "network/tag_set.h"
#include "regex/regex_check.h"
#include "url/request.h"

namespace veltrosia {

class EngineImage;

// One network rule list of an image with its two indexes, read in place.
// Valid while the image lives (and `filters`, when given, while its Blocker
// lives).
class NetworkFilterList {
 public:
  NetworkFilterList(const EngineImage& image, const flat::NetworkFilterList& table,
                    const ListKeyFilters* filters = nullptr)
      : image_(&image), list_(table), filters_(filters) {}

  bool is_empty() const { return list_.is_empty(); }
  const NetworkFilterListView& view() const { return list_; }

  // The first rule, in search order, that matches and whose tag (if any) is
  // in `tags`.
  std::optional<ListMatch> first_match(const Request& request, const TagSet& tags,
                                       RegexCheck& regex_check) const;
  // Every matching untagged rule, once per nomination, in search order.
  std::vector<ListMatch> all_matches(const Request& request, RegexCheck& regex_check) const;

  // The same searches with the request's keys made beforehand.
  std::optional<ListMatch> first_match(const Request& request, const SearchKeys& keys,
                                       const TagSet& tags, RegexCheck& regex_check) const;
  void all_matches(const Request& request, const SearchKeys& keys, RegexCheck& regex_check,
                   std::vector<ListMatch>* matches) const;

 private:
  // Nominates candidate tables (domain phase, then token phase with the
  // final 0 token) until `visit` returns true; returns whether it did.
  // With `filters`, the rules that cannot match the request by their
  // summaries or the key-0 table are left out (the full test would refuse
  // them).
  template <typename Visit>
  bool search(const Request& request, const SearchKeys& keys, RegexCheck& regex_check,
              Visit visit) const;
  // Whether the candidate `table`, whose mask is `mask`, applies to the
  // request: untagged, or tagged with one of `tags` (tested before its
  // domains and pattern). `mask_test` is the request's, `buffer` the
  // image's.
  bool rule_matches(const flat::NetworkFilter& table, NetworkFilterMask mask,
                    const RequestMaskTest& mask_test, const TagSet& tags,
                    std::span<const uint8_t> buffer, const Request& request, const SearchKeys& keys,
                    RegexCheck& regex_check) const;
  ListMatch to_match(const flat::NetworkFilter& table, NetworkFilterMask mask) const;

  const EngineImage* image_;
  NetworkFilterListView list_;
  const ListKeyFilters* filters_;  // null: every key is binary searched
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_NETWORK_FILTER_LIST_H_
