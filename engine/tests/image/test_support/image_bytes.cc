/*
 * Gives the verification tests byte-level access to a payload: verify checks a copy placed in an
 * aligned buffer, root_of and field_offset read it through the generated accessors, and
 * position_of, put_u32 and get_u32 locate, patch and read 32-bit words by byte position.
 */
#include "test_support/image_bytes.h"

#include <cstring>

#include "image/unsafe_tools.h"

namespace veltrosia::test_support {

std::optional<VerificationError> verify(const std::vector<uint8_t>& payload,
                                        const VerifierOptions& options) {
  // A vector's own storage need not meet the buffer's alignment, so verification runs on an
  // aligned copy, as a loaded image would.
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  return verify_image_root(buffer.data(), options);
}

std::optional<VerificationErrorKind> kind_of(const std::optional<VerificationError>& error) {
  if (!error) return std::nullopt;
  return error->kind;
}

const flat::ImageRoot& root_of(const std::vector<uint8_t>& payload) {
  return *flatbuffers::GetRoot<flat::ImageRoot>(payload.data());
}

size_t position_of(const std::vector<uint8_t>& payload, const void* object) {
  return static_cast<size_t>(static_cast<const uint8_t*>(object) - payload.data());
}

flatbuffers::voffset_t field_offset(const void* table, flatbuffers::voffset_t slot) {
  return reinterpret_cast<const flatbuffers::Table*>(table)->GetOptionalFieldOffset(slot);
}

void put_u32(std::vector<uint8_t>& payload, size_t position, uint32_t value) {
  // memcpy works at any alignment; position plus 4 must lie within the payload.
  std::memcpy(payload.data() + position, &value, 4);
}

uint32_t get_u32(const std::vector<uint8_t>& payload, size_t position) {
  uint32_t value;
  std::memcpy(&value, payload.data() + position, 4);
  return value;
}

}  // namespace veltrosia::test_support
