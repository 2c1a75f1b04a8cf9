#include "base/fair_mutex.h"

#include <climits>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace veltrosia {

void FairMutex::lock_contended() {
  // A thread that has just asked takes a free lock while it polls, unless
  // the lock goes in order; then, or after polling, it queues.
  for (int i = 0; i < kPolls; ++i) {
    uint32_t word = word_.load(std::memory_order_relaxed);
    if ((word & kInOrder) != 0) break;
    if (word == 0 && word_.compare_exchange_weak(word, kLocked, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
      return;
    }
    relax();
  }
  const Clock::time_point asked = Clock::now();
  const uint32_t ticket = next_ticket_.fetch_add(1, std::memory_order_relaxed);
  await_turn(ticket);
  const bool handed = take_as_head(asked);
  // Held. The next ticket becomes the head while this thread works, so that
  // it is ready when the lock comes free.
  pass_turn(ticket + 1);
  if (handed && (Clock::now() - asked < kInOrderAfter ||
                 next_ticket_.load(std::memory_order_relaxed) == ticket + 1)) {
    word_.fetch_and(~kInOrder, std::memory_order_relaxed);  // back to free-for-all
  }
}

void FairMutex::await_turn(uint32_t ticket) {
  for (int i = 0; i < kPolls; ++i) {
    if (turn_.load(std::memory_order_acquire) == ticket) return;
    relax();
  }
  Slot& slot = slots_[ticket % kSlots];
  while (true) {
    const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (turn_.load(std::memory_order_acquire) == ticket) return;
    // Announce the sleep, then look again: `pass_turn` changes `turn_`
    // before it reads `sleepers` (all sequentially consistent), so either
    // it sees this sleeper and moves `sequence` on, or this thread sees its
    // turn and does not sleep.
    slot.sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (turn_.load(std::memory_order_seq_cst) != ticket) {
      sleep_while(slot.sequence, sequence, Clock::duration(-1));
    }
    slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

bool FairMutex::take_as_head(Clock::time_point asked) {
  int polls = 0;
  uint32_t word = word_.load(std::memory_order_acquire);
  while (true) {
    if ((word & kHanded) != 0) {
      // Only the head is handed the lock, and nobody else changes these
      // bits until it takes it.
      word_.fetch_and(~kHanded, std::memory_order_acquire);
      return true;
    }
    if (word == 0) {
      if (word_.compare_exchange_weak(word, kLocked, std::memory_order_acquire,
                                      std::memory_order_acquire)) {
        return false;
      }
      continue;
    }
    if (polls < kPolls) {
      ++polls;
      relax();
      word = word_.load(std::memory_order_acquire);
      continue;
    }
    // Held by another thread: ask for the handover once waited long enough,
    // then sleep until the word changes (or, in free-for-all, until then).
    Clock::duration timeout(-1);
    if ((word & kInOrder) == 0) {
      const Clock::duration waited = Clock::now() - asked;
      if (waited >= kInOrderAfter) {
        word_.compare_exchange_weak(word, word | kInOrder, std::memory_order_acquire,
                                    std::memory_order_acquire);
        continue;
      }
      timeout = kInOrderAfter - waited;
    }
    if ((word & kHeadSleeps) == 0) {
      if (!word_.compare_exchange_weak(word, word | kHeadSleeps, std::memory_order_acquire,
                                       std::memory_order_acquire)) {
        continue;
      }
      word |= kHeadSleeps;
    }
    sleep_while(word_, word, timeout);
    word = word_.load(std::memory_order_acquire);
  }
}

void FairMutex::pass_turn(uint32_t ticket) {
  turn_.store(ticket, std::memory_order_seq_cst);
  Slot& slot = slots_[ticket % kSlots];
  if (slot.sleepers.load(std::memory_order_seq_cst) == 0) return;
  slot.sequence.fetch_add(1, std::memory_order_release);
  wake(slot.sequence, INT_MAX);  // a thread whose ticket shares the slot sleeps again
}

void FairMutex::relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

void FairMutex::sleep_while(std::atomic<uint32_t>& word, uint32_t value, Clock::duration timeout) {
#if defined(__linux__)
  timespec relative{};
  if (timeout.count() >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    relative.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
          timeout.count() >= 0 ? &relative : nullptr, nullptr, 0);
#else
  if (timeout.count() >= 0) {
    // No timed wait on the word here: poll it.
    if (word.load(std::memory_order_acquire) == value) std::this_thread::sleep_for(timeout);
  } else {
    word.wait(value, std::memory_order_acquire);
  }
#endif
}

void FairMutex::wake(std::atomic<uint32_t>& word, int count) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
#else
  if (count == 1) {
    word.notify_one();
  } else {
    word.notify_all();
  }
#endif
}

}  // namespace veltrosia
