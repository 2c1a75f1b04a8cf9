// The in-memory home of an engine image payload.
//
// `AlignedImageBuffer` owns one copy of the payload with its first byte on an
// 8-byte boundary, so the 32- and 64-bit numbers of the tables are read where
// they lie. `EngineImage` is the opened payload: the buffer, the map from
// each domain hash of `unique_domains_hashes` to its DomainId, and the debug
// flag. It is immutable after `open` and shared by reference count
// (`std::shared_ptr<const EngineImage>`) among the parts of one engine; any
// number of threads may read it without locks.
#ifndef VELTROSIA_IMAGE_UNSAFE_TOOLS_H_
#define VELTROSIA_IMAGE_UNSAFE_TOOLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/hashes.h"
#include "image/image_generated.h"
#include "image/image_root.h"

namespace veltrosia {

inline constexpr size_t kMinAlignment = 8;

// An owned copy of payload bytes, on storage of 64-bit words, optionally
// preceded by a prefix (the image header, when the bytes arrive with it).
// Invariant: the first payload byte's address is a multiple of
// `kMinAlignment` for the buffer's whole life (the bytes never move; moving
// the buffer moves the owning pointer, not the bytes).
class AlignedImageBuffer {
 public:
  // Copies `bytes` once into a fresh aligned buffer, as its payload.
  static AlignedImageBuffer copy_from(std::span<const uint8_t> bytes);

  // A buffer of `prefix_size` bytes followed at once by `payload_size`
  // payload bytes, all left unwritten: the caller fills them in place through
  // `writable()` before anything reads them, so that bytes that arrive from
  // elsewhere are copied only once.
  static AlignedImageBuffer unwritten(size_t prefix_size, size_t payload_size);

  AlignedImageBuffer(AlignedImageBuffer&&) = default;
  AlignedImageBuffer& operator=(AlignedImageBuffer&&) = default;
  AlignedImageBuffer(const AlignedImageBuffer&) = delete;
  AlignedImageBuffer& operator=(const AlignedImageBuffer&) = delete;

  // The prefix and the payload, to be filled. Only for the buffer's maker,
  // before the buffer is read or shared.
  std::span<uint8_t> writable();

  // The prefix and the payload together.
  std::span<const uint8_t> with_prefix() const;

  // The payload bytes.
  std::span<const uint8_t> data() const;

  struct Root {
    std::span<const uint8_t> data;
    uint32_t position;  // of the root table, from the payload's first byte
  };
  // The payload and the position of its root table; fewer than 4 bytes is
  // an internal error.
  Root root() const;

 private:
  AlignedImageBuffer(size_t prefix_size, size_t payload_size);

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words_.get()); }

  std::unique_ptr<uint64_t[]> words_;
  size_t start_;   // of the payload, a multiple of 8
  size_t prefix_;  // bytes of the prefix, which end at `start_`
  size_t size_;    // bytes of the payload
};

class EngineImage {
 public:
  // Opens `memory`, taking it over. The root table, its `debug` field and its
  // `unique_domains_hashes` vector must lie inside the payload (the vector
  // being required); anything else is an internal error. When a hash occurs
  // twice, its later position wins.
  static std::shared_ptr<const EngineImage> open(AlignedImageBuffer memory);

  EngineImage(const EngineImage&) = delete;
  EngineImage& operator=(const EngineImage&) = delete;

  // The payload bytes; positions of tables in it are stable keys.
  std::span<const uint8_t> data() const { return memory_.data(); }
  const flat::ImageRoot& root() const { return *root_; }
  bool debug() const { return debug_; }
  const absl::flat_hash_map<Hash, DomainId>& domain_ids() const { return domain_ids_; }
  std::optional<DomainId> domain_id(Hash domain_hash) const;

 private:
  EngineImage(AlignedImageBuffer memory, absl::flat_hash_map<Hash, DomainId> domain_ids,
              bool debug);

  AlignedImageBuffer memory_;
  const flat::ImageRoot* root_;
  absl::flat_hash_map<Hash, DomainId> domain_ids_;
  bool debug_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_UNSAFE_TOOLS_H_
