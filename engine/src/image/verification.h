// Verification of an engine image payload from outside the process.
//
// One pass over the FlatBuffers buffer along the schema, in slot order, that
// checks everything a reader relies on: every offset, vtable, scalar, vector
// and string lies inside the buffer and is aligned (positions counted from
// the start of the payload; the data of 64-bit vectors on multiples of 8),
// strings are valid UTF-8 and end with their NUL byte, required fields are
// present, and three totals stay within their limits: 64 nested tables,
// `table_limit` tables visited (a table reached twice counts twice) and an
// apparent size of 2^31 bytes (the bytes of every check, counted again each
// time they are reached). The first failure ends the walk.
//
// Beyond the FlatBuffers rules, the walk checks every invariant of the image
// writers that a reader relies on, so that an image that passes never makes
// a query fail: eight network lists; key and value vectors of equal length
// (both indexes of each list, the three hostname maps and the two class and
// id maps); text hash indexes of a power-of-two size; `DomainId` lists that
// ascend and stay below the length of `unique_domains_hashes`; a hostname in
// every rule whose mask (stored or default) has `hostname_anchor`; and
// stored scriptlet values that end in two lowercase hexadecimal digits after
// a call text that the argument splitter accepts. A table's invariants are
// checked when its fields have passed; the `DomainId` bound, at the end of
// the root (the walk meets the rules before `unique_domains_hashes`).
//
// Rule tables and string vectors, nearly all of an image, go first through
// a quick walk that checks the same things without recording errors: rule
// tables through a cache of their checked vtables, the apparent size summed
// per object and checked against the limit once. What it does not pass is
// walked again in full from the same totals, so the decision and the error
// reported are those of the full walk.
//
// Not checked, since no reader can fail on them: key order (searches over
// keys that do not ascend may miss entries), repeated keys of
// `hostname_index`, the vacant slots of text hash indexes (a lookup ends
// after n probes), the to-domain lists (never read), and the meaning of
// other texts and mask bits.
//
// Verification only reads the payload, allocates nothing, and is safe to run
// on any thread. The walk itself lives in verifier.h, internal to the image
// layer; verification_observer.h lets a tool see what the walk meets.
#ifndef VELTROSIA_IMAGE_VERIFICATION_H_
#define VELTROSIA_IMAGE_VERIFICATION_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// Verifies `payload` (the bytes after the image header) as an `ImageRoot`
// buffer. Returns nullopt when it passes, else the first error.
std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   const VerifierOptions& options = {});

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFICATION_H_
