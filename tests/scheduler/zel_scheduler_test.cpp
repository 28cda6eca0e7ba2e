// The scheduler engine: task validation, the cadence of dividers under an external timer,
// one-shot tasks, start and stop, and ending every thread on any path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/zel_scheduler.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::WaitFor;

constexpr int32_t kOk = 100000;
constexpr int32_t kFault = 300000;

// Success status that the test tasks hand back from each run.
ZelSt Ok() {
  return _MakeZelState(kZelOk);
}

// Task threads with normal scheduling on any CPU: no real-time right needed.
PosixThread::Attr Plain(const std::string& name) {
  return {name, 0, -1};
}

// Runs of each task, as the external tick numbers they happened on.
class TickLog {
 public:
  // Returns a task function that appends the tick last set by SetTick to the list kept under the
  // given name. It runs on the engine's task threads, so both the tick read and the append happen
  // under the mutex.
  std::function<ZelSt()> Recorder(const std::string& name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_[name].push_back(tick_);
      return Ok();
    };
  }
  // Called by the test thread before each timer signal, so a run records the tick that triggered
  // it. Runs for tick n must finish before SetTick(n + 1); the tick helper in the divider test
  // ensures this by waiting for the expected counts first.
  void SetTick(int tick) {
    std::lock_guard<std::mutex> lock(mutex_);
    tick_ = tick;
  }
  // Returns a copy taken under the lock. operator[] creates an empty list for a name that never
  // ran, so Count gives 0 for it.
  std::vector<int> Runs(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_[name];
  }
  size_t Count(const std::string& name) { return Runs(name).size(); }

 private:
  std::mutex mutex_;
  int tick_ = 0;
  std::map<std::string, std::vector<int>> runs_;
};

class ZelSchedulerTest : public ::testing::Test {
 protected:
  // Each fixture test begins with NORVAK_REQUIRE_MEMORY_LOCK; the init test below is a plain TEST
  // and does not run it.
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
};

TEST(ZelSchedulerInitTest, ZeroPeriodAndMissingInitAreRefused) {
  ZelScheduler engine;
  // addTask before init throws std::logic_error, while init and start report failure through the
  // returned code instead.
  EXPECT_THROW(engine.addTask([] { return Ok(); }, "early", 5), std::logic_error);
  ::testing::internal::CaptureStdout();
  // A zero period is refused with kFault. start on the uninitialised engine also gives kFault, and
  // both printed messages are checked in the captured stdout.
  EXPECT_EQ(engine.init(0).code, kFault);
  EXPECT_EQ(engine.start().code, kFault);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(engine.isInitialized());
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] Period cannot be 0"));
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] Scheduler not initialized"));
  // The failed init leaves the engine uninitialised, so addTask is still refused in the same way.
  EXPECT_THROW(engine.addTask([] { return Ok(); }, "early", 5), std::logic_error);
  // stop and join on an engine that never started both return kOk.
  EXPECT_EQ(engine.stop().code, kOk);
  EXPECT_EQ(engine.join().code, kOk);
}

