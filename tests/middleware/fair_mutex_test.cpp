#include "middleware/fair_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace norvak {
namespace middleware {

// How many tickets were taken: the holder's and those of the threads waiting behind it.
struct FairMutexTestPeer {
  static std::uint64_t TicketsTaken(FairMutex& m) {
    std::lock_guard<std::mutex> lock(m.mutex_);
    return m.next_ticket_;
  }
};

namespace {

// Waits until `count` tickets were taken, so that the threads asked in a known order.
void WaitForTickets(FairMutex& m, std::uint64_t count) {
  while (FairMutexTestPeer::TicketsTaken(m) < count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(FairMutexTest, WaitersGetTheLockInTheOrderTheyAskedForIt) {
  constexpr int kThreads = 8;
  FairMutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  m.lock();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard<FairMutex> lock(m);
      order.push_back(i);
    });
    WaitForTickets(m, i + 2);
  }
  m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The holder that unlocks and locks again at once goes behind the thread already waiting.
TEST(FairMutexTest, ReleasingThreadDoesNotGoAheadOfAWaitingOne) {
  FairMutex m;
  bool waiter_ran = false;
  m.lock();
  std::thread waiter([&] {
    std::lock_guard<FairMutex> lock(m);
    waiter_ran = true;
  });
  WaitForTickets(m, 2);
  m.unlock();
  m.lock();
  EXPECT_TRUE(waiter_ran);
  m.unlock();
  waiter.join();
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
