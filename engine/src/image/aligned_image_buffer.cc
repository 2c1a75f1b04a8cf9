/*
 * Lays out one aligned buffer: the payload starts at the prefix size rounded up to a multiple of
 * 8, the prefix lies directly before it, and the block is sized in whole 8-byte words. The maker
 * fills prefix and payload through writable(); readers then take data() or with_prefix(), and
 * root() reads the root table position from the payload's first four bytes.
 */
#include "image/aligned_image_buffer.h"

#include <cstring>

#include <flatbuffers/base.h>

#include "base/internal_error.h"

namespace veltrosia {

namespace {

// The little-endian root offset at the start of `payload` (at least 4 bytes).
uint32_t read_root_offset(std::span<const uint8_t> payload) {
  uint32_t value;
  // Copying the bytes out and then applying EndianScalar gives the little-endian value in host
  // order on any platform.
  std::memcpy(&value, payload.data(), sizeof(value));
  return flatbuffers::EndianScalar(value);
}

}  // namespace

// Example: prefix 12 and payload 10 give start_ 16, a prefix in bytes 4 to 15 and a block of 32
// bytes.
AlignedImageBuffer::AlignedImageBuffer(size_t prefix_size, size_t payload_size)
    : start_((prefix_size + kMinAlignment - 1) / kMinAlignment * kMinAlignment),
      prefix_(prefix_size),
      size_(payload_size) {
  static_assert(alignof(uint64_t) % kMinAlignment == 0);
  words_ = PageBlock::unwritten((start_ + size_ + 7) / 8 * 8);
}

AlignedImageBuffer AlignedImageBuffer::copy_from(std::span<const uint8_t> bytes) {
  AlignedImageBuffer buffer(0, bytes.size());
  // An empty span may have a null data pointer, so memcpy is skipped for it.
  if (!bytes.empty()) std::memcpy(buffer.writable().data(), bytes.data(), bytes.size());
  check(reinterpret_cast<uintptr_t>(buffer.data().data()) % kMinAlignment == 0,
        "image buffer misaligned");
  return buffer;
}

AlignedImageBuffer AlignedImageBuffer::unwritten(size_t prefix_size, size_t payload_size) {
  return AlignedImageBuffer(prefix_size, payload_size);
}

std::span<uint8_t> AlignedImageBuffer::writable() {
  // Starting at start_ minus prefix_ makes the prefix end exactly where the aligned payload
  // begins.
  return {reinterpret_cast<uint8_t*>(words_.words()) + (start_ - prefix_), prefix_ + size_};
}

std::span<const uint8_t> AlignedImageBuffer::with_prefix() const {
  return {bytes() + (start_ - prefix_), prefix_ + size_};
}

std::span<const uint8_t> AlignedImageBuffer::data() const { return {bytes() + start_, size_}; }

AlignedImageBuffer::Root AlignedImageBuffer::root() const {
  const std::span<const uint8_t> payload = data();
  check(payload.size() >= 4, "image payload shorter than 4 bytes");
  return Root{payload, read_root_offset(payload)};
}

}  // namespace veltrosia
