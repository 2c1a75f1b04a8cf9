// Why verification refuses an image payload, and the limits of its walk:
// the values that the verifier's callers (image loading, tests, tools) and
// the walk itself (verifier.h) share. Plain values; safe on any thread.
#ifndef VELTROSIA_IMAGE_VERIFICATION_ERROR_H_
#define VELTROSIA_IMAGE_VERIFICATION_ERROR_H_

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace veltrosia {

// The verifier's error kinds, in the order of their codes.
enum class VerificationErrorKind : uint8_t {
  missing_required_field = 0,
  inconsistent_union = 1,  // never produced: the schema has no unions
  invalid_utf8 = 2,
  missing_nul = 3,
  unaligned = 4,
  range_out_of_bounds = 5,
  signed_offset_out_of_bounds = 6,
  too_many_tables = 7,
  apparent_size_too_large = 8,
  depth_limit_reached = 9,
  // An invariant of the image writers that a reader relies on does not hold
  // (see above); `name` says which.
  broken_invariant = 10,
};

struct VerificationError {
  VerificationErrorKind kind = VerificationErrorKind::missing_required_field;
  // missing_required_field: the field's name; unaligned: the type's name;
  // broken_invariant: the invariant (static strings).
  std::string_view name = {};
  // The byte range of a string or of an out-of-bounds range; the position in
  // `begin` for unaligned and signed-offset errors, and of the table or
  // vector that breaks an invariant.
  uint64_t begin = 0;
  uint64_t end = 0;
  // signed_offset_out_of_bounds: the offset read.
  int64_t signed_offset = 0;
};

// The payload bytes that every table visit needs in an image this library
// writes: the 4-byte offset it is reached through. The tables that hold
// tables (the root, the lists, the cosmetic table) are written once and
// reached from one offset each, so no offset is walked twice.
inline constexpr uint64_t kPayloadBytesPerTableVisit = 4;

// The table limit for a payload of `payload_size` bytes: 1,000,000, or one
// visit per `kPayloadBytesPerTableVisit` bytes when the payload holds more.
// Every image this library writes stays within it, and a walk within it is
// linear in the payload size.
inline uint64_t table_limit(uint64_t payload_size) {
  return std::max<uint64_t>(1'000'000, payload_size / kPayloadBytesPerTableVisit);
}

// The verification limits. The image format fixes them; tests may lower them
// to reach the limit checks with small buffers.
struct VerifierOptions {
  uint32_t max_depth = 64;
  // The table limit when `tables_follow_payload_size` is false; otherwise
  // `table_limit` of the payload size decides.
  uint64_t max_tables = 1'000'000;
  bool tables_follow_payload_size = true;
  uint64_t max_apparent_size = uint64_t{1} << 31;
  // Rule tables and string vectors are first checked by a lean walk
  // (cached rule vtables, no error recorded, the apparent size summed per
  // object); whatever it does not pass is walked again in full, which
  // decides and reports. The outcome never depends on it; tests turn it off
  // to compare the two walks.
  bool quick_walk = true;
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFICATION_ERROR_H_
