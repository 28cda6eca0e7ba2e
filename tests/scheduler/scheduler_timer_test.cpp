// Timers: the internal timer's drift-free schedule and enabling, the external timer's
// signals. The internal timer's thread locks the process memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "scheduler/scheduler_timer_external.h"
#include "scheduler/scheduler_timer_internal.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::HasSubstr;
using testing_support::WaitFor;

constexpr int32_t kOk = 100000;

ZelSt Ok() {
  return _MakeZelState(kZelOk);
}

class InternalTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
};

TEST_F(InternalTimerTest, MissedTicksAreMadeUpAndTheScheduleDoesNotDrift) {
  std::mutex mutex;
  std::vector<double> calls;
  SchedulerTimerInternal timer(
      "InternalTimer",
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(base::_Clock_CurrentTime());
        if (calls.size() == 1) usleep(200000);  // one tick stalls for 40 intervals
        return Ok();
      },
      {"Timer", 0, -1}, 5);
  // The schedule is anchored when the timer's thread starts, no earlier than this.
  const double started = base::_Clock_CurrentTime();
  ASSERT_EQ(timer.init().code, kOk);
  timer.enable();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !calls.empty() && calls.back() - calls.front() > 0.5;
  }));
  timer.disable();
  ASSERT_EQ(timer.uninit().code, kOk);
  EXPECT_FALSE(timer.isRunning());

  // Ticks due in the 400 ms after the first call: 80, whatever the stall.
  size_t in_window = 0;
  for (double t : calls) in_window += (t - calls.front() <= 0.4) ? 1 : 0;
  EXPECT_GE(in_window, 65u) << "missed ticks were not made up";
  // A first tick that itself came late (a loaded machine) lets the ticks it missed be made up
  // inside the window, but never more than are due from the anchor to the window's end.
  const auto due = static_cast<size_t>((calls.front() + 0.4 - started) / 0.005) + 2;
  EXPECT_LE(in_window, due) << "ticks came faster than the schedule";
}

TEST_F(InternalTimerTest, DisabledTimerKeepsTickingWithoutCallingBack) {
  std::atomic<int> calls{0};
  SchedulerTimerInternal timer(
      "InternalTimer",
      [&] {
        ++calls;
        return Ok();
      },
      {"Timer", 0, -1}, 2);
  ASSERT_EQ(timer.init().code, kOk);
  usleep(30000);
  EXPECT_EQ(calls, 0) << "called back before enable";
  timer.enable();
  ASSERT_TRUE(WaitFor([&] { return calls >= 5; }));
  timer.disable();
  usleep(5000);  // a callback under way when disabled may still finish
  const int at_disable = calls;
  usleep(50000);
  EXPECT_EQ(calls, at_disable);
  // A second init ends the first thread before replacing it.
  ASSERT_EQ(timer.init().code, kOk);
  EXPECT_TRUE(timer.isRunning());
  usleep(30000);
  ASSERT_EQ(timer.uninit().code, kOk);
  EXPECT_EQ(calls, at_disable);
  EXPECT_GE(timer.count, 20u) << "ticks while disabled were not measured";
}

// Ending the timer (uninit, as the engine ends it) lands while a tick is under way, round
// after round on one timer.
class FragileTickTest : public testing_support::FragileBodyTest {};

TEST_P(FragileTickTest, EndingDuringATickNeverCutsItShort) {
  const auto body = GetParam().run;
  std::atomic<bool> inside{false};
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  SchedulerTimerInternal timer(
      "InternalTimer",
      [&] {
        ++entered;
        body(inside);
        ++finished;
        return Ok();
      },
      {"Timer", 0, -1}, 1);
  testing_support::ExpectRoundsEndNormally(40, [&] {
    inside = false;
    if (timer.init().code != kOk) return false;
    timer.enable();
    if (!testing_support::SpinUntil(inside)) return false;
    timer.disable();
    if (timer.uninit().code != kOk) return false;
    return entered == finished;
  });
}

INSTANTIATE_TEST_SUITE_P(Bodies, FragileTickTest,
                         ::testing::ValuesIn(testing_support::FragileBodies()),
                         testing_support::FragileBodyName);

TEST(ExternalTimerTest, SignalsCallBackOnlyWhenEnabledAndMeasureTheTimeBetweenThem) {
  std::atomic<int> calls{0};
  bool fail = false;
  SchedulerTimerExternal timer("ExternalTimer", [&] {
    ++calls;
    return _MakeZelState(fail ? kZelFault : kZelOk);
  });
  ASSERT_EQ(timer.init().code, kOk);
  timer.onTimerSignal();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(timer.isRunning());

  timer.enable();
  EXPECT_TRUE(timer.isRunning());
  timer.onTimerSignal();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(timer.count, 0u) << "the first signal has no previous one to measure from";
  usleep(10000);
  timer.onTimerSignal();
  EXPECT_EQ(timer.count, 1u);
  EXPECT_GE(timer.cur, 0.009);

  fail = true;
  ::testing::internal::CaptureStdout();
  timer.onTimerSignal();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, HasSubstr("[ExternalTimer] m_onTimer() failed"));
  EXPECT_EQ(timer.count, 2u) << "a failed callback still counts as a tick";

  timer.disable();
  EXPECT_FALSE(timer.isRunning());
  timer.onTimerSignal();
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace scheduler
}  // namespace norvak
