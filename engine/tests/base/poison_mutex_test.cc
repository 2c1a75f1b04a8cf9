#include "base/poison_mutex.h"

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

}  // namespace
}  // namespace veltrosia
