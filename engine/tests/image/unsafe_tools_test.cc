/*
 * Tests how the image is held in memory and opened. AlignedImageBuffer copies a payload, or is
 * filled in place, with the payload on a kMinAlignment boundary; it needs four bytes for a root
 * offset and keeps its storage when moved. PageBlock gives writable, zeroed blocks of sizes around
 * a 2 MiB huge page. EngineImage maps domain hashes to ids, reads the debug flag and throws
 * InternalError on payloads it cannot open; open_payload and image_with_domains build those images
 * through test_support.
 */
#include "image/unsafe_tools.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "image/page_block.h"
#include "image/table_writer.h"
#include "test_support/image_builder.h"

namespace veltrosia {
namespace {

using test_support::CosmeticParts;
using test_support::RootParts;

TEST(AlignedImageBufferTest, CopiesOnceOntoAnEightByteBoundary) {
  // Sources at every offset from an aligned address.
  std::vector<uint64_t> storage(16);
  // An array of uint64_t starts 8-byte aligned, so offsets 0 to 7 cover every misalignment, and
  // its 128 bytes hold offset 7 plus size 50.
  uint8_t* source = reinterpret_cast<uint8_t*>(storage.data());
  // 7 is odd, so the 64 bytes are distinct modulo 256, and a copy taken from the wrong offset
  // fails the comparison.
  for (size_t i = 0; i < 64; ++i) source[i] = static_cast<uint8_t>(i * 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t size : {0, 1, 4, 29, 50}) {
      SCOPED_TRACE(::testing::Message() << offset << " " << size);
      const std::span<const uint8_t> bytes(source + offset, size);
      const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(bytes);
      const std::span<const uint8_t> data = buffer.data();
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data.data()) % kMinAlignment, 0u);
      ASSERT_EQ(data.size(), size);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    }
  }
}

TEST(AlignedImageBufferTest, FilledInPlaceWithAPrefix) {
  for (size_t prefix : {0, 1, 7, 8, 29}) {
    for (size_t size : {0, 1, 4, 50}) {
      SCOPED_TRACE(::testing::Message() << prefix << " " << size);
      // The payload must be aligned, so the writable area starts prefix bytes before an aligned
      // address.
      AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, size);
      const std::span<uint8_t> writable = buffer.writable();
      ASSERT_EQ(writable.size(), prefix + size);
      // Byte i holds i, so payload byte i must read prefix + i; the largest value is 79, so
      // nothing wraps.
      for (size_t i = 0; i < writable.size(); ++i) writable[i] = static_cast<uint8_t>(i);
      const std::span<const uint8_t> data = buffer.data();
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data.data()) % kMinAlignment, 0u);
      EXPECT_EQ(data.data(), writable.data() + prefix);  // the payload follows the prefix at once
      ASSERT_EQ(data.size(), size);
      for (size_t i = 0; i < size; ++i) EXPECT_EQ(data[i], static_cast<uint8_t>(prefix + i));
      EXPECT_EQ(buffer.with_prefix().data(), writable.data());
      EXPECT_EQ(buffer.with_prefix().size(), prefix + size);
    }
  }
}

// Sizes below, at and around the huge page (2 MiB): plain blocks, blocks
// whose last partial huge page is taken whole, and blocks whose tail is
// populated in small pages. Every byte is inside the block's allocation
// (the sanitizer build checks the writes), zeroed blocks are zero even where
// the heap hands back dirty memory, and a block holding a huge page starts on
// a huge-page boundary. Cleared blocks come from the heap, so the dirty
// bytes of the block before are what they must clear.
TEST(PageBlockTest, EveryByteIsTheBlocksOwnFromEveryPlacement) {
  constexpr size_t kHuge = size_t{2} << 20;
  struct Case {
    size_t bytes;
    bool on_huge_boundary;
  };
  // kHuge * 15 / 17 is 1,850,428 bytes, under a huge page and not on a boundary; kHuge - 4096
  // falls one 4 KiB page short of it, yet is expected on a boundary.
  const Case kCases[] = {
      {0, false},    {12, false},       {kHuge * 15 / 17, false}, {kHuge - 4096, true},
      {kHuge, true}, {kHuge + 8, true}, {3 * kHuge + 1, true},    {17 * kHuge - 8, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    {
      const PageBlock block = PageBlock::unwritten(c.bytes);
      auto* bytes = reinterpret_cast<uint8_t*>(block.words());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 8, 0u);
      if (c.on_huge_boundary) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % kHuge, 0u);
      }
      std::memset(bytes, 0xA5, c.bytes);  // dirties what the next block may reuse
    }
    for (const bool cleared : {false, true}) {
      SCOPED_TRACE(cleared ? "cleared" : "zeroed");
      // Both constructors must read zero over all c.bytes bytes, even over the 0xA5 just written
      // and freed.
      const PageBlock zeroed = cleared ? PageBlock::cleared(c.bytes) : PageBlock::zeroed(c.bytes);
      auto* bytes = reinterpret_cast<uint8_t*>(zeroed.words());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 8, 0u);
      // The count of zero bytes equals the size only when every byte is zero.
      EXPECT_EQ(std::count(bytes, bytes + c.bytes, 0), static_cast<ptrdiff_t>(c.bytes));
      std::memset(bytes, 0x5A, c.bytes);  // writable throughout; dirties the heap again
    }
  }
}

