// A simulated controller and a Robot connected to it, for one test or for a whole suite, and
// the small helpers the Robot tests share.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"

namespace norvak::oxa::test {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};

// Switches the mode and waits until the robot's stream reports it (the switch's reply can
// come before the next real-time states sample).
inline void SwitchTo(Robot& robot, Mode mode) {
  robot.SwitchMode(mode);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (robot.mode() != mode && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The exception's type and its whole message.
template <class Exception, class F>
void ExpectThrowWithMessage(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception type: " << e.what() << ", expected: " << message;
  }
}

// The message of what `call` throws, or "" when it throws nothing.
inline std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A fresh simulated controller and Robot for each test. Members go in reverse order: what a
// derived fixture adds on the robot first, then the robot, then the controller.
class ConnectedRobotTest : public ::testing::Test {
 protected:
  void StartSim(norvak::sim::SimRobotOptions options = norvak::sim::SimRobotOptions::ForTests()) {
    sim = std::make_unique<norvak::sim::SimRobot>(std::move(options));
  }
  void ConnectRobot(bool lite = false) {
    robot = std::make_unique<Robot>(sim->serial(), kLoopback, false, lite);
  }

  std::unique_ptr<norvak::sim::SimRobot> sim;
  std::unique_ptr<Robot> robot;
};

// One simulated controller and one Robot for the whole suite `Suite` (each suite has its own).
template <class Suite>
class SuiteRobotTest : public ::testing::Test {
 protected:
  static void Connect(norvak::sim::SimRobotOptions options) {
    sim_ = new norvak::sim::SimRobot(std::move(options));
    robot_ = new Robot(sim_->serial(), kLoopback, false);
  }
  static void TearDownTestSuite() {
    delete robot_;
    robot_ = nullptr;
    delete sim_;
    sim_ = nullptr;
  }

  static inline norvak::sim::SimRobot* sim_ = nullptr;
  static inline Robot* robot_ = nullptr;
};

}  // namespace norvak::oxa::test
