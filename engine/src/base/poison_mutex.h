// A mutex that remembers failures.
//
// `PoisonMutex<T>` owns a value of T that is only reachable through a
// `Guard`. When a guard is destroyed while an exception unwinds the stack
// (an internal error raised while the lock was held), the mutex is poisoned
// for good: every later `lock()` throws `InternalError`, so a value left
// half-changed is never seen again. Safe for concurrent use by any number of
// threads.
#ifndef VELTROSIA_BASE_POISON_MUTEX_H_
#define VELTROSIA_BASE_POISON_MUTEX_H_

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include <absl/synchronization/mutex.h>

#include "base/internal_error.h"

#if defined(__SANITIZE_THREAD__)
#define VELTROSIA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTROSIA_THREAD_SANITIZER 1
#endif
#endif
#ifndef VELTROSIA_THREAD_SANITIZER
#define VELTROSIA_THREAD_SANITIZER 0
#endif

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

 private:
#if VELTROSIA_THREAD_SANITIZER
  // ThreadSanitizer sees through the standard mutex only: the system's
  // Abseil library is built without its annotations.
  using Mutex = std::mutex;
#else
  // Abseil's mutex spins briefly before it sleeps, and the lock is held for
  // a few microseconds at a time (one request check): with four threads
  // checking on one engine it gives about twice the checks of std::mutex.
  struct Mutex {
    void lock() { mutex.Lock(); }
    void unlock() { mutex.Unlock(); }
    absl::Mutex mutex;
  };
#endif
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_POISON_MUTEX_H_