TEST(AlignedImageBufferTest, RootNeedsFourBytes) {
  for (size_t size = 0; size < 4; ++size) {
    const std::vector<uint8_t> bytes(size, 1);
    // Sizes 0 to 3 cannot hold the 4-byte root offset, so root() throws InternalError.
    EXPECT_THROW(AlignedImageBuffer::copy_from(bytes).root(), InternalError);
  }
  const std::vector<uint8_t> bytes = {0x10, 0x20, 0, 0, 0xFF};
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(bytes);
  // The offset is read little-endian: 0x10, 0x20, 0, 0 gives 0x2010 (8208), which root() returns
  // even though it lies past the 5 bytes.
  EXPECT_EQ(buffer.root().position, 0x2010u);
  EXPECT_EQ(buffer.root().data.size(), 5u);
}

TEST(AlignedImageBufferTest, MovingKeepsTheBytesInPlace) {
  const std::vector<uint8_t> bytes(100, 3);
  AlignedImageBuffer first = AlignedImageBuffer::copy_from(bytes);
  const uint8_t* data = first.data().data();
  // The move hands over the allocation, so the pointer taken from first stays valid in second.
  AlignedImageBuffer second = std::move(first);
  EXPECT_EQ(second.data().data(), data);
}

std::shared_ptr<const EngineImage> open_payload(const std::vector<uint8_t>& payload) {
  return EngineImage::open(AlignedImageBuffer::copy_from(payload));
}

std::vector<uint8_t> image_with_domains(std::vector<uint64_t> domains) {
  flatbuffers::FlatBufferBuilder builder;
  RootParts parts;
  parts.cosmetic = test_support::write_cosmetic_table(builder, CosmeticParts{});
  parts.domain_hashes = std::move(domains);
  return test_support::finish_image(builder, parts);
}

TEST(EngineImageTest, MapsDomainHashesToTheirLastPosition) {
  // Ids are 0-based indices into the vector: 40 gets 1 and 2^63 gets 3, while 50, at indices 0 and
  // 2, keeps its last index, 2. The three distinct hashes give three ids.
  const auto image = open_payload(image_with_domains({50, 40, 50, 1ull << 63}));
  EXPECT_EQ(image->domain_ids().size(), 3u);
  EXPECT_EQ(image->domain_id(50), 2u);
  EXPECT_EQ(image->domain_id(40), 1u);
  EXPECT_EQ(image->domain_id(1ull << 63), 3u);
  EXPECT_EQ(image->domain_id(41), std::nullopt);
  EXPECT_FALSE(image->debug());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image->data().data()) % kMinAlignment, 0u);
  // The root's vector still holds all four hashes, the duplicate included.
  EXPECT_EQ(image->root().unique_domains_hashes()->size(), 4u);
}

TEST(EngineImageTest, ReadsTheDebugFlag) {
  EXPECT_FALSE(open_payload(test_support::empty_image(false))->debug());
  EXPECT_TRUE(open_payload(test_support::empty_image(true))->debug());
  const auto full = open_payload(test_support::full_image());
  EXPECT_TRUE(full->debug());
  EXPECT_EQ(full->domain_ids().size(), 3u);
  EXPECT_NE(test_support::read_everything(full->data()), 0u);
}

TEST(EngineImageTest, RefusesPayloadsItCannotOpen) {
  const std::vector<uint8_t> good = test_support::empty_image();
  std::vector<uint8_t> without_domains;
  {
    flatbuffers::FlatBufferBuilder builder;
    // A root that holds only debug and lacks the unique_domains_hashes that opening requires.
    TableWriter root(builder);
    root.add_bool(flat::ImageRoot::VT_DEBUG, true, false);
    builder.Finish(root.finish<flat::ImageRoot>());
    without_domains.assign(builder.GetBufferPointer(),
                           builder.GetBufferPointer() + builder.GetSize());
  }
  const auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> payload = good;
    std::memcpy(payload.data() + at, &value, 4);
    return payload;
  };
  uint32_t root_table;
  // The first 4 bytes hold the root table's position, and the table's first 4 bytes hold the
  // signed distance back to its vtable.
  std::memcpy(&root_table, good.data(), 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  // A distance of 0x7fffffff puts the vtable about 2 GiB before the table, and 0x80000000 (-2^31)
  // puts it 2 GiB after; a root offset equal to the size leaves no room for the table.
  const Case cases[] = {
      {"empty payload", {}},
      {"three bytes", {4, 0, 0}},
      {"root beyond the payload", patched(0, 0x100000)},
      {"root at the very end", patched(0, static_cast<uint32_t>(good.size()))},
      {"vtable before the start", patched(root_table, 0x7fffffff)},
      {"vtable beyond the end", patched(root_table, 0x80000000)},
      {"no unique_domains_hashes", without_domains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each payload throws instead of yielding an image.
    EXPECT_THROW(open_payload(c.payload), InternalError);
  }
}

}  // namespace
}  // namespace veltrosia
