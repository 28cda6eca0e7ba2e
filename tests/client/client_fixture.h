#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/oxa_client.h"
#include "log_capture.h"
#include "sim/sim_robot.h"

namespace norvak::test {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};

// A simulated robot and a client connected to it, with every log line captured.
class ConnectedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot = std::make_unique<norvak::sim::SimRobot>(RobotOptions());
    client = std::make_shared<norvak::oxa_impl::OXAClient>(kLoopback, Verbose());
    init_started = std::chrono::steady_clock::now();
    client->Init(robot->serial(), Lite());
  }
  void TearDown() override {
    client.reset();
    robot.reset();
  }
  virtual norvak::sim::SimRobotOptions RobotOptions() const {
    return norvak::sim::SimRobotOptions::ForTests();
  }
  virtual bool Verbose() const { return true; }
  virtual bool Lite() const { return false; }

  LogCapture log;
  // Right before the client's Init: the client wrote nothing to the robot earlier.
  std::chrono::steady_clock::time_point init_started;
  std::unique_ptr<norvak::sim::SimRobot> robot;
  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
};

}  // namespace norvak::test
