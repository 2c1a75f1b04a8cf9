#include "image/page_block.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace veltrosia {

namespace {

// The size and alignment of a transparent huge page on the platforms the
// engine ships for (x86-64, AArch64 with 4 KiB pages).
static_assert(alignof(std::max_align_t) >= alignof(uint64_t));
constexpr size_t kHugePage = size_t{2} << 20;

size_t round_up(size_t value, size_t step) { return (value + step - 1) / step * step; }

// Marks the whole huge pages inside [data, data + bytes) for transparent
// huge pages: a hint, which the kernel ignores where it has none, and which
// matters only for pages not yet touched.
void advise_huge_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto first = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = round_up(first, kHugePage);
  const uintptr_t end = (first + bytes) / kHugePage * kHugePage;
  if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

PageBlock PageBlock::unwritten(size_t bytes) {
  PageBlock block;
  void* data = std::malloc(bytes == 0 ? 1 : bytes);  // aligned to 16 at least
  if (data == nullptr) throw std::bad_alloc();
  block.words_ = static_cast<uint64_t*>(data);
  if (bytes >= kHugePage) advise_huge_pages(data, bytes);
  return block;
}

PageBlock PageBlock::zeroed(size_t bytes) {
  PageBlock block;
  block.words_ = static_cast<uint64_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
  if (block.words_ == nullptr) throw std::bad_alloc();
  return block;
}

PageBlock::PageBlock(PageBlock&& other) noexcept : words_(std::exchange(other.words_, nullptr)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    std::free(words_);
    words_ = std::exchange(other.words_, nullptr);
  }
  return *this;
}

PageBlock::~PageBlock() { std::free(words_); }

}  // namespace veltrosia
