// A Robot made and destroyed on a thread that is cancelled (pthread_cancel) meanwhile, as a
// scheduler's Stop cancels a run: the network library is never left half set up or half torn
// down, and the process lives on.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/device.h"
#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"
#include "tests/api/robot_to_make_fixture.h"
#include "tests/api/cancelled_thread.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa {
namespace {

struct Life {
  std::string serial;
  std::atomic<bool> made{false};
  std::atomic<bool> destroyed{false};
};

// A thread cancels itself once its Robot is made: the cancellation is pending while the Robot
// is destroyed, whose teardown (joining threads, ending the endpoints) is full of cancellation
// points. Acting on it there would end the process from inside a destructor.
void* DestroyWithCancellationPending(void* arg) {
  auto* life = static_cast<Life*>(arg);
  {
    Robot robot(life->serial, test::kLoopback, false);
    life->made = true;
    pthread_cancel(pthread_self());
  }
  life->destroyed = true;
  pthread_testcancel();
  return nullptr;
}

// A Device outlives its Robot (as it may) and holds the last share of the client core: its
// destruction tears the client down, with the same cancellation pending. Made in a function of
// its own that returns normally, so the forced unwind leaves no frame with scoped objects
// behind (the address sanitizer would read their stale redzones at the thread's exit).
__attribute__((noinline)) void DestroyLastShareOnceCancelled(Life& life) {
  std::unique_ptr<Device> device;
  {
    Robot robot(life.serial, test::kLoopback, false);
    device = std::make_unique<Device>(robot);
  }
  life.made = true;
  pthread_cancel(pthread_self());
  device.reset();
}

void* DestroyLastShareWithCancellationPending(void* arg) {
  auto* life = static_cast<Life*>(arg);
  DestroyLastShareOnceCancelled(*life);
  life->destroyed = true;
  pthread_testcancel();
  return nullptr;
}

// Runs `body` on a thread of a child process: the thread ends as cancelled after its
// destruction ran whole, and the process lives.
void ExpectDestroyedWholeThenCancelled(void* (*body)(void*)) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::SimRobot sim(sim::SimRobotOptions::ForTests());
        Life life;
        life.serial = sim.serial();
        pthread_t thread;
        if (pthread_create(&thread, nullptr, body, &life) != 0) std::_Exit(2);
        void* result = nullptr;
        pthread_join(thread, &result);
        std::_Exit(life.made && life.destroyed && result == PTHREAD_CANCELED ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RobotCancelledThreadTest, DestroyingARobotWithACancellationPendingRunsWhole) {
  ExpectDestroyedWholeThenCancelled(&DestroyWithCancellationPending);
}

TEST(RobotCancelledThreadTest, DestroyingTheLastShareOfTheClientWithACancellationPendingRunsWhole) {
  ExpectDestroyedWholeThenCancelled(&DestroyLastShareWithCancellationPending);
}

// A thread makes a Robot and is cancelled (as a scheduler's Stop cancels a run) at a given
// moment of the construction, or after it. The construction is cut between its steps (set-up,
// connection wait, each exchange), never inside one, and the thread ends as cancelled with
// everything the construction made torn down: whether the construction failed, was cut or
// finished first.
struct CancelCase {
  test::RobotShape robot;
  test::CutMoment moment;
};

std::string CaseName(const ::testing::TestParamInfo<CancelCase>& info) {
  return std::string(test::NameOf(info.param.robot)) + "_" + test::NameOf(info.param.moment);
}

struct Attempt {
  std::string serial;
  std::atomic<bool> made{false};
  std::atomic<bool> failed{false};
};

void* MakeThenAwaitCancellation(void* arg) {
  auto* attempt = static_cast<Attempt*>(arg);
  try {
    Robot robot(attempt->serial, test::kLoopback, false);
    attempt->made = true;
  } catch (const std::exception&) {
    attempt->failed = true;
  }
  for (;;) usleep(1000);
}

class RobotConstructorCancelledTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(RobotConstructorCancelledTest, ThreadEndsCancelledWithTheRobotTornDown) {
  using Clock = std::chrono::steady_clock;
  const CancelCase c = GetParam();
  test::RobotToMake robot(c.robot);
  const std::size_t threads_before = test::ThreadCount();
  Attempt attempt;
  attempt.serial = robot.serial;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &MakeThenAwaitCancellation, &attempt), 0);
  const bool on_time = robot.AwaitMoment(c.moment);
  const auto cancelled = Clock::now();
  pthread_cancel(thread);
  // A hang guard only: an exchange is bounded by 6 s.
  void* const result = test::JoinCancelledThread(thread);
  const std::chrono::duration<double> ended_in = Clock::now() - cancelled;
  std::printf(
      "[ cut      ] robot %s, cancelled at %s: the constructor %s, the thread ended "
      "%.2f s after the cancellation\n",
      test::NameOf(c.robot), test::NameOf(c.moment).c_str(),
      attempt.made     ? "returned"
      : attempt.failed ? "threw"
                       : "was cut",
      ended_in.count());
  EXPECT_TRUE(on_time) << "the robot never got the request";
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(norvak::test::WaitUntil([&] { return test::ThreadCount() <= threads_before; },
                                      std::chrono::seconds(10)))
      << test::ThreadCount() << " threads, " << threads_before << " before the Robot was made";
  if (robot.sim) {
    // The simulated robot still serves a Robot made afterwards.
    robot.sim->ClearFaults();
    Robot after(robot.serial, test::kLoopback, false);
    EXPECT_FALSE(after.plan_list().empty());
  }
}

using std::chrono::milliseconds;
using test::CutMoment;
using test::kRobotInfoProcedure;
using test::kServerVersionProcedure;
using test::RobotShape;
INSTANTIATE_TEST_SUITE_P(
    EachStep, RobotConstructorCancelledTest,
    ::testing::Values(
        // Early in the set-up, late in it, after it.
        CancelCase{RobotShape::kAnswers, {std::nullopt, milliseconds(1)}},
        CancelCase{RobotShape::kAnswers, {std::nullopt, milliseconds(150)}},
        CancelCase{RobotShape::kAnswers, {std::nullopt, milliseconds(400)}},
        // In the set-up, in the connection wait or after it failed (as fast as the set-up).
        CancelCase{RobotShape::kAbsent, {std::nullopt, milliseconds(1)}},
        CancelCase{RobotShape::kAbsent, {std::nullopt, milliseconds(1200)}},
        CancelCase{RobotShape::kAbsent, {std::nullopt, milliseconds(3000)}},
        // In the exchange that never gets its answer.
        CancelCase{RobotShape::kDropsRobotInfo, {kRobotInfoProcedure, milliseconds(100)}},
        // In the server version's exchange, in the robot information's.
        CancelCase{RobotShape::kAnswersLate, {kServerVersionProcedure, milliseconds(100)}},
        CancelCase{RobotShape::kAnswersLate, {kRobotInfoProcedure, milliseconds(100)}}),
    CaseName);

}  // namespace
}  // namespace norvak::oxa
