// A mutex that stays fast while waits are short and hands itself over in
// arrival order once a wait grows long.
//
// `FairMutex` has two modes.
// - Free-for-all (the usual one): a thread that finds the lock free takes
//   it, even past threads that wait for it. So a thread that is running
//   keeps the lock busy while a sleeping waiter wakes up, and many threads
//   hammering one lock on a machine with more runnable threads than cores
//   lose little to the scheduler.
// - In order: once the oldest waiter has waited `kInOrderAfter`, the lock is
//   handed over directly, in the order threads asked, and a thread that
//   releases it and asks again queues behind every thread already waiting.
//   One slow holder then delays the others by its own length, never by a
//   run of its successors. The mode ends when a thread gets the lock after
//   a short wait, or nobody waits behind it.
//
// Waiters queue by ticket; only the oldest (the head, whose ticket is
// `turn_`) contends for the lock word. A waiter polls for a few
// microseconds, then sleeps: a queued waiter on the slot of its ticket until
// it becomes the head, the head on the lock word itself (with a timeout
// while the mode is free-for-all, so that it can ask for the handover in
// time). The lock, every wait and every handoff is acquire/release on
// std::atomic values, which ThreadSanitizer models exactly (the sleeps are
// futexes on Linux). Safe for concurrent use by any number of threads (fewer
// than 2^32 at once); not recursive. The mode uses the monotonic clock: it
// decides who goes first, never what a call answers.
#ifndef VELTROSIA_BASE_FAIR_MUTEX_H_
#define VELTROSIA_BASE_FAIR_MUTEX_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace veltrosia {

class FairMutex {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the head waits in free-for-all mode before asking for the
  // handover in arrival order.
  static constexpr Clock::duration kInOrderAfter = std::chrono::milliseconds(1);

  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() {
    uint32_t free = 0;
    if (word_.compare_exchange_weak(free, kLocked, std::memory_order_acquire,
                                    std::memory_order_relaxed)) [[likely]] {
      return;
    }
    lock_contended();
  }

  // REQUIRES: held by the calling thread.
  void unlock() {
    uint32_t word = word_.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
      // In order, the lock stays taken and goes to the head.
      next = (word & kInOrder) != 0 ? kLocked | kInOrder | kHanded : 0;
    } while (!word_.compare_exchange_weak(word, next, std::memory_order_release,
                                          std::memory_order_relaxed));
    if ((word & kHeadSleeps) != 0) wake(word_, 1);
  }

  // The threads holding the lock or queued for it at this moment (for
  // tests that line threads up in a known order; a thread that has just
  // asked polls a little before it queues).
  uint32_t holders_and_waiters() const {
    const uint32_t held = (word_.load(std::memory_order_acquire) & kLocked) != 0 ? 1 : 0;
    return held + next_ticket_.load(std::memory_order_acquire) -
           turn_.load(std::memory_order_acquire);
  }

  // Whether the lock is handed over in arrival order at this moment (for
  // tests).
  bool in_order() const { return (word_.load(std::memory_order_acquire) & kInOrder) != 0; }

 private:
  // Bits of `word_`.
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kInOrder = 2;     // only while locked
  static constexpr uint32_t kHanded = 4;      // handed to the head, not yet taken
  static constexpr uint32_t kHeadSleeps = 8;  // only while locked
  // Polls before sleeping: a few microseconds, about one request check.
  static constexpr int kPolls = 256;
  // Queued waiters sleep on slots by ticket, so that a new head wakes
  // alone. 2^32 is a multiple of kSlots, so a ticket keeps its slot when the
  // counters wrap around.
  static constexpr uint32_t kSlots = 32;

  struct Slot {
    std::atomic<uint32_t> sequence{0};  // moved on by each wake of the slot
    std::atomic<uint32_t> sleepers{0};
  };

  void lock_contended();
  void await_turn(uint32_t ticket);
  // Waits as the head until the lock is taken or handed over; returns
  // whether it was handed over.
  bool take_as_head(Clock::time_point asked);
  // Makes `ticket` the head and wakes it if it sleeps.
  void pass_turn(uint32_t ticket);

  static void relax();
  // Sleeps until `word` may differ from `value` or `timeout` passes
  // (spurious wakes allowed); a negative timeout never passes.
  static void sleep_while(std::atomic<uint32_t>& word, uint32_t value, Clock::duration timeout);
  static void wake(std::atomic<uint32_t>& word, int count);

  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);

  // The lock word (bits above), the tickets drawn and the head's ticket;
  // the counters wrap around, and only their equality and difference are
  // used. Kept on separate cache lines, so that queueing threads do not
  // disturb the lock word.
  alignas(64) std::atomic<uint32_t> word_{0};
  alignas(64) std::atomic<uint32_t> next_ticket_{0};
  alignas(64) std::atomic<uint32_t> turn_{0};
  alignas(64) std::array<Slot, kSlots> slots_{};
};

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_FAIR_MUTEX_H_
