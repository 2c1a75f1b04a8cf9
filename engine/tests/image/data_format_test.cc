/*
 * Tests the fixed header that precedes an image payload: how `ImageHeader::write` lays it out and
 * how `ImageHeader::check` accepts or refuses it. The layout is the magic, one format version
 * byte, an 8-byte little-endian checksum of the payload, and an engine version field. `check`
 * tests these in that order and returns either a `CheckedImage` with a span over the payload or an
 * `ImageLoadError` whose kind tells which check failed first. A different engine version field is
 * not an error; it only clears `current_engine_version`.
 */
#include "image/data_format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashes.h"

namespace veltrosia {
namespace {

using Kind = ImageLoadError::Kind;

// Builds a whole image: the header is written first, then the payload bytes are appended after it.
std::vector<uint8_t> image_of(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> image;
  ImageHeader::write(image, payload);
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

const ImageLoadError* error_of(const std::variant<CheckedImage, ImageLoadError>& result) {
  return std::get_if<ImageLoadError>(&result);
}

TEST(ImageHeaderTest, WritesTheFixedLayout) {
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The leading 0xAA shows that `write` appends to the vector and leaves earlier content in place.
  std::vector<uint8_t> header = {0xAA};  // appended after what is there
  ImageHeader::write(header, payload);
  ASSERT_EQ(header.size(), 1 + kImageHeaderSize);
  const Hash checksum = hash_text(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
  std::vector<uint8_t> expected = {0xAA};
  expected.insert(expected.end(), kImageMagic.begin(), kImageMagic.end());
  expected.push_back(kImageFormatVersion);
  // The checksum is stored with its lowest byte first.
  for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
  expected.insert(expected.end(), kEngineVersionField.begin(), kEngineVersionField.end());
  EXPECT_EQ(header, expected);
}

TEST(ImageHeaderTest, ChecksAWrittenImage) {
  for (const std::vector<uint8_t>& payload :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0}, std::vector<uint8_t>(1000, 0x5A)}) {
    SCOPED_TRACE(payload.size());
    const std::vector<uint8_t> image = image_of(payload);
    const auto result = ImageHeader::check(image);
    const CheckedImage* checked = std::get_if<CheckedImage>(&result);
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->current_engine_version);
    EXPECT_EQ(std::vector<uint8_t>(checked->payload.begin(), checked->payload.end()), payload);
    // The payload span points into the image itself, right after the header, so it stays valid
    // only as long as `image` does.
    EXPECT_EQ(checked->payload.data(), image.data() + kImageHeaderSize);
  }
}

TEST(ImageHeaderTest, RefusesBadHeadersInOrder) {
  const std::vector<uint8_t> good = image_of({10, 20, 30, 40});
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    Kind kind;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"28 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 28), Kind::invalid_header});
  cases.push_back({"empty", {}, Kind::invalid_header});
  for (size_t at = 0; at < 4; ++at) {
    std::vector<uint8_t> image = good;
    // Changing any of the first four bytes breaks the magic.
    image[at] ^= 0x01;
    cases.push_back({"magic byte", image, Kind::invalid_header});
  }
  {
    // Another magic wins over a bad version.
    std::vector<uint8_t> image = good;
    // Both the magic and the version are broken here; the magic is checked first, so the error is
    // an invalid header.
    image[0] = 0;
    image[4] = 7;
    cases.push_back({"magic before version", image, Kind::invalid_header});
  }
  {
    // The version wins over a bad checksum.
    std::vector<uint8_t> image = good;
    image[4] = 7;
    // The version is checked before the checksum, so a corrupted payload still reports the
    // unsupported version.
    image[kImageHeaderSize] ^= 0xFF;
    cases.push_back({"version 7", image, Kind::unsupported_format_version});
  }
  {
    std::vector<uint8_t> image = good;
    image[kImageHeaderSize + 2] ^= 0x01;
    cases.push_back({"payload byte", image, Kind::checksum_mismatch});
  }
  {
    std::vector<uint8_t> image = good;
    // Byte 9 lies inside the stored checksum (bytes 5 to 12), so the stored value no longer
    // matches the payload.
    image[9] ^= 0x01;
    cases.push_back({"checksum byte", image, Kind::checksum_mismatch});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ImageHeader::check(c.image);
    const ImageLoadError* error = error_of(result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, c.kind);
  }
}

TEST(ImageHeaderTest, ErrorsCarryTheirData) {
  const std::vector<uint8_t> payload = {1, 2, 3};
  std::vector<uint8_t> image = image_of(payload);
  image[4] = 7;
  EXPECT_EQ(error_of(ImageHeader::check(image))->format_version, 7);

  image = image_of(payload);
  // Appending a byte extends the payload to {1,2,3,4}, while the header still holds the checksum
  // of {1,2,3}.
  image.push_back(4);
  const auto result = ImageHeader::check(image);
  const ImageLoadError* error = error_of(result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->stored_checksum, hash_text("\x01\x02\x03"));
  EXPECT_EQ(error->computed_checksum, hash_text("\x01\x02\x03\x04"));
}

TEST(ImageHeaderTest, AnotherVersionTextOnlyClearsTheFlag) {
  const std::vector<uint8_t> payload = {9, 9};
  // Each position lies in the engine version field, which begins after the checksum at byte 13.
  for (size_t at : {13u, 18u, 19u, 28u}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> image = image_of(payload);
    image[at] = at == 18 ? '6' : 'x';
    const auto result = ImageHeader::check(image);
    const CheckedImage* checked = std::get_if<CheckedImage>(&result);
    ASSERT_NE(checked, nullptr);
    EXPECT_FALSE(checked->current_engine_version);
    // The payload is still returned whole, so an image from another engine version can be read.
    EXPECT_EQ(checked->payload.size(), 2u);
  }
}

}  // namespace
}  // namespace veltrosia