TEST_F(ZelSchedulerTest, PeriodicTasksAreValidatedAndRoundedToWholeTicks) {
  ZelScheduler engine;
  // Attribute {0, -1} and a 10 ms scheduler period; each task interval is divided by this period
  // to give its divider.
  ASSERT_EQ(engine.init({0, -1}, 10).code, kOk);
  auto noop = [] { return Ok(); };

  struct Case {
    std::string name;
    unsigned interval;
    unsigned divider;  // 0: refused
    std::string output;
  };
  // Worked numbers: 10/10 gives divider 1, 20/10 gives 2, and 15/10 truncates to 1 with a warning
  // that 15 ms is taken as 10 ms. The countdown starts equal to the divider.
  const std::vector<Case> cases = {
      {"equal", 10, 1, ""},
      {"double", 20, 2, ""},
      {"rounded", 15, 1,
       "[norvak::Scheduler] Period should be N times of scheduler period, the input period 15 "
       "ms is considered as 10 ms"},
      {"Double", 20, 2, ""},  // names differ in letter case only
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    // tasks.back() is the entry this call just appended, so each case checks its own divider and
    // countdown.
    auto task = engine.addTask(noop, Plain(c.name), c.interval);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(task) << c.name;
    EXPECT_EQ(engine.tasks.back().divider, c.divider) << c.name;
    EXPECT_EQ(engine.tasks.back().countdown, c.divider) << c.name;
    if (!c.output.empty()) {
      EXPECT_THAT(output, HasSubstr(c.output)) << c.name;
    }
  }

  struct Refusal {
    std::string name;
    unsigned interval;
    bool empty_function;
    std::string message;
  };
  // Each refusal throws std::invalid_argument with an exact message: 5 ms is below the 10 ms
  // period; "double" repeats an accepted name, while "Double" was accepted above, so the name
  // check is case-sensitive; an empty function is refused.
  const std::vector<Refusal> refusals = {
      {"short", 5, false,
       "[norvak::Scheduler] addTask: Task interval should be greater than scheduler interval [10 "
       "ms]"},
      {"double", 20, false,
       "[norvak::Scheduler] addTask: Task with the same name [double] "
       "already exists"},
      {"empty", 10, true, "[norvak::Scheduler] addTask: Task function is empty"},
  };
  for (const Refusal& r : refusals) {
    std::function<ZelSt()> function;
    if (!r.empty_function) function = noop;
    try {
      engine.addTask(std::move(function), Plain(r.name), r.interval);
      // Reached only if addTask returned normally, which counts as a failure.
      ADD_FAILURE() << r.name << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
  // The void-returning overload takes the name, interval and two attribute numbers separately, and
  // also refuses an empty function.
  std::function<void()> no_function;
  EXPECT_THROW(engine.addTask(std::move(no_function), "empty_void", 10, 0, -1),
               std::invalid_argument);
  // No refused call left an entry: the list holds exactly the four accepted cases.
  EXPECT_EQ(engine.tasks.size(), cases.size());
}

TEST_F(ZelSchedulerTest, DividersFireOnTheirTicksInOrderAndCountOnAcrossRestart) {
  ZelScheduler engine;
  // Intervals 2 and 3 below give dividers 2 and 3, as the expected ticks show.
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  TickLog log;
  auto a = engine.addTask(log.Recorder("A"), Plain("A"), 2);
  auto b = engine.addTask(log.Recorder("B"), Plain("B"), 3);
  // stop before any start returns kOk.
  EXPECT_EQ(engine.stop().code, kOk) << "stop before start";
  ASSERT_EQ(engine.start().code, kOk);
  ASSERT_TRUE(engine.isStarted());

  // tick(n, a, b) sets the tick number, fires the timer by hand, waits for the cumulative run
  // counts a and b, then sleeps 10 ms so an extra run would show up at the next check.
  auto tick = [&](int number, size_t a_runs, size_t b_runs) {
    log.SetTick(number);
    engine.timer->onTimerSignal();
    EXPECT_TRUE(WaitFor([&] { return log.Count("A") == a_runs && log.Count("B") == b_runs; }))
        << "tick " << number;
    usleep(10000);  // no run beyond those expected
  };
  // Cumulative counts after ticks 1 to 6: A with divider 2 runs on ticks 2, 4 and 6; B with
  // divider 3 on ticks 3 and 6.
  const int expected_a[] = {0, 1, 1, 2, 2, 3};
  const int expected_b[] = {0, 0, 1, 1, 1, 2};
  for (int t = 1; t <= 6; ++t) tick(t, expected_a[t - 1], expected_b[t - 1]);
  EXPECT_THAT(log.Runs("A"), ElementsAre(2, 4, 6));
  EXPECT_THAT(log.Runs("B"), ElementsAre(3, 6));
  // Tick 6 triggers both tasks, and their last trigger times are equal, so both are stamped from
  // the same timer signal.
  EXPECT_EQ(a->latencyStat.triggerTime.load(), b->latencyStat.triggerTime.load());

  ASSERT_EQ(engine.stop().code, kOk);
  EXPECT_FALSE(a->running);
  EXPECT_FALSE(engine.timer->isRunning());
  // The counts checked by tick(7, 3, 2) prove that this signal ran nothing.
  engine.timer->onTimerSignal();  // disabled: no tick
  // Countdowns carry over across stop and start: A ran last on tick 6 and B on tick 6, so A runs
  // again on 8 and B on 9, as if no restart had happened.
  ASSERT_EQ(engine.start().code, kOk);
  tick(7, 3, 2);
  tick(8, 4, 2);
  tick(9, 4, 3);
  EXPECT_THAT(log.Runs("A"), ElementsAre(2, 4, 6, 8));
  EXPECT_THAT(log.Runs("B"), ElementsAre(3, 6, 9));

  // A task added to a started engine starts at once and counts from its addition.
  auto c = engine.addTask(log.Recorder("C"), Plain("C"), 1);
  // Interval 1 gives divider 1, so the very next tick, 10, runs C while A reaches 5 runs and B
  // stays at 3.
  ASSERT_TRUE(c->running);
  tick(10, 5, 3);
  EXPECT_THAT(log.Runs("C"), ElementsAre(10));
}

TEST_F(ZelSchedulerTest, OneShotTaskRunsAtOnceAndAgainOnStart) {
  ZelScheduler engine;
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  std::atomic<int> runs{0};
  // addTask without an interval makes a one-shot task: it runs once at once on an initialised but
  // unstarted engine, and afterwards its running flag is cleared.
  auto once = engine.addTask(
      [&] {
        ++runs;
        return Ok();
      },
      Plain("once"));
  ASSERT_TRUE(WaitFor([&] { return runs == 1 && !once->running; }));
  // start runs every one-shot task again, so the count reaches 2.
  ASSERT_EQ(engine.start().code, kOk);
  EXPECT_TRUE(WaitFor([&] { return runs == 2; }));
  // An empty function is refused for one-shot tasks with std::invalid_argument as well.
  EXPECT_THROW(engine.addTask(std::function<ZelSt()>(), Plain("none")), std::invalid_argument);
}

TEST_F(ZelSchedulerTest, FailedStartEndsTheThreadsItStarted) {
  ZelScheduler engine;
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  std::atomic<int> forever_runs{0};
  auto first = engine.addTask(
      [&] {
        ++forever_runs;
        return Ok();
      },
      Plain("first"), 1);
  // This function never returns, so its one-shot thread stays busy for the rest of the test.
  auto background = engine.addTask(
      [] {
        for (;;) pause();
        return Ok();
      },
      Plain("background"));
  // An attribute naming core 1023 makes this task's thread fail to start, which makes the whole
  // start fail.
  engine.addTask([] { return Ok(); }, PosixThread::Attr{"nowhere", 0, 1023}, 1);
  ::testing::internal::CaptureStdout();
  // The failing start reports kFault and undoes its own work: the earlier periodic thread is ended
  // and the timer left disabled.
  const int32_t status = engine.start().code;
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kFault);
  EXPECT_THAT(output, HasSubstr("the specified core does not exist"));
  EXPECT_FALSE(engine.isStarted());
  EXPECT_FALSE(first->hasThread());
  EXPECT_FALSE(first->running);
  // The one-shot task was running before this start and is not its to end.
  EXPECT_TRUE(background->hasThread());
  EXPECT_TRUE(background->running);
  engine.timer->onTimerSignal();  // the timer stays disabled
  usleep(10000);
  // The periodic task never ran, so no thread of the failed start was left to take the signal.
  EXPECT_EQ(forever_runs, 0);
}

TEST_F(ZelSchedulerTest, DestructionEndsRunningTasksAndOneShotThreads) {
  std::atomic<int> runs{0};
  std::atomic<int> sleeping{0};
  std::atomic<int> slept{0};
  // Taken just before the engine leaves scope, to time its destructor.
  std::chrono::steady_clock::time_point destroying;
  {
    ZelScheduler engine;
    ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
    engine.addTask(
        [&] {
          ++runs;
          return Ok();
        },
        Plain("counting"), 1);
    engine.addTask(
        [] {
          for (;;) pause();
          return Ok();
        },
        Plain("blocked"));
    // A run under way when the engine goes is waited for, not cut short.
    engine.addTask(
        [&] {
          ++sleeping;
          // A 100 ms run; slept reaching 1 after the destructor shows the run finished.
          usleep(100000);
          ++slept;
        },
        "sleeper", 1, 0, -1);
    ASSERT_EQ(engine.start().code, kOk);
    // One signal starts both periodic tasks: the counting task runs once and the sleeper enters
    // its sleep.
    engine.timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return runs == 1 && sleeping == 1; }));
    destroying = std::chrono::steady_clock::now();
  }
  // The destructor returns within 10 s even though the blocked one-shot task never leaves its
  // loop.
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::seconds(10));
  EXPECT_EQ(slept, 1);
  usleep(10000);
  // No run happens after destruction, so the count stays at 1.
  EXPECT_EQ(runs, 1);
}

