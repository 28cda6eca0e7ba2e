// A Robot and a Scheduler running real-time tasks in one program, as users run them: the
// tasks' threads (SCHED_FIFO, pinned, process memory locked) must leave the client's threads
// enough of the machine to connect, reconnect and keep receiving the robot's states.
// Needs SCHED_FIFO rights, CPU 1 and memory locking; skips without them.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "scheduler/scheduler.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"
#include "tests/api/robot_to_make_fixture.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa {
namespace {

using Clock = std::chrono::steady_clock;
using test::kLoopback;

// Whether this process may lock its memory and run a SCHED_FIFO thread on CPU 1, probed
// where this process keeps its own set-up (a child for the lock, a scratch thread for FIFO).
const char* MissingPrivilege() {
  const pid_t pid = fork();
  if (pid == 0) _exit(mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "needs CAP_IPC_LOCK or an unlimited RLIMIT_MEMLOCK";
  }
  bool ok = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(1, &set);
    ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 &&
         pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
  });
  probe.join();
  return ok ? nullptr : "needs SCHED_FIFO rights and a CPU numbered 1";
}

// Busy for `span`, as a control task computing; never longer.
void Work(std::chrono::microseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
  }
}

TEST(RobotBesideSchedulerTest, ConnectsReconnectsAndKeepsStreamingWhileTasksRun) {
  if (const char* missing = MissingPrivilege()) GTEST_SKIP() << missing;
  sim::SimRobot sim(sim::SimRobotOptions::ForTests());
  Robot steady(sim.serial(), kLoopback, false);
  ASSERT_TRUE(steady.connected());

  // A 1 kHz control task on every CPU the scheduler allows (2 and up, at most four), each
  // computing 200 us per period at the highest task priority, plus the scheduler's own
  // 1 ms timer at the top priority on CPU 1.
  Scheduler scheduler;
  std::vector<std::unique_ptr<std::atomic<int>>> runs;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (int cpu = 2; cpu < cpus && cpu < 6; ++cpu) {
    runs.push_back(std::make_unique<std::atomic<int>>(0));
    std::atomic<int>* count = runs.back().get();
    scheduler.AddTask(
        [count] {
          Work(std::chrono::microseconds(200));
          ++*count;
        },
        "control_" + std::to_string(cpu), 1, scheduler.max_priority(), cpu);
  }
  // One task free to run on any CPU, as a user's slower loop.
  runs.push_back(std::make_unique<std::atomic<int>>(0));
  std::atomic<int>* any_cpu = runs.back().get();
  scheduler.AddTask(
      [any_cpu] {
        Work(std::chrono::microseconds(500));
        ++*any_cpu;
      },
      "planner", 2, scheduler.max_priority() - 1, -1);
  scheduler.Start();

  // The robot connected before the tasks started must keep receiving its states meanwhile.
  // The client calls it disconnected after a second without a state, which a loaded machine
  // brings by itself, and connected again at the next one; tasks that starved the client's
  // threads would do so as long as they run. So it must be seen connected in every cycle: a
  // cycle's construction needs more turns of the client's threads than a state does.
  std::atomic<bool> watching{true};
  std::atomic<bool> seen_connected{false};
  std::thread watcher([&] {
    while (watching) {
      if (steady.connected()) seen_connected = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Every construction waits for the robot's states within the client's own 2 s wait.
  for (int cycle = 0; cycle < 5; ++cycle) {
    seen_connected = false;
    try {
      const auto start = Clock::now();
      Robot robot(sim.serial(), kLoopback, false);
      EXPECT_TRUE(robot.connected()) << "cycle " << cycle;
      // The constructor waits for the real-time states only; the data stream, matched by the
      // same discovery, follows within as long again (3 s at least).
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      EXPECT_TRUE(norvak::test::WaitUntil(
          [&] { return !robot.states().empty(); },
          std::max<std::chrono::milliseconds>(took, std::chrono::seconds(3))))
          << "cycle " << cycle;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cycle " << cycle << ": " << e.what();
    }
    EXPECT_TRUE(seen_connected || steady.connected()) << "cycle " << cycle;
  }
  watching = false;
  watcher.join();
  EXPECT_FALSE(steady.states().empty());
  scheduler.Stop();
  for (const auto& count : runs) EXPECT_GT(count->load(), 0) << "a task never ran";
}

// Runs `call` on its own thread; ends the whole test program with a failure when it has not
// returned within `bound`: a call hung on a locked channel could never be joined.
void ReturnsWithin(const std::function<void()>& call, std::chrono::seconds bound,
                   const std::string& what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread caller([call, done] {
    call();
    *done = true;
  });
  if (!norvak::test::WaitUntil([&] { return done->load(); }, bound)) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what.c_str(),
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
}

// A call that returns or fails; only a hang is a fault here.
void PlanListOrFailure(const Robot& robot) {
  try {
    robot.plan_list();
  } catch (const std::exception&) {
  }
}

// Generous for a loaded machine: one exchange is bounded by 6 s, Stop by the grace more.
constexpr std::chrono::seconds kCallBound{40};
constexpr uint16_t kPlanListProcedure = 23;

// Runs of scheduler tasks calling the robot without pause, beside a user thread doing the
// same: a Stop that cuts runs inside those calls (waiting for their turn on the channel)
// leaves the channel usable, for main and for the user thread.
TEST(RobotBesideSchedulerTest, RunsCutInsideCallsLeaveTheRobotUsable) {
  if (const char* missing = MissingPrivilege()) GTEST_SKIP() << missing;
  sim::SimRobot sim(sim::SimRobotOptions::ForTests());
  Robot robot(sim.serial(), kLoopback, false);
  ASSERT_TRUE(robot.connected());
  std::atomic<bool> user_calling{true};
  std::atomic<int> user_calls{0};
  std::thread user([&] {
    while (user_calling) {
      PlanListOrFailure(robot);
      ++user_calls;
    }
  });
  {
    Scheduler scheduler;
    for (const char* name : {"caller_a", "caller_b"}) {
      scheduler.AddTask(
          [&robot] {
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < end) PlanListOrFailure(robot);
          },
          name, 10, 0, -1);
    }
    scheduler.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ReturnsWithin([&] { scheduler.Stop(); }, kCallBound, "Stop");
  }
  ReturnsWithin([&] { EXPECT_FALSE(robot.plan_list().empty()); }, kCallBound,
                "plan_list from main after Stop");
  const int before = user_calls;
  ReturnsWithin(
      [&] {
        while (user_calls < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      kCallBound, "plan_list from the user thread after Stop");
  user_calling = false;
  user.join();
}

// A run waiting for its turn behind another caller's slow exchange is cut by Stop and gives
// its turn up: the channel serves the next caller once the slow exchange is over.
TEST(RobotBesideSchedulerTest, RunCutWhileQueuedBehindAnotherCallerGivesItsTurnUp) {
  if (const char* missing = MissingPrivilege()) GTEST_SKIP() << missing;
  sim::SimRobot sim(sim::SimRobotOptions::ForTests());
  Robot robot(sim.serial(), kLoopback, false);
  ASSERT_TRUE(robot.connected());
  std::atomic<bool> go{false};
  std::atomic<int> queued_runs{0}, finished_runs{0};
  Scheduler scheduler;
  scheduler.AddTask(
      [&] {
        if (!go.exchange(false)) return;
        ++queued_runs;
        PlanListOrFailure(robot);
        ++finished_runs;
      },
      "queued", 10, 0, -1);
  scheduler.Start();

  // The next reply comes 4 s late: the user's call holds the channel well past Stop's grace.
  sim::FaultRule late{sim::FaultRule::Kind::kDelay};
  late.delay = std::chrono::milliseconds(4000);
  late.times = 1;
  sim.InjectFault(sim::Channel::kOperations, kPlanListProcedure, late);
  const std::size_t requests = sim.request_count(sim::Channel::kOperations, kPlanListProcedure);
  std::thread user([&] { PlanListOrFailure(robot); });
  ASSERT_TRUE(sim.WaitForRequests(sim::Channel::kOperations, kPlanListProcedure, requests + 1,
                                  std::chrono::seconds(10)));
  go = true;
  ASSERT_TRUE(
      norvak::test::WaitUntil([&] { return queued_runs.load() > 0; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the run takes its ticket
  ReturnsWithin([&] { scheduler.Stop(); }, kCallBound, "Stop");
  EXPECT_EQ(finished_runs, 0) << "the queued run was not cut";
  ReturnsWithin([&] { user.join(); }, kCallBound, "the user's slow call");
  ReturnsWithin([&] { EXPECT_FALSE(robot.plan_list().empty()); }, kCallBound,
                "plan_list from main after Stop");
}

// A run making a Robot is cut by Stop: the construction is cut between its steps, whole
// exchanges kept, so Stop keeps its bound of the grace plus one exchange; the process lives,
// the run's thread ends and whatever the construction made is torn down. The time Stop took
// is printed for each robot.
struct StopCase {
  test::RobotShape robot;
  test::CutMoment moment;  // when Stop is called
};

class RobotConstructorCutByStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(RobotConstructorCutByStopTest, StopEndsTheRunAndTearsTheRobotDown) {
  if (const char* missing = MissingPrivilege()) GTEST_SKIP() << missing;
  const StopCase c = GetParam();
  test::RobotToMake robot(c.robot);
  const std::size_t threads_before = test::ThreadCount();
  std::atomic<bool> go{false};
  std::atomic<int> started{0}, ended{0};
  {
    Scheduler scheduler;
    scheduler.AddTask(
        [&] {
          if (!go.exchange(false)) return;
          ++started;
          try {
            Robot made(robot.serial, kLoopback, false);
          } catch (const std::exception&) {
          }
          ++ended;
        },
        "maker", 10, 0, -1);
    scheduler.Start();
    go = true;
    ASSERT_TRUE(
        norvak::test::WaitUntil([&] { return started.load() > 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(robot.AwaitMoment(c.moment)) << "the robot never got the request";
    const auto stop_start = Clock::now();
    ReturnsWithin([&] { scheduler.Stop(); }, kCallBound, "Stop");
    const std::chrono::duration<double> took = Clock::now() - stop_start;
    std::printf("[ stop     ] robot %s, Stop at %s: Stop took %.2f s, the run %s\n",
                test::NameOf(c.robot), test::NameOf(c.moment).c_str(), took.count(),
                ended.load() > 0 ? "ended by itself" : "was cut");
  }
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(norvak::test::WaitUntil([&] { return test::ThreadCount() <= threads_before; },
                                      std::chrono::seconds(10)))
      << test::ThreadCount() << " threads, " << threads_before << " before the scheduler";
  if (robot.sim) {
    robot.sim->ClearFaults();
    Robot after(robot.serial, kLoopback, false);
    EXPECT_FALSE(after.plan_list().empty());
  }
}

using std::chrono::milliseconds;
using test::RobotShape;
INSTANTIATE_TEST_SUITE_P(
    EachRobot, RobotConstructorCutByStopTest,
    ::testing::Values(
        // Stop in the set-up: the grace ends in the connection wait, or after the constructor.
        StopCase{RobotShape::kAnswers, {std::nullopt, milliseconds(100)}},
        StopCase{RobotShape::kAbsent, {std::nullopt, milliseconds(100)}},
        // Stop in the exchange that never gets its answer, in the first of two late ones.
        StopCase{RobotShape::kDropsRobotInfo, {test::kRobotInfoProcedure, milliseconds(0)}},
        StopCase{RobotShape::kAnswersLate, {test::kServerVersionProcedure, milliseconds(0)}}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return std::string(test::NameOf(info.param.robot));
    });

}  // namespace
}  // namespace norvak::oxa
