#include "middleware/fair_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <memory>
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

// A waiter on its own POSIX thread, so that the test can cancel it in its wait.
class Waiter {
 public:
  Waiter(FairMutex& m, std::vector<int>& order, int id) : m_(m), order_(order), id_(id) {
    EXPECT_EQ(pthread_create(&thread_, nullptr, &Waiter::Run, this), 0);
  }
  ~Waiter() { Join(); }
  void Cancel() { pthread_cancel(thread_); }
  // Whether the thread ended by cancellation.
  bool Join() {
    if (!joined_) {
      pthread_join(thread_, &result_);
      joined_ = true;
    }
    return result_ == PTHREAD_CANCELED;
  }

 private:
  static void* Run(void* self) {
    auto* waiter = static_cast<Waiter*>(self);
    std::lock_guard<FairMutex> lock(waiter->m_);
    waiter->order_.push_back(waiter->id_);
    return nullptr;
  }

  FairMutex& m_;
  std::vector<int>& order_;
  int id_;
  pthread_t thread_{};
  void* result_ = nullptr;
  bool joined_ = false;
};

// A waiter cancelled in its wait gives its ticket up: the holder's unlock serves the waiters
// behind it, in their order, and the lock stays usable.
TEST(FairMutexTest, WaiterCancelledInItsWaitGivesItsTurnUp) {
  struct Case {
    const char* name;
    std::vector<std::size_t> cancelled;  // indices of the waiters cut, among four
    std::vector<int> expected_order;
  };
  const std::vector<Case> cases = {
      {"first", {0}, {1, 2, 3}},        {"middle", {1}, {0, 2, 3}}, {"last", {3}, {0, 1, 2}},
      {"two in a row", {1, 2}, {0, 3}}, {"all", {0, 1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FairMutex m;
    std::vector<int> order;
    std::vector<std::unique_ptr<Waiter>> waiters;
    m.lock();
    for (int i = 0; i < 4; ++i) {
      waiters.push_back(std::make_unique<Waiter>(m, order, i));
      WaitForTickets(m, i + 2);
    }
    for (std::size_t i : c.cancelled) {
      waiters[i]->Cancel();
      EXPECT_TRUE(waiters[i]->Join());
    }
    m.unlock();
    for (auto& w : waiters) w->Join();
    EXPECT_EQ(order, c.expected_order);
    // Not stuck on a ticket nobody will take.
    m.lock();
    m.unlock();
  }
}

// The holder unlocks while the next waiter is being cancelled: whichever comes first, the
// waiter behind still gets the lock.
TEST(FairMutexTest, CancellationRacingTheUnlockLosesNoTurn) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    FairMutex m;
    std::vector<int> order;
    m.lock();
    Waiter cut(m, order, 0);
    WaitForTickets(m, 2);
    Waiter behind(m, order, 1);
    WaitForTickets(m, 3);
    std::thread unlocker([&] { m.unlock(); });
    cut.Cancel();
    unlocker.join();
    const bool was_cut = cut.Join();
    behind.Join();
    const std::vector<int> expected = was_cut ? std::vector<int>{1} : std::vector<int>{0, 1};
    EXPECT_EQ(order, expected);
    m.lock();
    m.unlock();
  }
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
