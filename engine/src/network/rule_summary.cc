#include "network/rule_summary.h"

#include <algorithm>
#include <optional>

namespace veltrosia {
namespace {

namespace m = network_mask;

// Whether a domain id vector can be read by the domain tests (they stop on
// an internal error otherwise).
bool aligned(const flatbuffers::Vector<uint32_t>& ids) {
  return reinterpret_cast<uintptr_t>(ids.data()) % alignof(uint32_t) == 0;
}

// The hash of a run of labels is made from the hashes of its labels, so
// that the runs of a hostname cost one pass over its bytes and one step per
// run.
constexpr uint64_t kLabelSeed = 0xcbf29ce484222325ULL;  // FNV-1a

uint64_t label_step(uint64_t hash, unsigned char byte) { return (hash ^ byte) * 0x100000001b3ULL; }

uint64_t label_hash(std::string_view label) {
  uint64_t hash = kLabelSeed;
  for (char c : label) hash = label_step(hash, static_cast<unsigned char>(c));
  return hash;
}

constexpr uint64_t kRunSeed = 0x243f6a8885a308d3ULL;

uint64_t add_label(uint64_t run, uint64_t label) {
  run = (run ^ label) * 0x9e3779b97f4a7c15ULL;
  return run ^ (run >> 29);
}

std::array<uint8_t, 2> host_bits_of(uint64_t run) {
  return {static_cast<uint8_t>(run >> 56), static_cast<uint8_t>(run >> 48)};
}

void set_host_bits(std::array<uint64_t, 4>& bits, uint64_t run) {
  for (uint8_t bit : host_bits_of(run)) bits[bit >> 6] |= uint64_t{1} << (bit & 63);
}

// The run hash of a rule hostname whose host test can only pass on a run of
// whole labels of the request hostname: not empty, no '.' at either end, no
// wildcard (see hostname_anchor_matches), and short enough for the
// request's runs to be listed.
std::optional<uint64_t> label_run_hash(std::string_view hostname, NetworkFilterMask mask) {
  if (hostname.empty() || hostname.size() > RuleSummary::kMaxHostRunBytes ||
      hostname.front() == '.' || hostname.back() == '.' || (mask & m::hostname_wildcard) != 0) {
    return std::nullopt;
  }
  uint64_t run = kRunSeed;
  for (size_t start = 0;;) {
    const size_t dot = hostname.find('.', start);
    run = add_label(run, label_hash(hostname.substr(start, dot - start)));
    if (dot == std::string_view::npos) return run;
    start = dot + 1;
  }
}

// A text that the rule's url text holds whenever the rule matches, as far as
// the summary can tell without running anything: the one pattern text of a
// plain rule (equal to, a prefix, a suffix or a part of the url text), or
// the longest literal piece of a wildcard pattern (each occurs in every
// text the expression matches). None for hostname-anchored rules (their
// pattern test follows a cut of the url that the summary does not make),
// for regular expressions and for rules of several texts.
std::optional<std::string_view> required_text(const flat::NetworkFilter& table,
                                              NetworkFilterMask mask) {
  if (mask & (m::hostname_anchor | m::complete_regex)) return std::nullopt;
  std::string_view text;
  if (const flatbuffers::String* single = table.single_pattern()) {
    text = single->string_view();
  } else if (const auto* multi = table.multi_patterns(); multi != nullptr && multi->size() == 1) {
    text = multi->Get(0)->string_view();
  } else {
    return std::nullopt;
  }
  if (!(mask & m::wildcard_regex)) return text;
  // As the expression is made: every byte but '*' and '^' stands for itself
  // unless a backslash changes what follows it.
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  std::string_view longest;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("*^", start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > longest.size()) longest = text.substr(start, end - start);
    start = end + 1;
  }
  return longest;
}

// The bigram bits of the first, middle and last byte pairs of `text`,
// leaving out pairs with an ASCII upper-case letter: the bigrams tested are
// those of the lower-cased url, which holds every pair of the url that has
// no such letter.
std::array<uint16_t, 3> pair_bits(std::string_view text, uint16_t none) {
  std::array<uint16_t, 3> bits{none, none, none};
  if (text.size() < 2) return bits;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto upper = [](unsigned char c) { return static_cast<unsigned char>(c - 'A') < 26; };
  const size_t last = text.size() - 2;
  size_t count = 0;
  for (size_t at : {last, last / 2, size_t{0}}) {
    if (upper(bytes[at]) || upper(bytes[at + 1])) continue;
    const uint16_t bit = TextBigrams::bit_of(bytes[at], bytes[at + 1]);
    if (std::find(bits.begin(), bits.begin() + count, bit) == bits.begin() + count)
      bits[count++] = bit;
  }
  return bits;
}

}  // namespace

