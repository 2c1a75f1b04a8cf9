#include "base/poison_mutex.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(PoisonMutex, AFailureUnderTheLockPoisonsItForGood) {
  PoisonMutex<int> mutex(0);
  { *mutex.lock() += 1; }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        *guard = 5;
        internal_error("broken invariant");
      },
      InternalError);
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_THROW(mutex.lock(), InternalError);
  EXPECT_THROW(mutex.lock(), InternalError);  // and stays so
}

TEST(PoisonMutex, AnExceptionAlreadyInFlightDoesNotPoison) {
  PoisonMutex<int> mutex(0);
  struct LocksWhileUnwinding {
    PoisonMutex<int>* m;
    ~LocksWhileUnwinding() { *m->lock() = 1; }  // lock taken and released during unwinding
  };
  try {
    LocksWhileUnwinding l{&mutex};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutex, PoisoningReachesEveryThread) {
  PoisonMutex<int> mutex(0);
  EXPECT_THROW(
      {
        auto g = mutex.lock();
        internal_error("x");
      },
      InternalError);
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      try {
        mutex.lock();
      } catch (const InternalError&) {
        refused++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 4);
}

// The engine's lock is fair once waits grow long: a guard released and at
// once asked for again comes after the threads that have waited long.
TEST(PoisonMutex, TheLockGoesToWaitersBeforeTheThreadThatReleasedIt) {
  PoisonMutex<std::vector<int>> mutex;
  std::vector<std::thread> threads;
  {
    auto guard = mutex.lock();
    for (int i = 1; i <= 2; ++i) {
      threads.emplace_back([&, i] { mutex.lock()->push_back(i); });
      while (mutex.holders_and_waiters() != static_cast<uint32_t>(i + 1)) std::this_thread::yield();
    }
    while (!mutex.in_order()) std::this_thread::yield();
  }
  mutex.lock()->push_back(0);
  for (auto& t : threads) t.join();
  EXPECT_EQ(*mutex.lock(), (std::vector<int>{1, 2, 0}));
}

// Threads already waiting when the holder fails are refused in turn, each
// passing the lock on: none is left waiting.
TEST(PoisonMutex, WaitersQueuedBehindAFailureAreAllRefused) {
  PoisonMutex<int> mutex(0);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        for (uint32_t i = 0; i < 4; ++i) {
          threads.emplace_back([&] {
            try {
              mutex.lock();
            } catch (const InternalError&) {
              refused++;
            }
          });
          while (mutex.holders_and_waiters() != i + 2) std::this_thread::yield();
        }
        internal_error("broken invariant");
      },
      InternalError);
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 4);
  EXPECT_EQ(mutex.holders_and_waiters(), 0u);
}

}  // namespace
}  // namespace veltrosia
