// The in-memory home of an engine image payload.
//
// `EngineImage` is the opened payload: its `AlignedImageBuffer`, the map from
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
#include "image/aligned_image_buffer.h"
#include "image/image_generated.h"
#include "image/image_root.h"

namespace veltrosia {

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
