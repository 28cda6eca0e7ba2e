// Shared by the maintenance tests: a simulated robot, a Robot connected to it and a
// Maintenance, with helpers to read the joint move the routine sent and to steer the robot
// from a helper thread while the routine blocks.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/maintenance.h"
#include "api/robot.h"
#include "sim/param_text.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa::test {

using norvak::sim::Channel;
using norvak::sim::FaultRule;
using ::testing::HasSubstr;
using ::testing::StartsWith;

inline constexpr double kPi = 3.141592653589793;
inline constexpr const char* kTag = "[norvak::oxa::Maintenance::CalibrateJointTorqueSensors] ";

inline double Deg(double rad) {
  return rad / kPi * 180.0;
}

// The 13 target values (arm joints, then external axes) of the n-th primitive request.
inline std::vector<double> MoveJTarget(const norvak::sim::SimRobot& sim, std::size_t n = 0) {
  const auto requests = sim.operation_requests(21);
  if (requests.size() <= n || requests[n].long_string_args.empty()) return {};
  std::string name, params;
  if (!norvak::sim::SplitPrimitiveCommand(requests[n].long_string_args[0].to_string(), &name,
                                          &params) ||
      name != "MoveJ") {
    return {};
  }
  for (const auto& [key, value] : norvak::sim::SplitNamedList(params)) {
    if (key == "target") return norvak::sim::ParseNumbers(value);
  }
  return {};
}

class MaintenanceTest : public ConnectedRobotTest {
 protected:
  void SetUp() override {
    StartSim(SimOptions());
    Prepare();
    ConnectRobot();
    maintenance = std::make_unique<Maintenance>(*robot);
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
    maintenance.reset();
    robot.reset();
    sim.reset();
  }
  virtual norvak::sim::SimRobotOptions SimOptions() const {
    return norvak::sim::SimRobotOptions::ForTests();
  }
  // Runs before the Robot connects.
  virtual void Prepare() {}

  // Runs `action` on a helper thread once the n-th primitive request has arrived.
  void AfterPrimitive(std::size_t n, std::function<void()> action) {
    helper = std::thread([this, n, action = std::move(action)] {
      if (sim->WaitForRequests(Channel::kOperations, 21, n, std::chrono::seconds(20))) action();
    });
  }
  // Replaces the "reachedTarget" entry of every primitive-states reply (empty: removes it).
  void RewriteReachedTarget(const std::string& entry) {
    sim->SetQueryReplyHook(2, [entry](const auto&, auto& reply) {
      auto& list = reply.string_container;
      for (auto it = list.begin(); it != list.end();) {
        if (it->rfind("reachedTarget", 0) != 0) {
          ++it;
        } else if (entry.empty()) {
          it = list.erase(it);
        } else {
          *it++ = entry;
        }
      }
    });
  }

  std::unique_ptr<Maintenance> maintenance;
  std::thread helper;
};

}  // namespace norvak::oxa::test
