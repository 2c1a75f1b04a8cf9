// A compact summary of each rule that a list's indexes nominate, kept beside
// the image, with which the list searches refuse most candidates without
// reading their tables.
//
// A request nominates dozens of rules whose tables lie scattered over the
// image; most of them fail the mask tests, the include-domain test, the
// hostname test of a hostname-anchored rule, or lack the text of their
// pattern. A `RuleSummary` holds, in 16 bytes per index position, what
// decides those tests cheaply: the mask, bits of the include domains' ids,
// bits of the rule hostname's hash, and three byte pairs of the text the
// url must hold. A `RequestSummary` holds the same bits of one request: the
// mask tests it reads, bits of its source domain ids, and bits of the
// hashes of every run of whole labels of its hostname (a hostname-anchored
// rule whose hostname neither starts nor ends with '.' and has no wildcard
// matches only a run of whole labels); the byte pairs are tested on the
// url's `TextBigrams`. A summary refuses a candidate only when the full
// test (`matches_request`) would refuse it, so the searches find the same
// rules in the same order.
//
// A rule whose tests could stop on an internal error before the test that
// would refuse it (an unaligned domain vector; the hostname cut of a
// hostname-anchored rule) is not refused by that test here: its summary
// keeps the tests that the full test makes first, and the rule still
// reaches the full test and fails there as before.
//
// Immutable once made; any number of threads may read them.
#ifndef VELTROSIA_NETWORK_RULE_SUMMARY_H_
#define VELTROSIA_NETWORK_RULE_SUMMARY_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "image/containers/sorted_map.h"
#include "network/network_matchers.h"
#include "regex/required_literals.h"
#include "url/request.h"

namespace veltrosia {

// What the rule summaries test of one request, worked out once per check.
struct RequestSummary {
  RequestMaskTest mask_test{};
  // Bits of the request's source domain ids, and `RuleSummary::kAnyDomain`.
  uint32_t source_domains = 0;
  // Bits of the hashes of the runs of whole labels of the hostname, and bit
  // `RuleSummary::kAnyHost`; every bit when the hostname has too many labels
  // to list its runs.
  std::array<uint64_t, 4> host_runs{};

  // `source_ids` are the image's domain ids of the request's source hashes.
  static RequestSummary of(const Request& request, std::span<const uint32_t> source_ids);
};

class RuleSummary {
 public:
  // The bit of every request's `source_domains` that a rule without an
  // include-domain list holds (no domain id gives it).
  static constexpr uint32_t kAnyDomain = uint32_t{1} << 31;
  // The bit of every request's `host_runs` that a rule without a usable
  // hostname names.
  static constexpr uint8_t kAnyHost = 0;
  // Runs of labels longer than this are not listed, and a longer rule
  // hostname is not summarised (a domain name has at most 253 bytes).
  static constexpr size_t kMaxHostRunBytes = 256;
  // A hostname of more labels than this has its runs not listed.
  static constexpr size_t kMaxHostLabels = 16;

  // The summary of the rule stored in `table`.
  static RuleSummary of(const flat::NetworkFilter& table);

  // False only when the full test refuses the rule for the request; the
  // byte pairs aside (`holds_pairs`).
  bool may_match(const RequestSummary& request) const {
    return request.mask_test.passes(mask_) && (include_domains_ & request.source_domains) != 0 &&
           has_bit(request.host_runs, host_bits_[0]) && has_bit(request.host_runs, host_bits_[1]);
  }
  // Whether the rule's url text must hold certain byte pairs.
  bool has_pairs() const { return pairs_[0] != kNoPair; }
  // False only when the full test refuses the rule for a request whose
  // lower-cased url has `bigrams`.
  bool holds_pairs(const TextBigrams& bigrams) const {
    for (uint16_t pair : pairs_) {
      if (pair != kNoPair && !bigrams.has(pair)) return false;
    }
    return true;
  }

  // The bit of a domain id in `source_domains` and in a rule's include bits.
  static uint32_t domain_bit(uint32_t id) { return uint32_t{1} << (id % 31); }

 private:
  static constexpr uint16_t kNoPair = 0xffff;

  static bool has_bit(const std::array<uint64_t, 4>& bits, uint8_t bit) {
    return (bits[bit >> 6] >> (bit & 63)) & 1;
  }

  NetworkFilterMask mask_ = 0;
  uint32_t include_domains_ = kAnyDomain;
  std::array<uint8_t, 2> host_bits_{kAnyHost, kAnyHost};
  // `TextBigrams` bits of byte pairs the lower-cased url holds whenever the
  // rule matches; kNoPair for none.
  std::array<uint16_t, 3> pairs_{kNoPair, kNoPair, kNoPair};
};

// The summaries of one sorted map's values, by position: one per position
// that lies within both the key and the value vector (a position beyond the
// values vector has none, and its search reads the table and fails there
// as before).
std::vector<RuleSummary> summaries_of(const FilterMapView& map);

// The same summaries, made a chunk of positions at a time when a search
// first reaches one of its positions, so that a list's first search pays
// for the runs it reads rather than for every rule of the list.
//
// Thread-safety: any number of threads may call `at` at once. A chunk is
// made whole in memory of its own and then published by one
// compare-exchange (release; readers acquire), so no reader sees a
// half-made chunk; when two threads make the same chunk at once, the loser
// frees its copy and reads the winner's (both hold the same summaries).
// Valid while the image of `map` lives.
class LazyRuleSummaries {
 public:
  explicit LazyRuleSummaries(const FilterMapView& map);
  ~LazyRuleSummaries();
  LazyRuleSummaries(const LazyRuleSummaries&) = delete;
  LazyRuleSummaries& operator=(const LazyRuleSummaries&) = delete;

  // The number of positions that have a summary (as `summaries_of`).
  size_t size() const { return count_; }

  // The summary at `position`, which must be below size().
  const RuleSummary& at(size_t position) const {
    const RuleSummary* chunk = chunks_[position / kChunk].load(std::memory_order_acquire);
    if (chunk == nullptr) [[unlikely]] {
      chunk = make(position / kChunk);
    }
    return chunk[position % kChunk];
  }

  // Positions per chunk: a chunk is 1 KiB.
  static constexpr size_t kChunk = 64;

 private:
  const RuleSummary* make(size_t chunk) const;

  const FilterMapView map_;
  const size_t count_;
  // One entry per chunk; null until made. Owned: freed with this.
  const std::unique_ptr<std::atomic<const RuleSummary*>[]> chunks_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_RULE_SUMMARY_H_
