#include "base/fair_mutex.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

// Waits (yielding) until `count` threads hold or wait for `mutex`: the
// threads started so far have drawn their tickets, in the order started.
void await_queue(const FairMutex& mutex, uint32_t count) {
  while (mutex.holders_and_waiters() != count) std::this_thread::yield();
}

TEST(FairMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  FairMutex mutex;
  std::vector<int> order;  // guarded by `mutex`
  mutex.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard<FairMutex> hold(mutex);
      order.push_back(i);
    });
    await_queue(mutex, i + 2);  // this thread and the holder
  }
  mutex.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(mutex.holders_and_waiters(), 0u);
}

// Once the oldest waiter has waited long (it asks for the handover even
// while it sleeps), a thread that releases the lock and at once asks again
// queues behind every waiter; after them, with nobody waiting, it takes the
// lock again without a handover.
TEST(FairMutex, AThreadThatReleasesAndAsksAgainComesAfterLongWaiters) {
  FairMutex mutex;
  std::vector<int> order;  // guarded by `mutex`
  mutex.lock();
  std::vector<std::thread> threads;
  for (int i = 1; i <= 3; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard<FairMutex> hold(mutex);
      order.push_back(i);
    });
    await_queue(mutex, i + 1);
  }
  while (!mutex.in_order()) std::this_thread::yield();  // the head has waited long
  for (int round = 0; round < 2; ++round) {             // the holder at once asks again, twice
    mutex.unlock();
    mutex.lock();
    order.push_back(0);
  }
  EXPECT_FALSE(mutex.in_order());  // the queue drained
  mutex.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0, 0}));
  EXPECT_EQ(mutex.holders_and_waiters(), 0u);
}

TEST(FairMutex, ExcludesUnderContention) {
  FairMutex mutex;
  long counter = 0;  // guarded by `mutex`, a plain variable on purpose
  constexpr int kThreads = 6, kRounds = 20'000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kRounds; ++n) {
        std::lock_guard<FairMutex> hold(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(mutex.holders_and_waiters(), 0u);
}

}  // namespace
}  // namespace veltrosia
