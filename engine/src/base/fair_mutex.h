// A mutex that hands itself over in the order it was asked for.
//
// `FairMutex` is a ticket lock: `lock()` draws the next ticket and waits
// until the ticket being served is its own; `unlock()` serves the next
// ticket. So threads get the lock in the order they asked, and a thread
// that releases it and asks again at once queues behind every thread
// already waiting: one slow holder delays the others by its own length,
// never by a run of its successors.
//
// A waiter first spins briefly (a request check holds the lock for a few
// microseconds, so the next holder is often already there), then sleeps on
// the served counter (`std::atomic::wait`, a futex on Linux). Every wait
// and handoff is an acquire/release operation on a std::atomic, which
// ThreadSanitizer models exactly. Safe for concurrent use by any number of
// threads (fewer than 2^32 at once); not recursive.
#ifndef VELTROSIA_BASE_FAIR_MUTEX_H_
#define VELTROSIA_BASE_FAIR_MUTEX_H_

#include <atomic>
#include <cstdint>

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
    for (int i = 0; i < kSpins; ++i) {
      if (serving_.load(std::memory_order_acquire) == ticket) return;
      relax();
    }
    while (true) {
      const uint32_t served = serving_.load(std::memory_order_acquire);
      if (served == ticket) return;
      serving_.wait(served, std::memory_order_acquire);
    }
  }

  // REQUIRES: held by the calling thread.
  void unlock() {
    serving_.fetch_add(1, std::memory_order_release);
    // Every sleeper wakes and compares; only the next ticket proceeds. An
    // engine has a handful of threads, so the rest go back to sleep cheaply,
    // and with no sleeper this makes no system call.
    serving_.notify_all();
  }

  // The threads holding or waiting for the lock at this moment (for tests
  // that line threads up in a known order).
  uint32_t holders_and_waiters() const {
    return next_ticket_.load(std::memory_order_acquire) - serving_.load(std::memory_order_acquire);
  }

 private:
  // Polls before sleeping: from a few to some tens of microseconds, by the
  // processor's pause instruction; a few checks' length, and about the cost
  // of a sleep and a wake-up.
  static constexpr int kSpins = 1000;

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }

  // Tickets drawn and the ticket being served; both wrap around, and only
  // their equality and difference are used. Kept on separate cache lines,
  // so that arriving threads do not disturb the waiters' polling.
  alignas(64) std::atomic<uint32_t> next_ticket_{0};
  alignas(64) std::atomic<uint32_t> serving_{0};
};

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_FAIR_MUTEX_H_
