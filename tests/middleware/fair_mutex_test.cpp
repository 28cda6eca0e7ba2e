#include "middleware/fair_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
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

// A waiter on its own POSIX thread, so that the test can cancel it in its wait. Records its id
// in `order` while it holds the lock, and counts itself in `served`.
class Waiter {
 public:
  Waiter(FairMutex& m, std::vector<int>& order, std::atomic<int>& served, int id)
      : m_(m), order_(order), served_(served), id_(id) {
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
    {
      std::lock_guard<FairMutex> lock(waiter->m_);
      waiter->order_.push_back(waiter->id_);
    }
    ++waiter->served_;
    return nullptr;
  }

  FairMutex& m_;
  std::vector<int>& order_;
  std::atomic<int>& served_;
  int id_;
  pthread_t thread_{};
  void* result_ = nullptr;
  bool joined_ = false;
};

// Whether `count` waiters had the lock within 10 s. A lock stuck on a ticket nobody takes any
// more is then pushed past up to `lost` of them, so that the test fails instead of hanging.
bool ServedWithin(FairMutex& m, const std::atomic<int>& served, int count, int lost) {
  auto all_served = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (served < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return served >= count;
  };
  if (all_served()) return true;
  for (int i = 0; i < lost && served < count; ++i) {
    m.unlock();
    all_served();
  }
  return false;
}

constexpr int kLate = 99;  // the id of a waiter that comes after the others

// A waiter cancelled in its wait gives its ticket up: the holder's unlock serves the waiters
// behind it, in their order, and a later caller still gets the lock.
TEST(FairMutexTest, WaiterCancelledInItsWaitGivesItsTurnUp) {
  struct Case {
    const char* name;
    std::vector<std::size_t> cancelled;  // indices of the waiters cut, among four
    std::vector<int> expected_order;
  };
  const std::vector<Case> cases = {
      {"first", {0}, {1, 2, 3, kLate}}, {"middle", {1}, {0, 2, 3, kLate}},
      {"last", {3}, {0, 1, 2, kLate}},  {"two in a row", {1, 2}, {0, 3, kLate}},
      {"all", {0, 1, 2, 3}, {kLate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FairMutex m;
    std::vector<int> order;
    std::atomic<int> served{0};
    std::vector<std::unique_ptr<Waiter>> waiters;
    m.lock();
    for (int i = 0; i < 4; ++i) {
      waiters.push_back(std::make_unique<Waiter>(m, order, served, i));
      WaitForTickets(m, i + 2);
    }
    for (std::size_t i : c.cancelled) {
      waiters[i]->Cancel();
      EXPECT_TRUE(waiters[i]->Join());
    }
    m.unlock();
    waiters.push_back(std::make_unique<Waiter>(m, order, served, kLate));
    const int lost = static_cast<int>(c.cancelled.size());
    EXPECT_TRUE(ServedWithin(m, served, static_cast<int>(c.expected_order.size()), lost))
        << "a cancelled waiter's ticket blocks the waiters behind it";
    for (auto& w : waiters) w->Join();
    EXPECT_EQ(order, c.expected_order);
  }
}

// The holder unlocks while the next waiter is being cancelled: whichever comes first, the
// waiter behind still gets the lock.
TEST(FairMutexTest, CancellationRacingTheUnlockLosesNoTurn) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    FairMutex m;
    std::vector<int> order;
    std::atomic<int> served{0};
    m.lock();
    Waiter cut(m, order, served, 0);
    WaitForTickets(m, 2);
    Waiter behind(m, order, served, 1);
    WaitForTickets(m, 3);
    std::thread unlocker([&] { m.unlock(); });
    cut.Cancel();
    unlocker.join();
    const bool was_cut = cut.Join();
    const std::vector<int> expected = was_cut ? std::vector<int>{1} : std::vector<int>{0, 1};
    ASSERT_TRUE(ServedWithin(m, served, static_cast<int>(expected.size()), 1)) << "cycle " << cycle;
    behind.Join();
    EXPECT_EQ(order, expected);
  }
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
