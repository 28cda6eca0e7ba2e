// The robot's process is killed, a call made meanwhile fails, and a new robot process with the
// same serial starts a few seconds later: a call made as soon as it is up is answered within
// its own bound, on either remote-call channel. The killed robot's readers stay matched until
// their lease runs out, so the failed call's requests are still due then: they must not keep
// the new robot's replies from the new call.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/operations_rpc.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "sim/sim_robot.h"
#include "soak/child_process.h"

namespace norvak::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  bool data;  // the data-query channel, else the operation channel
  int down_seconds;
};

class RobotRestartTest : public ::testing::TestWithParam<Row> {
 protected:
  RobotRestartTest() : node_("norvak_oxa_default_node", 0, 10, {"127.0.0.1"}) {}

  // Starts the robot's process and waits until it says it is up.
  std::unique_ptr<soak::ChildProcess> StartRobot() {
    auto robot = std::make_unique<soak::ChildProcess>(
        std::vector<std::string>{NORVAK_SIM_ROBOT_PATH, "--serial", serial_, "--rate-hz", "100"});
    while (robot->ReadLine(std::chrono::seconds(10)).rfind("ready", 0) != 0) {
      if (!robot->Running()) {
        ADD_FAILURE() << "the simulated robot did not start";
        return nullptr;
      }
    }
    return robot;
  }

  // A work-coordinate list or a query of primitive states: true when answered.
  bool Call() {
    std::vector<std::string> list;
    return (GetParam().data ? data_.RequestPtStates(list) : ops_.RequestStringList(54, list))
               .code == 100000;
  }

  const std::string serial_ = sim::UniqueSerial();
  middleware::DefaultNode node_;
  oxa_impl::OperationsRPC ops_;
  oxa_impl::VYKDataRpc data_;
};

TEST_P(RobotRestartTest, CallMadeAsTheRobotComesBackIsAnswered) {
  auto robot = StartRobot();
  ASSERT_NE(robot, nullptr);
  std::string suffix = serial_;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  ASSERT_EQ(ops_.Init(node_, suffix).code, 100000);
  ASSERT_EQ(data_.Init(node_, suffix).code, 100000);
  bool answered = false;
  for (int i = 0; i < 5 && !answered; ++i) answered = Call();
  ASSERT_TRUE(answered) << "the robot did not answer before it was killed";

  ASSERT_EQ(kill(robot->pid(), SIGKILL), 0);
  robot.reset();
  EXPECT_FALSE(Call()) << "a call was answered while no robot ran";
  std::this_thread::sleep_for(std::chrono::seconds(GetParam().down_seconds));

  // The call is made as the new robot's process starts, so its first write goes while only
  // the killed robot's reader is known. The call's bound holds once the robot is up: when the
  // process took so long to come up that less than a second of the bound was left for the
  // discovery, the row proves nothing either way.
  const auto start = Clock::now();
  robot = std::make_unique<soak::ChildProcess>(
      std::vector<std::string>{NORVAK_SIM_ROBOT_PATH, "--serial", serial_, "--rate-hz", "100"});
  std::atomic<double> ready_after{-1};
  std::thread watcher([&] {
    while (robot->ReadLine(std::chrono::seconds(30)).rfind("ready", 0) != 0) {
      if (!robot->Running()) return;
    }
    ready_after = std::chrono::duration<double>(Clock::now() - start).count();
  });
  const bool answered_again = Call();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  watcher.join();
  const double bound = GetParam().data ? oxa_impl::VYKDataRpc::kTimeoutSec
                                       : 3 * oxa_impl::OperationsRPC::kTimeoutSec;
  std::cout << "[ restart ] down " << GetParam().down_seconds << " s: the robot was up after "
            << ready_after << " s, the call " << (answered_again ? "answered" : "failed")
            << " after " << took << " s\n";
  ASSERT_GE(ready_after, 0) << "the simulated robot did not start";
  if (ready_after < bound - 1.0) {
    EXPECT_TRUE(answered_again) << "the call made as the robot came back was not answered";
  }
}

INSTANTIATE_TEST_SUITE_P(Restarts, RobotRestartTest,
                         ::testing::Values(Row{false, 1}, Row{false, 2}, Row{false, 5},
                                           Row{false, 10}, Row{true, 1}, Row{true, 2}, Row{true, 5},
                                           Row{true, 10}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.data ? "queries" : "operations") +
                                  "_down_" + std::to_string(info.param.down_seconds) + "s";
                         });

}  // namespace
}  // namespace norvak::test
