/*
 * Opens an image payload that may not have been verified. It reads, with bounds checks, only the
 * root's debug flag and its unique_domains_hashes vector, then builds the map from each hash to
 * its DomainId. load copies one little-endian scalar after checking that it lies inside the
 * payload. CheckedTable finds the root's vtable once and turns slots into field positions. open
 * then hands the buffer, map and flag to the private constructor.
 */
#include "image/unsafe_tools.h"

#include <cstring>
#include <utility>

#include "base/internal_error.h"

namespace veltrosia {

namespace {

template <typename T>
T load(std::span<const uint8_t> data, uint64_t position) {
  // For a 16-byte payload, a 4-byte read at 12 passes and one at 13 fails.
  check(position + sizeof(T) <= data.size(), "image read outside the payload");
  T value;
  // memcpy allows unaligned positions; EndianScalar converts from the stored little-endian order.
  std::memcpy(&value, data.data() + position, sizeof(T));
  return flatbuffers::EndianScalar(value);
}

// Bounds-checked reads of one table's fields, for the few reads made while
// an image is opened (the image may not have been verified).
class CheckedTable {
 public:
  CheckedTable(std::span<const uint8_t> data, uint64_t position)
      : data_(data), position_(position) {
    check(position % 4 == 0, "unaligned root table");
    const int64_t soffset = load<int32_t>(data, position);
    check(soffset <= 0 || static_cast<uint64_t>(soffset) <= position, "vtable outside the payload");
    // The vtable lies soffset bytes before the table. A table at 24 with soffset 8 has its vtable
    // at 16, and with soffset -6 at 30.
    vtable_ = position - static_cast<uint64_t>(soffset);
    check(vtable_ % 2 == 0, "unaligned vtable");
    // The vtable's first u16 is its own size in bytes, which bounds the slots it can describe.
    vtable_size_ = load<uint16_t>(data, vtable_);
    check(vtable_ + vtable_size_ <= data.size(), "vtable outside the payload");
  }

  // The position of the field at `slot`, or nullopt when absent.
  std::optional<uint64_t> field(uint16_t slot) const {
    // A vtable of 8 bytes holds slots 4 and 6; slot 8 reads as absent.
    if (slot + 2u > vtable_size_) return std::nullopt;
    const uint16_t offset = load<uint16_t>(data_, vtable_ + slot);
    if (offset == 0) return std::nullopt;
    // Not bounds-checked here; each later load checks the field's bytes.
    return position_ + offset;
  }

 private:
  std::span<const uint8_t> data_;
  uint64_t position_;
  uint64_t vtable_ = 0;
  uint16_t vtable_size_ = 0;
};

}  // namespace

std::shared_ptr<const EngineImage> EngineImage::open(AlignedImageBuffer memory) {
  const AlignedImageBuffer::Root root = memory.root();
  const std::span<const uint8_t> data = root.data;
  const CheckedTable table(data, root.position);

  bool debug = false;
  if (const std::optional<uint64_t> field = table.field(flat::ImageRoot::VT_DEBUG)) {
    // An absent debug field leaves the flag false.
    debug = load<uint8_t>(data, *field) != 0;
  }

  const std::optional<uint64_t> field = table.field(flat::ImageRoot::VT_UNIQUE_DOMAINS_HASHES);
  if (!field) internal_error("missing required field unique_domains_hashes");
  check(*field % 4 == 0, "unaligned field offset");
  // The field holds a uoffset relative to its own position.
  const uint64_t vector = *field + load<uint32_t>(data, *field);
  check(vector % 4 == 0, "unaligned vector");
  const uint64_t count = load<uint32_t>(data, vector);
  const uint64_t first = vector + 4;
  check(first % 8 == 0, "unaligned unique_domains_hashes");
  // The whole vector must fit before count sizes the reserve, so a bad count cannot reserve beyond
  // what the payload can hold.
  check(first + count * 8 <= data.size(), "unique_domains_hashes outside the payload");

  absl::flat_hash_map<Hash, DomainId> domain_ids;
  domain_ids.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    // insert_or_assign lets a later index overwrite an earlier one for the same hash.
    domain_ids.insert_or_assign(load<uint64_t>(data, first + 8 * i), static_cast<DomainId>(i));
  }
  return std::shared_ptr<const EngineImage>(
      new EngineImage(std::move(memory), std::move(domain_ids), debug));
}

// root_ is taken from memory_ after the move; memory_ is declared first, so it is already set up.
EngineImage::EngineImage(AlignedImageBuffer memory, absl::flat_hash_map<Hash, DomainId> domain_ids,
                         bool debug)
    : memory_(std::move(memory)),
      root_(flatbuffers::GetRoot<flat::ImageRoot>(memory_.data().data())),
      domain_ids_(std::move(domain_ids)),
      debug_(debug) {}

std::optional<DomainId> EngineImage::domain_id(Hash domain_hash) const {
  const auto it = domain_ids_.find(domain_hash);
  if (it == domain_ids_.end()) return std::nullopt;
  return it->second;
}

}  // namespace veltrosia