TEST_F(ZelSchedulerTest, StopFromOneOfItsOwnTasksIsRefusedAndChangesNothing) {
  ZelScheduler engine;
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  std::atomic<int> status{0};
  std::atomic<int> runs{0};
  auto caller = engine.addTask(
      [&] {
        // Only the first run calls stop, from inside the task's own thread.
        if (++runs == 1) status = engine.stop().code;
        return Ok();
      },
      Plain("caller"), 1);
  ASSERT_EQ(engine.start().code, kOk);
  ::testing::internal::CaptureStdout();
  engine.timer->onTimerSignal();
  // stdout stays captured until the task answers, so the refusal message is caught.
  const bool answered = WaitFor([&] { return status != 0; });
  const std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered) << "the calling task never came back from stop";
  EXPECT_EQ(status, kFault);
  EXPECT_THAT(
      output,
      HasSubstr("[norvak::Scheduler] stop: cannot be called from a task of this scheduler"));
  // The refused stop changed nothing: the engine is still started and the next signal runs the
  // task a second time.
  EXPECT_TRUE(engine.isStarted());
  engine.timer->onTimerSignal();
  EXPECT_TRUE(WaitFor([&] { return runs == 2; })) << "the calling task no longer runs";
  EXPECT_EQ(engine.stop().code, kOk);
  // stop from the test thread does end the task's thread.
  EXPECT_FALSE(caller->hasThread());
}

