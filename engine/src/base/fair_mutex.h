// A mutex that hands itself over in the order it was asked for.
//
// `FairMutex` is a ticket lock: `lock()` draws the next ticket and waits
// until the ticket being served is its own; `unlock()` serves the next
// ticket. So threads get the lock in the order they asked, and a thread
// that releases it and asks again at once queues behind every thread
// already waiting: one slow holder delays the others by its own length,
// never by a run of its successors.
//
// A waiter first polls briefly (a request check holds the lock for a few
// microseconds, so its turn often comes while it polls), then sleeps on the
// slot of its ticket; `unlock()` wakes only the slot of the ticket it
// serves, and makes no system call when nobody sleeps there. The lock
// itself, every wait and every handoff, is acquire/release on std::atomic
// values, which ThreadSanitizer models exactly (the sleep is a futex, or
// std::atomic::wait off Linux). Safe for concurrent use by any number of
// threads (fewer than 2^32 at once); not recursive.
//
// The price of the order: when the next ticket's thread is not running (a
// machine with more runnable threads than cores), the lock waits for it
// instead of going to a thread that is running; see bench/README.md
// ("Expressions and waiting") for what that costs.
#ifndef VELTROSIA_BASE_FAIR_MUTEX_H_
#define VELTROSIA_BASE_FAIR_MUTEX_H_

#include <array>
#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace veltrosia {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() {
    const uint32_t ticket = next_ticket_.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < kPolls; ++i) {
      if (serving_.load(std::memory_order_acquire) == ticket) return;
      relax();
    }
    Slot& slot = slots_[ticket % kSlots];
    while (true) {
      const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
      if (serving_.load(std::memory_order_acquire) == ticket) return;
      // Announce the sleep, then look again: `unlock()` changes `serving_`
      // before it reads `sleepers` (all sequentially consistent), so either
      // it sees this sleeper and moves `sequence` on, or this thread sees
      // its ticket served and does not sleep.
      slot.sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (serving_.load(std::memory_order_seq_cst) != ticket) sleep_while(slot.sequence, sequence);
      slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // REQUIRES: held by the calling thread.
  void unlock() {
    const uint32_t next = serving_.fetch_add(1, std::memory_order_seq_cst) + 1;
    Slot& slot = slots_[next % kSlots];
    if (slot.sleepers.load(std::memory_order_seq_cst) == 0) return;
    slot.sequence.fetch_add(1, std::memory_order_release);
    wake_all(slot.sequence);  // a thread whose ticket shares the slot sleeps again
  }

  // The threads holding or waiting for the lock at this moment (for tests
  // that line threads up in a known order).
  uint32_t holders_and_waiters() const {
    return next_ticket_.load(std::memory_order_acquire) - serving_.load(std::memory_order_acquire);
  }

 private:
  // Polls before sleeping: a few microseconds. Longer polling loses on a
  // machine with more runnable threads than cores, where pollers take the
  // processor from the thread whose turn it is.
  static constexpr int kPolls = 256;
  // Sleepers are spread over slots by ticket, so that a handoff wakes one
  // thread, not every sleeper. 2^32 is a multiple of kSlots, so a ticket
  // keeps its slot when the counters wrap around.
  static constexpr uint32_t kSlots = 32;

  struct Slot {
    std::atomic<uint32_t> sequence{0};  // moved on by each wake of the slot
    std::atomic<uint32_t> sleepers{0};
  };

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }

  // Sleeps until `word` may differ from `value` (spurious wakes allowed).
  static void sleep_while(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    word.wait(value, std::memory_order_acquire);
#endif
  }

  static void wake_all(std::atomic<uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
#else
    word.notify_all();
#endif
  }

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);

  // Tickets drawn and the ticket being served; both wrap around, and only
  // their equality and difference are used. Kept on separate cache lines,
  // so that arriving threads do not disturb the pollers.
  alignas(64) std::atomic<uint32_t> next_ticket_{0};
  alignas(64) std::atomic<uint32_t> serving_{0};
  alignas(64) std::array<Slot, kSlots> slots_{};
};

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_FAIR_MUTEX_H_
