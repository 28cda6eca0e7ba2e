// A Robot made and destroyed on a thread that is cancelled (pthread_cancel) meanwhile, as a
// scheduler's Stop cancels a run: the construction and the destruction run whole, so the
// network library is never left half set up or half torn down.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa {
namespace {

struct Life {
  std::string serial;
  std::atomic<bool> made{false};
  std::atomic<bool> destroyed{false};
};

void* MakeAndDestroy(void* arg) {
  auto* life = static_cast<Life*>(arg);
  {
    Robot robot(life->serial, test::kLoopback, false);
    life->made = true;
  }
  life->destroyed = true;
  return nullptr;
}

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

TEST(RobotCancelledThreadTest, DestroyingARobotWithACancellationPendingRunsWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::SimRobot sim(sim::SimRobotOptions::ForTests());
        Life life;
        life.serial = sim.serial();
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &DestroyWithCancellationPending, &life) != 0) {
          std::_Exit(2);
        }
        void* result = nullptr;
        pthread_join(thread, &result);
        std::_Exit(life.made && life.destroyed && result == PTHREAD_CANCELED ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RobotCancelledThreadTest, MakingARobotRunsWhole) {
  sim::SimRobot sim(sim::SimRobotOptions::ForTests());
  // Cancelled early in the construction and late in it.
  for (const useconds_t delay : {1000u, 150000u, 400000u}) {
    SCOPED_TRACE("cancelled after " + std::to_string(delay) + " us");
    Life life;
    life.serial = sim.serial();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &MakeAndDestroy, &life), 0);
    usleep(delay);
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(life.made) << "cut inside the constructor";
    EXPECT_TRUE(life.destroyed);
  }
  // The simulated robot still serves a Robot made afterwards.
  Robot after(sim.serial(), test::kLoopback, false);
  EXPECT_FALSE(after.plan_list().empty());
}

}  // namespace
}  // namespace norvak::oxa
