// Building the eight network rule lists of an engine image.
//
// Every parsed network rule that engine building routes to a list is handed
// to that list's `NetworkFilterListBuilder`, which chooses the keys under
// which the rule is found (its only include domain, else its least-used
// token, else each of its include domains, else key 0), writes the rule's
// `NetworkFilter` table at once, or parks a key-less rule for fusion (see
// network/optimizer.h) by `NetworkFilterListBuilder::finish`. The keys
// chosen here are what the list searches of the blocker probe with a
// request's url tokens and source hostname hashes, so the two sides must
// agree exactly.
//
// Thread-safety: an engine build runs on one thread; nothing here is shared.
#ifndef VELTROSIA_NETWORK_FB_NETWORK_BUILDER_H_
#define VELTROSIA_NETWORK_FB_NETWORK_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <flatbuffers/flatbuffers.h>

#include "base/hashes.h"
#include "filters/network.h"
#include "image/containers/sorted_map.h"
#include "image/image_generated.h"
#include "image/image_root.h"
#include "image/network_tables.h"
#include "url/request.h"

namespace veltrosia {

// Numbers the distinct domain hashes of a whole build in the order first
// met; `DomainId` i names `hashes()[i]`.
class DomainIdMap {
 public:
  DomainId get_or_insert(Hash hash);
  const std::vector<Hash>& hashes() const { return hashes_; }

 private:
  std::vector<Hash> hashes_;
  absl::flat_hash_map<Hash, DomainId> ids_;
};

// The FlatBuffers builder of the image being built, with its domain
// numbering. Owned by the engine build.
struct ImageBuilder {
  ImageBuilder() = default;
  // `initial_capacity` bytes are reserved up front: an engine build passes an
  // estimate of the image size so that the buffer seldom has to grow (the
  // capacity never changes the bytes written).
  explicit ImageBuilder(size_t initial_capacity) : fbb(initial_capacity) {}

  flatbuffers::FlatBufferBuilder fbb{1 << 16};
  DomainIdMap domain_ids;
};

// How many rules of one list were indexed under each key, with fixed high
// counts for common words so that they lose the best-token choice.
class TokenHistogram {
 public:
  // A histogram holding only the seeded words.
  static TokenHistogram seeded();

  void add(TokenKey key);
  // The count of `key`, or nullopt when no rule used it and it is not seeded.
  std::optional<uint64_t> count(TokenKey key) const;
  // The stored count of `key`, or nullptr when it has none. Valid until the
  // next `add` of a key the histogram does not hold yet.
  uint64_t* find(TokenKey key);
  bool empty() const { return counts_.empty(); }

 private:
  // Token keys are already well-mixed hashes: place them by their value.
  struct IdentityHash {
    size_t operator()(TokenKey key) const { return key; }
  };
  absl::flat_hash_map<TokenKey, uint64_t, IdentityHash> counts_;
};

// The builder of one network rule list. Made in a set of eight by
// `create_all`; consumed by `finish`.
class NetworkFilterListBuilder {
 public:
  static NetworkFilterListBuilder create(NetworkListId id);
  // The eight builders, in `NetworkListId` order.
  static std::vector<NetworkFilterListBuilder> create_all();

  // Indexes `rule` in the builder of `id`: writes its table now (with index
  // entries under its keys), or parks it under key 0 for fusion. An `id`
  // that is not below `builders.size()` is an internal error.
  static void add(std::vector<NetworkFilterListBuilder>& builders, NetworkFilter&& rule,
                  int32_t source_index, int32_t line_number, NetworkListId id, ImageBuilder& image);
  // The same with a copy of `rule`.
  static void add(std::vector<NetworkFilterListBuilder>& builders, const NetworkFilter& rule,
                  int32_t source_index, int32_t line_number, NetworkListId id, ImageBuilder& image);

  // Drops cancelled rules and index entries, fuses the parked rules of each
  // list by mask, writes the eight `NetworkFilterList` tables and returns the
  // vector of them (the root's `network_rules`).
  static flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::NetworkFilterList>>>
  finish(std::vector<NetworkFilterListBuilder> builders,
         absl::flat_hash_set<uint64_t> cancelled_badfilter_keys, ImageBuilder& image);

  // Read access for tests and for `finish`.
  const std::vector<TokenFilterEntry>& filter_map() const { return filter_map_.entries(); }
  const std::vector<TokenFilterEntry>& opt_domains_map() const {
    return opt_domains_map_.entries();
  }
  const std::vector<NetworkFilter>& parked() const;
  const TokenHistogram& token_histogram() const { return token_histogram_; }

 private:
  explicit NetworkFilterListBuilder(bool optimize);

  // Collects the rule's key hashes into `scratch_`; returns the key kind.
  enum class KeyKind : uint8_t { none, domains, tokens };
  KeyKind collect_keys(const NetworkFilter& rule);
  // The chosen token hash, with its count in the histogram (nullptr when the
  // histogram does not hold its key yet).
  struct BestToken {
    Hash hash;
    uint64_t* count;
  };
  BestToken best_token();
  flatbuffers::Offset<flat::NetworkFilterList> write_list(
      const absl::flat_hash_set<uint64_t>& cancelled, ImageBuilder& image);

  // The token index and the domain index; each entry carries the rule's
  // badfilter key so that `finish` can drop the entries of cancelled rules.
  TokenFilterMultimapBuilder filter_map_;
  TokenFilterMultimapBuilder opt_domains_map_;
  TokenHistogram token_histogram_;
  // Parked rules by key; only key 0 is used.
  absl::flat_hash_map<TokenKey, std::vector<NetworkFilter>> unindexed_;
  // Reused by every `add`; bounded at 256 hashes by `hash_tokens`.
  TokenList scratch_;
  bool optimize_;
};

// Writes the parts of `rule` (its domain lists numbered by `image`), then
// its `NetworkFilter` table through `write_network_filter_table`, and
// returns the table's offset. `source_index` and `line_number` are -1 unless
// the build keeps debug data.
flatbuffers::Offset<flat::NetworkFilter> write_network_filter(const NetworkFilter& rule,
                                                              int32_t source_index,
                                                              int32_t line_number,
                                                              ImageBuilder& image);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_FB_NETWORK_BUILDER_H_
