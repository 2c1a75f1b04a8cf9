// The bytes of an engine image payload in memory: `AlignedImageBuffer` owns
// one copy of the payload with its first byte on an 8-byte boundary, so the
// 32- and 64-bit numbers of the tables are read where they lie. It holds only
// bytes (standard types, no schema), so that the bridge can copy bytes from
// outside the process straight into one.
//
// A large payload lies in a `PageBlock` (huge pages where the kernel offers
// them), so that its one copy faults in few pages.
//
// Thread-safety: a buffer is written only by its maker, before it is read or
// shared; after that any number of threads may read it.
#ifndef VELTROSIA_IMAGE_ALIGNED_IMAGE_BUFFER_H_
#define VELTROSIA_IMAGE_ALIGNED_IMAGE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/page_block.h"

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

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words_.words()); }

  PageBlock words_;
  size_t start_;   // of the payload, a multiple of 8
  size_t prefix_;  // bytes of the prefix, which end at `start_`
  size_t size_;    // bytes of the payload
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_ALIGNED_IMAGE_BUFFER_H_
