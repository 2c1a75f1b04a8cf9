#include "image/page_block.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace veltrosia {

namespace {

// The size and alignment of a transparent huge page on the platforms the
// engine ships for (x86-64, AArch64 with 4 KiB pages).
static_assert(alignof(std::max_align_t) >= alignof(uint64_t));
constexpr size_t kHugePage = size_t{2} << 20;
// The smallest page of those platforms, the unit of `madvise` ranges.
constexpr size_t kSmallPage = size_t{4} << 10;

uintptr_t round_up(uintptr_t value, uintptr_t step) { return (value + step - 1) / step * step; }

// Where the huge-page part of a block of `bytes` ends, from its start: its
// whole huge pages, and its last partial one when taking it whole leaves at
// most 1/16 of the block unused. 0 for blocks below about 1.9 MiB.
size_t huge_part(size_t bytes) {
  const size_t whole = bytes / kHugePage * kHugePage;
  if (whole == bytes || kHugePage - (bytes - whole) > bytes / 16) return whole;
  return whole + kHugePage;
}

// Marks [start, start + huge) for transparent huge pages and populates the
// small pages of [start + huge, start + bytes) for writing: hints, which a
// kernel without them ignores (the pages then fault on first touch), and
// which change no byte. REQUIRES: `start` and `huge` are multiples of
// kHugePage; the whole range lies in one allocation.
void prepare_pages(char* start, size_t huge, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (huge > 0) madvise(start, huge, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  if (bytes > huge) madvise(start + huge, round_up(bytes - huge, kSmallPage), MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

}  // namespace

PageBlock PageBlock::unwritten(size_t bytes) {
  PageBlock block;
  const size_t huge = huge_part(bytes);
  if (huge == 0) {
    block.allocation_ = std::malloc(bytes == 0 ? 1 : bytes);  // aligned to 16 at least
    if (block.allocation_ == nullptr) throw std::bad_alloc();
    block.words_ = static_cast<uint64_t*>(block.allocation_);
    return block;
  }
  // The block's start is the first 2 MiB boundary in the allocation, at most
  // kHugePage - 1 bytes in; the allocation reaches past the block's huge
  // part and past its last byte, rounded up to a small page.
  const size_t reach = round_up(huge > bytes ? huge : bytes, kSmallPage);
  if (reach > SIZE_MAX - kHugePage) throw std::bad_alloc();
  block.allocation_ = std::malloc(reach + kHugePage);
  if (block.allocation_ == nullptr) throw std::bad_alloc();
  char* start =
      reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(block.allocation_), kHugePage));
  block.words_ = reinterpret_cast<uint64_t*>(start);
  prepare_pages(start, huge, bytes);
  return block;
}

PageBlock PageBlock::cleared(size_t bytes) {
  PageBlock block = unwritten(bytes);
  char* start = reinterpret_cast<char*>(block.words_);
#ifdef MADV_POPULATE_WRITE
  // A block with a huge part had its tail populated by `unwritten`. Here
  // every small page that holds a byte of the block: the clearing below
  // touches each of them anyway (the first and last may hold other heap
  // allocations too, whose bytes populating leaves as they are).
  if (huge_part(bytes) == 0 && bytes > 0) {
    // The system's page, which `madvise` needs the range to start on (16 KiB
    // on some AArch64 kernels).
    static const uintptr_t page = [] {
      const long size = sysconf(_SC_PAGESIZE);
      return size > 0 ? static_cast<uintptr_t>(size) : uintptr_t{kSmallPage};
    }();
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / page * page;
    const uintptr_t end = round_up(reinterpret_cast<uintptr_t>(start) + bytes, page);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#endif
  std::memset(start, 0, bytes);
  return block;
}

PageBlock PageBlock::zeroed(size_t bytes) {
  PageBlock block;
  const size_t huge = huge_part(bytes);
  if (huge == 0) {
    block.allocation_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block.allocation_ == nullptr) throw std::bad_alloc();
    block.words_ = static_cast<uint64_t*>(block.allocation_);
    return block;
  }
  // As in `unwritten`, 2 MiB more than the block's reach, whose untouched
  // pages cost nothing.
  const size_t reach = round_up(huge > bytes ? huge : bytes, kSmallPage);
  if (reach > SIZE_MAX - kHugePage) throw std::bad_alloc();
  void* mapping =
      mmap(nullptr, reach + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  block.allocation_ = mapping;
  block.mapped_bytes_ = reach + kHugePage;
  char* start = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(mapping), kHugePage));
  block.words_ = reinterpret_cast<uint64_t*>(start);
#ifdef MADV_HUGEPAGE
  madvise(start, huge, MADV_HUGEPAGE);
#endif
  return block;
}

void PageBlock::release() {
  if (mapped_bytes_ > 0) {
    munmap(allocation_, mapped_bytes_);
  } else {
    std::free(allocation_);
  }
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : allocation_(std::exchange(other.allocation_, nullptr)),
      words_(std::exchange(other.words_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    release();
    allocation_ = std::exchange(other.allocation_, nullptr);
    words_ = std::exchange(other.words_, nullptr);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

PageBlock::~PageBlock() { release(); }

}  // namespace veltrosia