RequestSummary RequestSummary::of(const Request& request, std::span<const uint32_t> source_ids) {
  RequestSummary summary;
  summary.mask_test = RequestMaskTest::of(request);
  summary.source_domains = RuleSummary::kAnyDomain;
  for (uint32_t id : source_ids) summary.source_domains |= RuleSummary::domain_bit(id);

  // The labels of the hostname: their starts and hashes, in one pass.
  const std::string_view host = request.hostname();
  std::array<size_t, RuleSummary::kMaxHostLabels + 1> starts;
  std::array<uint64_t, RuleSummary::kMaxHostLabels> hashes;
  size_t labels = 0;
  size_t start = 0;
  uint64_t hash = kLabelSeed;
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i < host.size() && host[i] != '.') {
      hash = label_step(hash, static_cast<unsigned char>(host[i]));
      continue;
    }
    if (labels == RuleSummary::kMaxHostLabels) {
      summary.host_runs.fill(~uint64_t{0});
      return summary;
    }
    starts[labels] = start;
    hashes[labels++] = hash;
    start = i + 1;
    hash = kLabelSeed;
  }
  starts[labels] = host.size() + 1;  // as if a '.' followed the last label
  summary.host_runs[RuleSummary::kAnyHost >> 6] |= uint64_t{1} << (RuleSummary::kAnyHost & 63);
  // Every run of labels first..last, up to kMaxHostRunBytes long.
  for (size_t first = 0; first < labels; ++first) {
    uint64_t run = kRunSeed;
    for (size_t last = first; last < labels; ++last) {
      if (starts[last + 1] - 1 - starts[first] > RuleSummary::kMaxHostRunBytes) break;
      run = add_label(run, hashes[last]);
      set_host_bits(summary.host_runs, run);
    }
  }
  return summary;
}

RuleSummary RuleSummary::of(const flat::NetworkFilter& table) {
  RuleSummary summary;
  summary.mask_ = table.mask();
  const flatbuffers::Vector<uint32_t>* include = table.opt_domains();
  const flatbuffers::Vector<uint32_t>* exclude = table.opt_not_domains();
  if ((include != nullptr && !aligned(*include)) || (exclude != nullptr && !aligned(*exclude))) {
    return summary;
  }
  if (include != nullptr) {
    summary.include_domains_ = 0;
    for (uint32_t id : *include) summary.include_domains_ |= domain_bit(id);
  }
  if (summary.mask_ & m::hostname_anchor) {
    if (const flatbuffers::String* hostname = table.hostname()) {
      if (std::optional<uint64_t> run = label_run_hash(hostname->string_view(), summary.mask_)) {
        summary.host_bits_ = host_bits_of(*run);
      }
    }
  }
  if (std::optional<std::string_view> text = required_text(table, summary.mask_)) {
    summary.pairs_ = pair_bits(*text, kNoPair);
  }
  return summary;
}

namespace {

// The summaries of positions [begin, end) of `map`, into `out`.
void summarise(const FilterMapView& map, size_t begin, size_t end, RuleSummary* out) {
  // The tables lie scattered over the image: each is fetched a few
  // positions ahead of its reading.
  constexpr size_t kAhead = 8;
  for (size_t at = begin; at < end; ++at) {
    if (at + kAhead < end) __builtin_prefetch(map.value_at(at + kAhead));
    *out++ = RuleSummary::of(*map.value_at(at));
  }
}

size_t summarised_count(const FilterMapView& map) {
  return std::min(map.keys().size(), map.value_count());
}

}  // namespace

std::vector<RuleSummary> summaries_of(const FilterMapView& map) {
  std::vector<RuleSummary> summaries(summarised_count(map));
  summarise(map, 0, summaries.size(), summaries.data());
  return summaries;
}

LazyRuleSummaries::LazyRuleSummaries(const FilterMapView& map)
    : map_(map),
      count_(summarised_count(map)),
      chunks_(std::make_unique<std::atomic<const RuleSummary*>[]>((count_ + kChunk - 1) / kChunk)) {
}

LazyRuleSummaries::~LazyRuleSummaries() {
  for (size_t i = 0; i < (count_ + kChunk - 1) / kChunk; ++i) {
    delete[] chunks_[i].load(std::memory_order_relaxed);
  }
}

const RuleSummary* LazyRuleSummaries::make(size_t chunk) const {
  const size_t begin = chunk * kChunk;
  const size_t end = std::min(count_, begin + kChunk);
  auto made = std::make_unique<RuleSummary[]>(kChunk);
  summarise(map_, begin, end, made.get());
  const RuleSummary* expected = nullptr;
  if (chunks_[chunk].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    return made.release();
  }
  return expected;  // another thread made it first
}

}  // namespace veltrosia
