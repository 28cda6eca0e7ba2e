#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/loop_timer.h"

namespace {

using norvak::base::LoopTimer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BusyFor(milliseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
  }
}

// Upper bounds are generous: CI may run on 2 busy cores. Lower bounds are exact.
constexpr double kSlackMs = 250.0;

// With 5 ms of work per 10 ms period, a timer on a fixed grid sleeps only what is left of each
// period (about 5 ms, nothing after a late wake-up), while one that restarted its period after the
// work would sleep 10 ms every time, never less. So some sleep is shorter than the period, however
// late a loaded machine wakes the thread in the others.
TEST(LoopTimer, DeadlinesStayOnTheGridDespiteWork) {
  constexpr int kPeriods = 30;
  LoopTimer timer;
  const auto anchor = Clock::now();
  double shortest_sleep_ms = 1e9;
  for (int k = 1; k <= kPeriods; ++k) {
    BusyFor(milliseconds(5));
    const auto before = Clock::now();
    timer.sleepInterval(10);
    shortest_sleep_ms = std::min(shortest_sleep_ms, MsSince(before));
    ASSERT_GE(MsSince(anchor), 10.0 * k - 0.1) << "woke early in period " << k;
  }
  EXPECT_LT(shortest_sleep_ms, 10.0) << "every sleep took a whole period: the grid drifted";
}

// Period 200 ms, one iteration of 450 ms work: the deadlines at 200 and 400 ms have passed,
// so the next two calls return at once; the third sleeps until 600 ms. A timer that
// re-anchored on the late time would sleep at least 200 ms in the second call. The periods
// are long so that a thread held off by a loaded machine is not taken for a sleep.
TEST(LoopTimer, AfterAnOverrunCallsReturnUntilBackOnTheGrid) {
  LoopTimer timer;
  const auto anchor = Clock::now();
  BusyFor(milliseconds(450));
  const auto before = Clock::now();
  timer.sleepInterval(200);
  timer.sleepInterval(200);
  EXPECT_LT(MsSince(before), 150.0);
  timer.sleepInterval(200);
  EXPECT_GE(MsSince(anchor), 600.0 - 0.1);
  EXPECT_LT(MsSince(anchor), 600.0 + kSlackMs);
}

TEST(LoopTimer, TimeBeforeTheFirstCallCountsUnlessReanchored) {
  LoopTimer stale;
  LoopTimer fresh;
  LoopTimer::msleep(400);
  auto t0 = Clock::now();
  stale.sleepInterval(300);
  EXPECT_LT(MsSince(t0), 250.0);
  fresh.updateCurrentTime();
  t0 = Clock::now();
  fresh.sleepInterval(300);
  EXPECT_GE(MsSince(t0), 300.0 - 0.1);
}

TEST(LoopTimer, StaticSleepsSplitSecondsAndRemainder) {
  const struct {
    const char* label;
    std::function<void()> sleep;
    double min_ms;
  } cases[] = {
      {"msleep over a second", [] { LoopTimer::msleep(1200); }, 1200},
      {"usleep over a second", [] { LoopTimer::usleep(1100000); }, 1100},
      {"sleep", [] { LoopTimer::sleep(1); }, 1000},
      {"msleep", [] { LoopTimer::msleep(15); }, 15},
      {"usleep", [] { LoopTimer::usleep(15000); }, 15},
  };
  for (const auto& c : cases) {
    const auto t0 = Clock::now();
    c.sleep();
    const double took = MsSince(t0);
    EXPECT_GE(took, c.min_ms - 0.1) << c.label;
    EXPECT_LT(took, c.min_ms + kSlackMs) << c.label;
  }
}

std::atomic<int> g_signals{0};
void CountSignal(int) {
  g_signals.fetch_add(1);
}

// Signals sent while a sleep runs must not shorten it.
TEST(LoopTimer, SignalsDoNotShortenSleeps) {
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const struct {
    const char* label;
    std::function<void()> sleep;
    double min_ms;
  } cases[] = {
      {"sleepInterval",
       [] {
         LoopTimer timer;
         timer.sleepInterval(150);
       },
       150},
      {"msleep", [] { LoopTimer::msleep(150); }, 150},
      {"usleep", [] { LoopTimer::usleep(150000); }, 150},
  };
  for (const auto& c : cases) {
    g_signals = 0;
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 0; i < 5 && !done; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        if (!done) pthread_kill(sleeper, SIGUSR1);
      }
    });
    const auto t0 = Clock::now();
    c.sleep();
    const double took = MsSince(t0);
    done = true;
    sender.join();
    EXPECT_GT(g_signals.load(), 0) << c.label;
    EXPECT_GE(took, c.min_ms - 0.1) << c.label;
    EXPECT_LT(took, c.min_ms + kSlackMs) << c.label;
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
