/*
 * Writes and checks the header in front of an image payload. write appends the magic, the format
 * version, the payload checksum as eight little-endian bytes, and the engine version field. read
 * checks length, magic and version, then splits off the payload. compare matches the stored
 * checksum against a computed one, and check runs read and then compare with payload_checksum.
 */
#include "image/data_format.h"

#include <algorithm>
#include <cstring>

#include "base/hashes.h"
#include "base/internal_error.h"

namespace veltrosia {

uint64_t payload_checksum(std::span<const uint8_t> payload) {
  // The payload bytes are hashed as a text view, so the checksum covers exactly these bytes.
  return hash_text(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

void ImageHeader::write(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  const size_t before = out.size();
  out.insert(out.end(), kImageMagic.begin(), kImageMagic.end());
  out.push_back(kImageFormatVersion);
  const Hash checksum = payload_checksum(payload);
  // Least significant byte first: i = 0 writes bits 0..7 and i = 7 writes bits 56..63; read
  // reassembles the value with the same shifts.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
  out.insert(out.end(), kEngineVersionField.begin(), kEngineVersionField.end());
  // 4 + 1 + 8 + 16 = 29. Counting from `before` ignores what `out` held already.
  veltrosia::check(out.size() - before == kImageHeaderSize, "image header is not 29 bytes");
}

std::variant<ReadHeader, ImageLoadError> ImageHeader::read(std::span<const uint8_t> image) {
  using Kind = ImageLoadError::Kind;
  if (image.size() < kImageHeaderSize ||
      !std::equal(kImageMagic.begin(), kImageMagic.end(), image.begin())) {
    return ImageLoadError{.kind = Kind::invalid_header};
  }
  // Byte 4 exists because the length check ran first.
  if (image[4] != kImageFormatVersion) {
    return ImageLoadError{.kind = Kind::unsupported_format_version, .format_version = image[4]};
  }
  uint64_t stored = 0;
  for (int i = 0; i < 8; ++i) stored |= uint64_t{image[5 + i]} << (8 * i);
  // A differing version field does not refuse the image; it is only reported.
  const bool current =
      std::equal(kEngineVersionField.begin(), kEngineVersionField.end(), image.begin() + 13);
  // The payload is empty when the image is exactly 29 bytes.
  return ReadHeader{image.subspan(kImageHeaderSize), stored, current};
}

std::variant<CheckedImage, ImageLoadError> ReadHeader::compare(uint64_t computed) const {
  if (stored_checksum != computed) {
    return ImageLoadError{.kind = ImageLoadError::Kind::checksum_mismatch,
                          .stored_checksum = stored_checksum,
                          .computed_checksum = computed};
  }
  return CheckedImage{payload, current_engine_version};
}

std::variant<CheckedImage, ImageLoadError> ImageHeader::check(std::span<const uint8_t> image) {
  std::variant<ReadHeader, ImageLoadError> read = ImageHeader::read(image);
  if (const ImageLoadError* error = std::get_if<ImageLoadError>(&read)) return *error;
  const ReadHeader& header = std::get<ReadHeader>(read);
  return header.compare(payload_checksum(header.payload));
}

}  // namespace veltrosia