// While stop waits for a task's run, the engine counts as not started: a task adding to the
// list would grow it under the stop's walk, and a task starting the engine would restart
// threads the stop has ended.
TEST_F(ZelSchedulerTest, AddTaskAndStartFromATaskDuringStopAreRefused) {
  std::atomic<int> other_runs{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> saw_stop{false};
  std::vector<std::string> answers;  // written by the task before `inside` clears
  std::atomic<int> start_status{0};
  // Records "accepted", or the text of a std::logic_error or any exception derived from it.
  auto answer = [&](const std::function<void()>& call) {
    try {
      call();
      answers.push_back("accepted");
    } catch (const std::logic_error& e) {
      answers.push_back(e.what());
    }
  };
  // Declared after what its tasks use, so that it ends them first.
  ZelScheduler engine;
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  engine.addTask(
      [&] {
        ++other_runs;
        return Ok();
      },
      Plain("other"), 1);
  auto caller = engine.addTask(
      [&] {
        inside = true;
        // Held until the stop has begun, and then well within its grace.
        saw_stop = WaitFor([&] { return !engine.isStarted(); });
        // Both addTask forms, periodic and one-shot, are tried while stop waits for this run.
        answer([&] { engine.addTask([] { return Ok(); }, Plain("periodic_late"), 1); });
        answer([&] { engine.addTask([] { return Ok(); }, Plain("one_shot_late")); });
        // start from a task returns kFault rather than throwing, and prints its refusal.
        start_status = engine.start().code;
        inside = false;
        return Ok();
      },
      Plain("caller"), 1);
  ASSERT_EQ(engine.start().code, kOk);
  engine.timer->onTimerSignal();
  // stop begins only once the caller task is inside its run, so its three calls happen while stop
  // waits for it.
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  ::testing::internal::CaptureStdout();
  // stop waits for the caller's run to end after its refused calls, then returns kOk.
  EXPECT_EQ(engine.stop().code, kOk);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(saw_stop);
  const std::string refusal =
      "[norvak::Scheduler] addTask: cannot be called from a task of this scheduler";
  EXPECT_THAT(answers, ElementsAre(refusal, refusal));
  EXPECT_EQ(start_status, kFault);
  EXPECT_THAT(
      output,
      HasSubstr("[norvak::Scheduler] start: cannot be called from a task of this scheduler"));
  // Only the two tasks added before start remain.
  EXPECT_EQ(engine.tasks.size(), 2u);
  EXPECT_FALSE(engine.isStarted());
  EXPECT_FALSE(caller->hasThread());
  EXPECT_FALSE(engine.timer->isRunning()) << "the timer was enabled again";
  const int other_after = other_runs;
  // A signal after stop must run nothing.
  engine.timer->onTimerSignal();
  usleep(10000);
  EXPECT_EQ(other_runs, other_after) << "a task runs after stop";
}

// Two stops at once, while a run is under way: the run's thread is ended and joined once,
// both stops succeed (the second finds the tasks ended) and neither hangs.
TEST_F(ZelSchedulerTest, TwoStopsAtOnceEndTheTasksOnce) {
  // Eight start and stop cycles, each racing two stops.
  constexpr int kCycles = 8;
  std::atomic<int> runs{0};
  ZelScheduler engine;
  ASSERT_EQ(engine.init(ZelScheduler::Attr{0, -1}).code, kOk);
  const auto task = engine.addTask(
      [&] {
        ++runs;
        // Each run lasts 100 ms, so both stops arrive while it is under way.
        usleep(100000);
        return Ok();
      },
      Plain("slow"), 1);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_EQ(engine.start().code, kOk);
    const int before = runs;
    engine.timer->onTimerSignal();
    ASSERT_TRUE(WaitFor([&] { return runs == before + 1; }));
    std::atomic<bool> go{false};
    int first = 0, second = 0;
    // Runs the race with a 60 s limit, labelled "one of two stops".
    testing_support::ReturnsWithin(
        [&] {
          // Both wait for one release, so that they reach stop within microseconds.
          std::thread one([&] {
            testing_support::SpinUntil(go);
            first = engine.stop().code;
          });
          std::thread two([&] {
            testing_support::SpinUntil(go);
            second = engine.stop().code;
          });
          // Gives both threads 1 ms to reach their spin before the release.
          usleep(1000);
          go = true;
          one.join();
          two.join();
        },
        std::chrono::seconds(60), "one of two stops");
    EXPECT_EQ(first, kOk);
    EXPECT_EQ(second, kOk);
    // After both stops: not started, no thread and running cleared, so the next cycle can start
    // again.
    EXPECT_FALSE(engine.isStarted());
    EXPECT_FALSE(task->hasThread());
    EXPECT_FALSE(task->running.load());
  }
}

