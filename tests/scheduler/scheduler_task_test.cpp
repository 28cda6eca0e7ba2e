// Scheduler tasks: one run per trigger, latency measurement, failures, refusals, signals
// and cancellation. Every start locks the process memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "scheduler/scheduler_task.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::WaitFor;

constexpr int32_t kOk = 100000;
constexpr int32_t kFault = 300000;

ZelSt Ok() {
  return _MakeZelState(kZelOk);
}

// A periodic task counting its runs, ended properly at the end of each test.
class PeriodicTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
  void TearDown() override {
    if (!task) return;
    task->state = SchedulerTask::Exit;
    task->triggerExit();
    task->waitForExit();
  }
  void Make(std::function<ZelSt()> body) {
    task = std::make_unique<SchedulerTask>(
        [this, body] {
          const ZelSt status = body();
          ++runs;
          return status;
        },
        PosixThread::Attr{"periodic", 0, -1}, SchedulerTask::Periodic);
  }
  double Now() const { return base::_Clock_CurrentTime(); }

  std::atomic<int> runs{0};
  std::unique_ptr<SchedulerTask> task;
};

TEST_F(PeriodicTaskTest, EachTriggerMakesOneRunEvenWhenTheyPileUp) {
  std::atomic<bool> gate{false};
  Make([&] {
    while (!gate) usleep(100);
    return Ok();
  });
  ASSERT_EQ(task->start().code, kOk);
  // Three triggers while the first run is held: three runs, back to back.
  EXPECT_EQ(task->trigger(Now()).code, kOk);
  EXPECT_EQ(task->trigger(Now()).code, kOk);
  EXPECT_EQ(task->trigger(Now()).code, kOk);
  gate = true;
  ASSERT_TRUE(WaitFor([&] { return runs == 3; }));
  usleep(20000);
  EXPECT_EQ(runs, 3);
  TearDown();
  EXPECT_EQ(task->latencyStat.count, 3u);
  EXPECT_EQ(task->timeCostStat.count, 3u);
  task.reset();
}

TEST_F(PeriodicTaskTest, SecondStartMakesNoSecondThread) {
  Make([] { return Ok(); });
  ASSERT_EQ(task->start().code, kOk);
  const pthread_t first = task->tid;
  EXPECT_EQ(task->start().code, kOk);
  EXPECT_TRUE(pthread_equal(first, task->tid));
}

TEST_F(PeriodicTaskTest, FailingRunEndsTheThreadAndItsLaterTriggersAreDropped) {
  Make([] { return _MakeZelState(kZelFault); });
  ASSERT_EQ(task->start().code, kOk);
  ASSERT_EQ(task->trigger(Now()).code, kOk);
  ASSERT_TRUE(WaitFor([&] { return runs == 1 && !task->running; }));
  EXPECT_EQ(task->trigger(Now()).code, kOk);
  usleep(20000);
  EXPECT_EQ(runs, 1);
  // The ended task can be started again; it runs on the next trigger, not on the old one.
  ASSERT_EQ(task->start().code, kOk);
  usleep(20000);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(task->trigger(Now()).code, kOk);
  EXPECT_TRUE(WaitFor([&] { return runs == 2; }));
}

// Triggers that reach an ended task, and the wake-up of an end that came during a run, are
// not run when the task starts again: its first run comes with its first trigger after it.
TEST_F(PeriodicTaskTest, RestartedTaskRunsOnlyOnTriggersAfterItsStart) {
  std::atomic<bool> hold{true};
  std::atomic<bool> inside{false};
  Make([&] {
    inside = true;
    while (hold) usleep(100);
    return Ok();
  });
  ASSERT_EQ(task->start().code, kOk);
  task->trigger(Now());
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  // Ended while the run is held; the run returns within the grace.
  task->triggerExit();
  hold = false;
  ASSERT_EQ(task->waitForExit().code, kOk);
  ASSERT_EQ(runs, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(task->trigger(Now()).code, kOk);

  ASSERT_EQ(task->start().code, kOk);
  usleep(20000);
  EXPECT_EQ(runs, 1) << "runs made up for triggers from before the start";
  task->trigger(Now());
  ASSERT_TRUE(WaitFor([&] { return runs == 2; }));
  usleep(20000);
  EXPECT_EQ(runs, 2);
}

TEST_F(PeriodicTaskTest, LatencyBelowMinusOneMicrosecondIsWarned) {
  Make([] { return Ok(); });
  ASSERT_EQ(task->start().code, kOk);
  ::testing::internal::CaptureStdout();
  task->trigger(Now() - 0.001);  // a late wake-up: positive latency
  ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
  const std::string late = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  task->trigger(Now() + 1.0);  // a trigger time in the future
  ASSERT_TRUE(WaitFor([&] { return runs == 2; }));
  const std::string early = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(late, Not(HasSubstr("Current latency is negative")));
  EXPECT_THAT(early, HasSubstr("Current latency is negative: -0.9"));
  TearDown();
  EXPECT_GE(task->latencyStat.max, 0.001);
  EXPECT_LT(task->latencyStat.min, -0.9);
  task.reset();
}

extern "C" void IgnoreSignal(int) {}

TEST_F(PeriodicTaskTest, HandledSignalDoesNotStopTheTask) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  Make([] { return Ok(); });
  ASSERT_EQ(task->start().code, kOk);
  for (int i = 0; i < 5; ++i) {
    usleep(5000);
    pthread_kill(task->tid, SIGUSR1);
  }
  usleep(5000);
  EXPECT_TRUE(task->running);
  task->trigger(Now());
  EXPECT_TRUE(WaitFor([&] { return runs == 1; }));
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(PeriodicTaskTest, EndingWaitsForTheRunningCallToReturn) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  Make([&] {
    inside = true;
    usleep(50000);  // a cancellation point inside the run
    finished = true;
    return Ok();
  });
  ASSERT_EQ(task->start().code, kOk);
  task->trigger(Now());
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  task->state = SchedulerTask::Exit;
  EXPECT_EQ(task->triggerExit().code, kOk);
  EXPECT_EQ(task->waitForExit().code, kOk);
  EXPECT_TRUE(finished) << "the run was cut short";
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(task->running);
}

