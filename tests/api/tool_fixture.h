// Shared by the tests of work coordinates, tools and safety settings: a simulated robot and a
// Robot connected to it, and the exception text of a call.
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
#include "tests/client/log_capture.h"

namespace norvak::oxa::test {

using namespace std::chrono_literals;
using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using norvak::test::WaitUntil;

inline const std::vector<std::string> kLoopback{"127.0.0.1"};

// "<exception type>: <message>" of what `call` throws, or "no exception".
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

class AccessoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimRobot>(SimOptions());
    robot = std::make_unique<Robot>(sim->serial(), kLoopback, false, Lite());
    if (Lite()) {
      // A lite robot waits for nothing and has no data stream: its first real-time states.
      ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::IDLE; }, 3s));
    } else {
      // The first data sample has arrived (the constructor waits only for the real-time states).
      ASSERT_TRUE(WaitUntil([&] { return !robot->groups().empty(); }, 3s));
    }
  }
  void TearDown() override {
    robot.reset();
    sim.reset();
  }
  virtual SimRobotOptions SimOptions() const { return SimRobotOptions::ForTests(); }
  virtual bool Lite() const { return false; }

  // Requests of this operation id received so far.
  std::size_t Sent(uint16_t id) const { return sim->request_count(Channel::kOperations, id); }

  std::unique_ptr<SimRobot> sim;
  std::unique_ptr<Robot> robot;
};

// One simulated robot and one Robot for a whole test suite (a connection takes over a second);
// each test starts with the robot in IDLE mode, the safety board NORMAL, no injected fault and
// no recorded request. Tests put back the tables they change.
class SharedRobotFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      shared_sim_ = new SimRobot(SimRobotOptions::ForTests());
      shared_robot_ = new Robot(shared_sim_->serial(), kLoopback, false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  static void TearDownTestSuite() {
    delete shared_robot_;
    delete shared_sim_;
    shared_robot_ = nullptr;
    shared_sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(shared_robot_, nullptr);
    sim = shared_sim_;
    robot = shared_robot_;
    sim->ClearFaults();
    sim->SetCtrlMode(1);
    sim->SetSafetyState(12);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return robot->mode() == Mode::IDLE && !robot->reduced() && !robot->groups().empty();
        },
        3s));
    sim->ClearRecords();
  }

  std::size_t Sent(uint16_t id) const { return sim->request_count(Channel::kOperations, id); }

  SimRobot* sim = nullptr;
  Robot* robot = nullptr;

 private:
  static inline SimRobot* shared_sim_ = nullptr;
  static inline Robot* shared_robot_ = nullptr;
};

}  // namespace norvak::oxa::test