TEST_F(ZelSchedulerTest, SecondInitReplacesTheTimerOfAStartedEngine) {
  ZelScheduler engine;
  // Period 1 with interval 1 gives divider 1, so the task runs on every tick of the engine's own
  // timer; more than 10 runs shows it ticks without manual signals.
  ASSERT_EQ(engine.init({0, -1}, 1).code, kOk);
  std::atomic<int> runs{0};
  engine.addTask(
      [&] {
        ++runs;
        return Ok();
      },
      Plain("counting"), 1);
  ASSERT_EQ(engine.start().code, kOk);
  ASSERT_TRUE(WaitFor([&] { return runs > 10; }));
  // A second init on the started engine succeeds, and the task keeps running on the new timer.
  ASSERT_EQ(engine.init({0, -1}, 1).code, kOk);
  const int after_reinit = runs;
  EXPECT_TRUE(WaitFor([&] { return runs > after_reinit + 10; })) << "the new timer does not tick";
  // uninit clears the task list and the initialised flag, after which start gives kFault.
  EXPECT_EQ(engine.uninit().code, kOk);
  EXPECT_FALSE(engine.isInitialized());
  EXPECT_TRUE(engine.tasks.empty());
  EXPECT_EQ(engine.start().code, kFault);
}

}  // namespace
}  // namespace scheduler
}  // namespace norvak