TEST_F(PeriodicTaskTest, CancellationReachesARunBlockedInsideTheFunctionAfterTheGrace) {
  std::atomic<bool> inside{false};
  Make([&] {
    if (!inside.exchange(true)) sleep(30);  // the first run blocks in a cancellation point
    return Ok();
  });
  ASSERT_EQ(task->start().code, kOk);
  task->trigger(Now());
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  ::testing::internal::CaptureStdout();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(task->triggerExit().code, kOk);
  EXPECT_EQ(task->waitForExit().code, kOk);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  const std::string output = ::testing::internal::GetCapturedStdout();
  const std::chrono::duration<double> grace = SchedulerTask::kExitGrace;
  EXPECT_GE(took.count(), grace.count()) << "the run was not given its grace";
  EXPECT_LT(took.count(), grace.count() + 1.0);
  EXPECT_EQ(runs, 0) << "the run was not cut short";
  EXPECT_FALSE(task->running);
  EXPECT_FALSE(task->hasThread());
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] Task [periodic] is still in its run after "
                                "the grace of 1000 ms"));
  // The cancelled task starts again and runs on its next trigger.
  ASSERT_EQ(task->start().code, kOk);
  task->trigger(Now());
  EXPECT_TRUE(WaitFor([&] { return runs == 1; }));
}

// The owner's end (Exit, triggerExit, waitForExit, as the engine's stop does it) lands while
// a run is under way, round after round on one task, as Stop and Start do.
class FragileRunTest : public testing_support::FragileBodyTest {};

TEST_P(FragileRunTest, EndingDuringARunNeverCutsItShort) {
  const auto body = GetParam().run;
  std::atomic<bool> inside{false};
  std::atomic<int> finished{0};
  SchedulerTask task(
      [&] {
        body(inside);
        ++finished;
        return Ok();
      },
      PosixThread::Attr{"fragile", 0, -1}, SchedulerTask::Periodic);
  testing_support::ExpectRoundsEndNormally(40, [&] {
    inside = false;
    const int before = finished;
    if (task.start().code != kOk) return false;
    task.trigger(base::_Clock_CurrentTime());
    if (!testing_support::SpinUntil(inside)) return false;
    task.state = SchedulerTask::Exit;
    task.triggerExit();
    task.waitForExit();
    return finished == before + 1;
  });
}

INSTANTIATE_TEST_SUITE_P(Bodies, FragileRunTest,
                         ::testing::ValuesIn(testing_support::FragileBodies()),
                         testing_support::FragileBodyName);

TEST_F(PeriodicTaskTest, DestroyingARunningTaskEndsItsThread) {
  Make([] { return Ok(); });
  ASSERT_EQ(task->start().code, kOk);
  task.reset();  // no explicit stop
  SUCCEED();
}

class TaskRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
};

TEST_F(TaskRefusalTest, OneShotTaskCannotBeTriggered) {
  std::atomic<int> runs{0};
  SchedulerTask task(
      [&] {
        ++runs;
        return Ok();
      },
      "once", SchedulerTask::NoPeriod);
  ::testing::internal::CaptureStdout();
  const int32_t status = task.trigger(base::_Clock_CurrentTime()).code;
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kFault);
  EXPECT_THAT(output,
              HasSubstr("[Scheduler] Periodic task is not allowed under current configuration"));
  // It runs once on start, and again on a later start.
  ASSERT_EQ(task.start().code, kOk);
  ASSERT_TRUE(WaitFor([&] { return runs == 1 && !task.running; }));
  ASSERT_EQ(task.start().code, kOk);
  ASSERT_TRUE(WaitFor([&] { return runs == 2 && !task.running; }));
  EXPECT_EQ(task.waitForExit().code, kOk);
}

TEST_F(TaskRefusalTest, TaskWithoutFunctionOrSemaphoreDoesNotStart) {
  SchedulerTask empty(nullptr, "empty", SchedulerTask::Periodic);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(empty.start().code, kFault);
  std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(empty.hasThread());
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] Task [empty] has no function to run"));

  SchedulerTask unopened([] { return Ok(); }, "unopened", SchedulerTask::Periodic);
  ::testing::internal::CaptureStdout();
  unopened.semaphore.init("/bad/semaphore/name");
  EXPECT_EQ(unopened.start().code, kFault);
  EXPECT_EQ(unopened.trigger(base::_Clock_CurrentTime()).code, kFault);
  output = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(unopened.hasThread());
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] Task [unopened] has no semaphore to wait on"));
}

}  // namespace
}  // namespace scheduler
}  // namespace norvak
