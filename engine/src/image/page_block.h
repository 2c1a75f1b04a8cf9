// Memory for the large buffers of an image: the payload copy and the marks
// of its verification.
//
// In a fresh process most of the cost of opening an image is the first touch
// of its pages, one fault per small page. So a block that holds at least one
// huge page (2 MiB) starts on a 2 MiB boundary inside a heap allocation
// 2 MiB larger (the unused head is address space only, never touched), its
// whole huge pages are marked for transparent huge pages where the kernel
// offers them, and its last, partial huge page is either taken whole, when
// that leaves unused at most 1/16 of the block (so a block from about
// 1.9 MiB on holds one), or its small pages are populated in one call where
// the kernel can (`MADV_POPULATE_WRITE`). Blocks come from the heap, so that
// a process that opens images again reuses pages it already has (a block
// mapped on its own made repeated loads slower by a third). A zeroed block
// is scratch memory (the marks of one verification): one that holds a huge
// page is a mapping of its own, zero as the kernel gives it and unmapped
// when freed, so that no heap keeps its pages resident, nor its huge-page
// mark for later allocations. A cleared block is a table filled right
// after it is made: heap memory as an unwritten block, whose small pages
// are populated in one call where the kernel can, then cleared, so that
// filling it faults no more.
//
// Owns its memory; move-only. Not thread-safe while written.
#ifndef VELTROSIA_IMAGE_PAGE_BLOCK_H_
#define VELTROSIA_IMAGE_PAGE_BLOCK_H_

#include <cstddef>
#include <cstdint>

namespace veltrosia {

class PageBlock {
 public:
  PageBlock() = default;
  // `bytes` bytes aligned to 8, placed and marked as above, left as the
  // allocator gives them; throws std::bad_alloc when there is no memory.
  static PageBlock unwritten(size_t bytes);
  // `bytes` zeroed bytes aligned to 8, placed and marked as above, in a
  // mapping of their own when they hold a huge page; throws std::bad_alloc.
  static PageBlock zeroed(size_t bytes);
  // `bytes` zeroed bytes aligned to 8, from the heap as `unwritten` (so a
  // block of the same size made again reuses the heap's pages), its small
  // pages populated for writing in one call before they are cleared;
  // throws std::bad_alloc.
  static PageBlock cleared(size_t bytes);

  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock();

  uint64_t* words() const { return words_; }

 private:
  // Frees or unmaps the allocation.
  void release();

  void* allocation_ = nullptr;  // holds `words_`
  uint64_t* words_ = nullptr;
  size_t mapped_bytes_ = 0;  // of `allocation_` when it is a mapping, else 0 (heap)
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_PAGE_BLOCK_H_
