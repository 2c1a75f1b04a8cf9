// The cosmetic queries over an opened engine image: the page query (hide
// selectors, exceptions, procedural rules, scriptlet script and the
// generic-hiding flag of one page) and the class and id query (the generic
// selectors that apply to given element classes and ids).
//
// The image is immutable and shared; both queries only read it and take no
// lock, so any number may run at once on one engine. The page query is given
// the page's generic-hiding flag: the network side works it out beforehand
// (`Blocker::generichide_applies`, under its own lock), and `Engine` wires
// the two.
#ifndef VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_H_
#define VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "base/hashes.h"
#include "base/text.h"
#include "image/image_generated.h"
#include "image/unsafe_tools.h"
#include "resources/resource_storage.h"

namespace veltrosia {

// A set of selector texts viewed in the image.
using SelectorSet = absl::flat_hash_set<std::string_view>;

// The generic selectors of an image, made once per engine: each selector
// with the span of its JSON string in `json`, the selectors written once as
// JSON strings joined by commas (`write_generic_json` of cosmetic_json.h) in
// the order of `spans`, which is the order `CosmeticPageResult::for_each_hide`
// visits them in. A selector's span runs from its opening quote to the next
// selector's (to the end of `json` for the last one), so cutting the spans of
// some selectors out of `json` leaves the others' list with at most one comma
// too many, at its end. Immutable after construction, shared by the cache
// and the results that refer to it; views into the image, valid while it
// lives.
struct GenericSelectors {
  struct Span {
    size_t begin;
    size_t end;
  };

  // Each text of `selectors` once; a repeated text keeps one span.
  explicit GenericSelectors(std::span<const std::string_view> selectors);

  absl::flat_hash_map<std::string_view, Span> spans;
  std::string json;  // "" when there are none
};

// The outcome of a page query; owned by the caller. The sets hold each text
// once, in no fixed order.
struct CosmeticPageResult {
  std::string script;  // "" when there is none
  // The hidden selectors are `hide` (the page's own selectors) and the
  // engine's shared immutable generic selectors `generic_hide` (null when
  // generic hiding is off or the generic selectors were copied into `hide`)
  // less those in `exceptions`. No selector of `hide` is an exception.
  // Views of selector texts in the image: valid while the engine that
  // answered lives.
  SelectorSet hide;
  std::shared_ptr<const GenericSelectors> generic_hide;
  absl::flat_hash_set<std::string> procedural_actions;
  absl::flat_hash_set<std::string> exceptions;
  bool generichide = false;

  // Calls `visit` once for each hidden selector, in no fixed order: the
  // generic ones in the order of `generic_hide->spans`, then the page's own.
  template <typename Visit>
  void for_each_hide(Visit&& visit) const {
    if (generic_hide != nullptr) {
      // Most pages have no exceptions: then no selector needs the lookup.
      const bool has_exceptions = !exceptions.empty();
      for (const auto& [selector, span] : generic_hide->spans) {
        if (!has_exceptions || !exceptions.contains(absl_key(selector))) visit(selector);
      }
    }
    for_each_own_hide(visit);
  }

  // Whether the answer holds nothing of the page's own: no selector beyond
  // the generic ones, no exception or script, generic hiding on. All such
  // results of one engine have the same JSON text.
  bool only_generic() const {
    if (generic_hide == nullptr || generichide || !script.empty() || !exceptions.empty()) {
      return false;
    }
    bool own = false;
    for_each_own_hide([&own](std::string_view) { own = true; });
    return !own;
  }

  // Calls `visit` once for each selector of `hide` that is not one of
  // `generic_hide`: the part of `for_each_hide` after the generic selectors.
  template <typename Visit>
  void for_each_own_hide(Visit&& visit) const {
    // The page's own part is small: only its members are looked up.
    for (const std::string_view selector : hide) {
      if (generic_hide == nullptr || !generic_hide->spans.contains(selector)) visit(selector);
    }
  }

  // The hidden selectors, each once, in no fixed order.
  std::vector<std::string_view> hide_selectors() const;
};

// The entity hashes of a page host: with D = hostname[domain_start..] (the
// registrable domain) and p the position of D's first '.', the hashes of the
// text after each '.' of hostname[..p] from right to left, then of
// hostname[..p], then of hostname[p + 1..] (the public suffix). None when D
// is empty or holds no '.'.
std::vector<Hash> page_entity_hashes(std::string_view hostname, size_t domain_start);

// The hostname hashes of a page host: the text after each '.' before
// `domain_start` from right to left (the first is the registrable domain),
// then the whole hostname. None for an empty hostname.
//
// Both hash one part per '.' before `domain_start`. When `domain_start` is
// registrable_domain_range's, it is 0 unless the hostname is a domain name
// (at most 253 characters and 127 labels), so a longer hostname gives at
// most three hashes and the cost stays linear in its length.
std::vector<Hash> page_hostname_hashes(std::string_view hostname, size_t domain_start);

// Steps of the page query after the generic-hiding check: the rules of
// `table` stored under the page's entity and hostname hashes, the generic
// selectors unless `generichide`, and the scriptlet script assembled from
// `resources`. `generic`, when given, holds `table`'s generic selectors:
// the result then refers to them instead of copying them.
CosmeticPageResult query_hostname(const flat::CosmeticFilterTable& table, std::string_view hostname,
                                  size_t domain_start, bool generichide,
                                  const ResourceStorage& resources,
                                  std::shared_ptr<const GenericSelectors> generic = nullptr);

// The generic selectors of `table` that apply to `classes` and `ids` (names
// without their leading "." or "#"): for each class in order its plain
// selector, then its longer selectors in stored order; then the same for
// each id. Selectors held by `exceptions` are left out; duplicates stay.
std::vector<std::string> hidden_selectors(const flat::CosmeticFilterTable& table,
                                          std::span<const std::string_view> classes,
                                          std::span<const std::string_view> ids,
                                          const absl::flat_hash_set<std::string>& exceptions);

// The cosmetic table of the root of an image; a missing one is an internal
// error.
const flat::CosmeticFilterTable& cosmetic_table_of(const flat::ImageRoot& root);

// The cosmetic side of an engine: one reference to the shared image, whose
// `CosmeticFilterTable` it reads. Immutable; any number of threads may query
// it at once.
class CosmeticFilterCache {
 public:
  // Builds the set of the image's generic selectors once.
  explicit CosmeticFilterCache(std::shared_ptr<const EngineImage> image);

  // The page query for a page whose host is `hostname` (as its parsed url
  // gives it): the steps of `query_hostname` over this image, with the
  // generic selectors left out when `generichide`, and the scriptlets served
  // by `resources`.
  CosmeticPageResult query_page(std::string_view hostname, bool generichide,
                                const ResourceStorage& resources) const;

  // The class and id query over this image; takes no lock.
  std::vector<std::string> hidden_selectors(
      std::span<const std::string_view> classes, std::span<const std::string_view> ids,
      const absl::flat_hash_set<std::string>& exceptions) const;

 private:
  const flat::CosmeticFilterTable& table() const;

  std::shared_ptr<const EngineImage> image_;
  // `image_`'s generic selectors; immutable, shared with results.
  std::shared_ptr<const GenericSelectors> generic_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_H_
