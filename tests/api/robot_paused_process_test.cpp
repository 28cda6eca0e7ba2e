// The robot's process paused with SIGSTOP for a minute while several threads call both
// channels, then resumed: the participants' leases run out meanwhile and the robot comes back
// with the same endpoints and answers what it had received. Every pose call returns its own
// coordinate's pose or fails, and once the robot answers again a call gets its own answer.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "api/work_coord.h"
#include "sim/sim_robot.h"
#include "soak/child_process.h"

namespace norvak::oxa::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RobotPausedProcessTest, EveryCallGetsItsOwnAnswerOrFails) {
  const std::string serial = sim::UniqueSerial();
  soak::ChildProcess robot_process({NORVAK_SIM_ROBOT_PATH, "--serial", serial, "--rate-hz", "100"});
  while (robot_process.ReadLine(std::chrono::seconds(10)).rfind("ready", 0) != 0) {
    ASSERT_TRUE(robot_process.Running()) << "the simulated robot did not start";
  }
  Robot robot(serial, {"127.0.0.1"}, false, false);
  WorkCoord work_coord(robot);
  // Coordinates of poses of their own: "C<k>" has x = k + 1.
  constexpr int kCoords = 16;
  for (int k = 0; k < kCoords; ++k) {
    work_coord.Add("C" + std::to_string(k), {k + 1.0, 0, 0, 1, 0, 0, 0});
  }

  std::atomic<bool> stop{false};
  std::atomic<int> other{0};
  std::atomic<int> next_coord{0};
  std::atomic<bool> resumed_flag{false};
  std::atomic<int> own_after_resume{0};
  Clock::time_point resumed;
  std::atomic<double> first_own_after{-1};
  const auto pose_call = [&] {
    const int k = next_coord++ % kCoords;
    try {
      const bool is_own = work_coord.pose("C" + std::to_string(k))[0] == k + 1.0;
      if (!is_own) ++other;
      if (is_own && resumed_flag && own_after_resume++ == 0) {
        first_own_after = std::chrono::duration<double>(Clock::now() - resumed).count();
      }
      return is_own;
    } catch (const std::exception&) {
      return false;
    }
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (!stop) pose_call();
    });
  }
  for (int t = 0; t < 2; ++t) {
    // The data channel: these answers are not told apart here, the calls only load it.
    callers.emplace_back([&] {
      while (!stop) {
        try {
          (void)robot.plan_info();
        } catch (const std::exception&) {
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(kill(robot_process.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  resumed = Clock::now();
  resumed_flag = true;
  ASSERT_EQ(kill(robot_process.pid(), SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(other, 0) << "calls returned another call's answer";

  std::cout << "[ recovery ] paused 60 s: the first own answer " << first_own_after
            << " s after the robot resumed, " << own_after_resume << " own answers in 10 s\n";
  EXPECT_GT(own_after_resume, 0) << "no call was answered after the robot resumed";
  EXPECT_EQ(other, 0) << "calls returned another call's answer";
}

}  // namespace
}  // namespace norvak::oxa::test
