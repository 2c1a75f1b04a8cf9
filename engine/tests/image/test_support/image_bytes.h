// Byte-level helpers of the verification tests: verifying a payload as
// the loader does, and reading or patching its bytes at known positions.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BYTES_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_generated.h"
#include "image/verification.h"

namespace veltrosia::test_support {

// Verifies `payload` from an aligned copy, as the loader does.
std::optional<VerificationError> verify(const std::vector<uint8_t>& payload,
                                        const VerifierOptions& options = {});

// The kind of `error`, or nullopt when there is none.
std::optional<VerificationErrorKind> kind_of(const std::optional<VerificationError>& error);

const flat::ImageRoot& root_of(const std::vector<uint8_t>& payload);

// The position in `payload` of an object that an accessor returned.
size_t position_of(const std::vector<uint8_t>& payload, const void* object);

// The vtable entry of `slot` in a generated table (0 when absent).
flatbuffers::voffset_t field_offset(const void* table, flatbuffers::voffset_t slot);

void put_u32(std::vector<uint8_t>& payload, size_t position, uint32_t value);
uint32_t get_u32(const std::vector<uint8_t>& payload, size_t position);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_IMAGE_BYTES_H_
