// A mutex that remembers failures.
//
// `PoisonMutex<T>` owns a value of T that is only reachable through a
// `Guard`. When a guard is destroyed while an exception unwinds the stack
// (an internal error raised while the lock was held), the mutex is poisoned
// for good: every later `lock()` throws `InternalError`, so a value left
// half-changed is never seen again. Once a thread has waited long for the
// lock, threads get it in the order they asked (fair_mutex.h). Safe for
// concurrent use by any number of threads.
#ifndef VELTROSIA_BASE_POISON_MUTEX_H_
#define VELTROSIA_BASE_POISON_MUTEX_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include "base/fair_mutex.h"
#include "base/internal_error.h"

namespace veltrosia {

template <typename T>
class PoisonMutex {
 public:
  template <typename... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Moving hands the lock over; the moved-from guard releases nothing.
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_at_lock_;
  };

  // Waits for the lock. Throws `InternalError` (without holding the lock)
  // when the mutex is poisoned.
  Guard lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_relaxed)) {
      mutex_.unlock();
      internal_error("lock poisoned by an earlier failure");
    }
    return Guard(this);
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  // The threads holding or waiting for the lock (for tests that line
  // threads up in a known order).
  uint32_t holders_and_waiters() const { return mutex_.holders_and_waiters(); }
  // Whether the lock is handed over in arrival order at this moment (tests).
  bool in_order() const { return mutex_.in_order(); }

 private:
  // Fair once waits grow long (see fair_mutex.h), so a long check delays
  // the others by its own length only.
  FairMutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_POISON_MUTEX_H_
