// A robot that appeared moments ago and answers its first requests of each id 300 ms late:
// the update, which changes the robot, runs there once per wait and the call succeeds. Writing
// it again while the robot is new (as the rewrites for a robot that may have missed a write
// did) would make the robot run it twice, though its caller sees one success. The robot appears
// for the first time, then twice more as a replacement with the same serial.
#include <array>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/operations_rpc.h"
#include "middleware/default_node.h"
#include "sim/sim_robot.h"

namespace norvak::test {
namespace {

constexpr std::uint16_t kUpdateWorkCoord = 51;

TEST(NewRobotLateReplyTest, UpdateRunsOnceAndSucceeds) {
  middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  sim::SimRobotOptions options = sim::SimRobotOptions::ForTests();
  oxa_impl::OperationsRPC ops;
  std::unique_ptr<sim::SimRobot> robot;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("robot " + std::to_string(round));
    robot.reset();
    robot = std::make_unique<sim::SimRobot>(options);
    if (round == 1) {
      ASSERT_EQ(ops.Init(node, robot->topic_suffix()).code, 100000);
    }
    // Its first reply to each id the call may write, the reads that settle earlier requests
    // included, leaves 300 ms late.
    sim::FaultRule late{sim::FaultRule::Kind::kDelay};
    late.delay = std::chrono::milliseconds(300);
    late.times = 1;
    for (const std::uint16_t id : {std::uint16_t{3}, std::uint16_t{36}, std::uint16_t{54},
                                   std::uint16_t{40}, kUpdateWorkCoord}) {
      robot->InjectFault(sim::Channel::kOperations, id, late);
    }

    oxa_impl::GeneralCallArgs args;
    args.string_args = {"Table"};
    args.float_args = {static_cast<float>(round), 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(ops.GeneralCall(kUpdateWorkCoord, args).code, 100000);
    // A second copy, if one was written, arrives within this.
    robot->WaitForRequests(sim::Channel::kOperations, kUpdateWorkCoord, 2,
                           std::chrono::milliseconds(1500));
    EXPECT_EQ(robot->request_count(sim::Channel::kOperations, kUpdateWorkCoord), 1u);
    std::array<float, 7> pose{};
    ASSERT_TRUE(robot->work_coord_pose("Table", pose));
    EXPECT_EQ(pose[0], static_cast<float>(round));
  }
}

}  // namespace
}  // namespace norvak::test
