// The 29-byte header in front of every serialized engine image:
//
//   offset  size  field
//        0     4  magic D1 D9 3A AF
//        4     1  format version, `kImageFormatVersion`
//        5     8  SeaHash of the payload (bytes 29..end), little-endian
//       13    16  engine version text, `kEngineVersionField`
//       29  rest  payload (the FlatBuffers image)
//
// Pure functions; safe on any thread.
#ifndef VELTROSIA_IMAGE_DATA_FORMAT_H_
#define VELTROSIA_IMAGE_DATA_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "image/verification_error.h"

namespace veltrosia {

inline constexpr size_t kImageHeaderSize = 29;
inline constexpr std::array<uint8_t, 4> kImageMagic = {0xD1, 0xD9, 0x3A, 0xAF};
// The one definition of the format version: raise it with every change of
// the bytes an engine writes (the format guard test holds the record).
inline constexpr uint8_t kImageFormatVersion = 8;
// The engine version text "0.13.5" and ten zero bytes.
inline constexpr std::array<uint8_t, 16> kEngineVersionField = {'0', '.', '1', '3', '.', '5'};

// Why image bytes are refused. Never leaves the library.
struct ImageLoadError {
  enum class Kind : uint8_t {
    invalid_header,              // fewer than 29 bytes, or another magic
    unsupported_format_version,  // carries `format_version`
    checksum_mismatch,           // carries `stored_checksum`, `computed_checksum`
    verification_failed,         // carries `verification`
  };
  Kind kind = Kind::invalid_header;
  uint8_t format_version = 0;
  uint64_t stored_checksum = 0;
  uint64_t computed_checksum = 0;
  std::optional<VerificationError> verification = std::nullopt;
};

// A header that passed its checks.
struct CheckedImage {
  std::span<const uint8_t> payload;  // bytes 29..end of the image; may be empty
  bool current_engine_version;       // the version field is this engine's own
};

// A header whose length, magic and format version passed, its checksum not
// yet compared: the first half of `ImageHeader::check`, for a caller that
// computes the payload's checksum beside other work.
struct ReadHeader {
  std::span<const uint8_t> payload;  // bytes 29..end of the image; may be empty
  uint64_t stored_checksum;
  bool current_engine_version;

  // The second half: the image when `computed` (the payload's checksum)
  // equals the stored one, else `checksum_mismatch`.
  std::variant<CheckedImage, ImageLoadError> compare(uint64_t computed) const;
};

// The checksum of a payload that a header stores (SeaHash of its bytes).
uint64_t payload_checksum(std::span<const uint8_t> payload);

struct ImageHeader {
  // Appends the 29 header bytes for `payload` to `out`; the caller appends
  // the payload after them.
  static void write(std::vector<uint8_t>& out, std::span<const uint8_t> payload);

  // Checks, in order: length and magic, format version, checksum.
  static std::variant<CheckedImage, ImageLoadError> check(std::span<const uint8_t> image);
  // The checks of `check` before the checksum.
  static std::variant<ReadHeader, ImageLoadError> read(std::span<const uint8_t> image);
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_DATA_FORMAT_H_
