// A simulated controller and a Robot connected to it, with every log line captured; shared by
// the tests of control modes, plans, global variables and primitives.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa::test {

using namespace std::chrono_literals;
using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using norvak::test::LogCapture;
using norvak::test::WaitUntil;

// "<exception type name>: <message>" of what `call` throws, or "no exception".
inline std::string Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return std::string(typeid(e).name()) + ": " + e.what();
  }
  return "no exception";
}

template <class E>
std::string Expected(const std::string& message) {
  return std::string(typeid(E).name()) + ": " + message;
}

class RobotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimRobot>(SimOptions());
    robot = std::make_unique<Robot>(Serial(), kLoopback, true, Lite());
    // The first data sample has arrived (the constructor waits only for the real-time states).
    ASSERT_TRUE(WaitUntil([&] { return !robot->groups().empty() || Lite(); }, 3s));
  }
  void TearDown() override {
    robot.reset();
    sim.reset();
  }
  virtual SimRobotOptions SimOptions() const { return SimRobotOptions::ForTests(); }
  virtual std::string Serial() const { return sim->serial(); }
  virtual bool Lite() const { return false; }

  // Waits until the robot reports `mode`.
  bool WaitForMode(Mode mode) {
    return WaitUntil([&] { return robot->mode() == mode; }, 2s);
  }
  std::size_t Requests(uint16_t id) const { return sim->operation_requests(id).size(); }

  LogCapture log;
  std::unique_ptr<SimRobot> sim;
  std::unique_ptr<Robot> robot;
};

}  // namespace norvak::oxa::test
