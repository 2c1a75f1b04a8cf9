// Memory for the large buffers of an image: the payload copy and the marks
// of its verification.
//
// The whole huge pages inside a block of 2 MiB or more are marked for
// transparent huge pages where the kernel offers them, so that in a fresh
// process its first touch faults in a few large pages instead of thousands
// of small ones (most of the cost of opening an image there). Blocks come
// from the heap, so that a process that opens images again reuses pages it
// already has (a block aligned to 2 MiB for whole huge pages made repeated
// loads slower by a third there).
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
  // `bytes` bytes aligned to 8, their whole huge pages marked, left as the
  // allocator gives them; throws std::bad_alloc when there is no memory.
  static PageBlock unwritten(size_t bytes);
  // `bytes` zeroed bytes aligned to 8, not marked; throws std::bad_alloc.
  static PageBlock zeroed(size_t bytes);

  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock();

  uint64_t* words() const { return words_; }

 private:
  uint64_t* words_ = nullptr;  // from the heap
};

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_PAGE_BLOCK_H_
