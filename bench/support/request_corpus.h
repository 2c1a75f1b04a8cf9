// The deterministic request corpus that every network performance figure
// uses: page loads on real site names, each with first-party subresources,
// common CDN and API requests and third-party requests to hosts that the
// lists block, in realistic proportions of request types.
//
// The same seed and the same list texts always give the same corpus, on any
// machine and standard library: the generator is a fixed xoshiro256**
// seeded by splitmix64, and every draw is plain integer arithmetic on its
// output (no std:: distributions, no std::random_device).
//
// Thread-safety: pure functions over values owned by the caller.
#ifndef VELTROSIA_BENCH_SUPPORT_REQUEST_CORPUS_H_
#define VELTROSIA_BENCH_SUPPORT_REQUEST_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrosia::bench {

// xoshiro256** with its state filled by splitmix64 from one seed.
class CorpusRandom {
 public:
  explicit CorpusRandom(uint64_t seed);
  uint64_t next();
  // A value in [0, n); 0 when n is 0. (The modulo bias is far below what
  // matters for a request mix.)
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  bool percent(unsigned p) { return below(100) < p; }
  // An index in [0, n) that favours small indexes: the square of a uniform
  // draw, so the first tenth of a list gets about a third of the picks.
  size_t skewed(size_t n);

 private:
  uint64_t state_[4];
};

// One request of the corpus: the texts `Request::build` takes (the method
// is always "get").
struct CorpusRequest {
  std::string url;
  std::string source_url;
  std::string type;
};

inline constexpr uint64_t kDefaultCorpusSeed = 0x7665'6c74'726f'7369ULL;
inline constexpr size_t kDefaultCorpusSize = 100'000;

// The names a corpus is made of, taken from list texts.
struct CorpusNames {
  // Registrable-looking site names from cosmetic rules ("site.com##...")
  // and from "domain=" values, in order of first appearance.
  std::vector<std::string> sites;
  // Hosts of plain hostname rules ("||host^", optionally with
  // "$third-party"), which the lists block.
  std::vector<std::string> blocked_hosts;
};

// Collects at most `max_sites` sites and `max_blocked` blocked hosts from
// the texts, in list order. Names with wildcards, IP addresses, or
// characters other than ASCII letters, digits, '-' and '.' are skipped.
CorpusNames collect_corpus_names(const std::vector<std::string_view>& list_texts,
                                 size_t max_sites = 4000, size_t max_blocked = 4000);

// A corpus of `count` requests made from the names of `list_texts`; when
// they give fewer than 50 sites or 50 blocked hosts, a small built-in set of
// names fills up. Requests come in page loads: a document request for the
// page, then its subresources, all with the page url as their source.
std::vector<CorpusRequest> make_request_corpus(const std::vector<std::string_view>& list_texts,
                                               uint64_t seed = kDefaultCorpusSeed,
                                               size_t count = kDefaultCorpusSize);

// The corpus of the figures: `make_request_corpus` over the five real lists
// (ruleset_2, 3, 4, 17 and 18), read with `read_list`.
std::vector<CorpusRequest> five_list_corpus();

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_SUPPORT_REQUEST_CORPUS_H_
