// The simulated robot without request recording (the standalone simulator): it keeps only
// counts, which the waits and counters still serve, and no request or motion command.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/raw_client.h"
#include "sim/sim_robot.h"

namespace norvak::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimRecordsTest, RecordingIsForTestsOnly) {
  EXPECT_TRUE(SimRobotOptions::ForTests().record_requests);
  EXPECT_FALSE(SimRobotOptions().record_requests);
}

TEST(SimRecordsTest, WithoutRecordingOnlyCountsAreKept) {
  SimRobotOptions options = SimRobotOptions::ForTests();
  options.record_requests = false;
  SimRobot robot(options);
  testing::RawClient client(robot.serial());
  ASSERT_TRUE(robot.WaitForClient(5s));

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Call(3).success);
  ASSERT_TRUE(client.Call(7, {5}).success);  // RT_JOINT_POSITION
  ASSERT_TRUE(client.Query(3).success);
  oxa_msgs::msg::MotionCommands commands;
  commands.joint_groups = {2};
  commands.joint_commands.resize(1);
  commands.joint_commands[0].q_d.assign(7, 0.1f);
  commands.joint_commands[0].dq_d.assign(7, 0.0f);
  // Best effort: the reader may still be matching, so send until one arrives.
  for (int i = 0; i < 100 && robot.motion_command_count() == 0; ++i) {
    client.PublishMotion(commands);
    std::this_thread::sleep_for(20ms);
  }

  EXPECT_EQ(robot.request_count(Channel::kOperations, 3), 3u);
  EXPECT_EQ(robot.request_count(Channel::kOperations, 7), 1u);
  EXPECT_EQ(robot.request_count(Channel::kOperations, 6), 0u);
  EXPECT_EQ(robot.request_count(Channel::kDataQuery, 3), 1u);
  EXPECT_TRUE(robot.WaitForRequests(Channel::kOperations, 3, 3, 1s));
  EXPECT_GT(robot.motion_command_count(), 0u);
  EXPECT_TRUE(robot.WaitForMotionCommands(1, 1s));
  EXPECT_TRUE(robot.operation_requests().empty());
  EXPECT_TRUE(robot.operation_requests(3).empty());
  EXPECT_TRUE(robot.query_requests().empty());
  EXPECT_TRUE(robot.motion_commands().empty());

  robot.ClearRecords();
  EXPECT_EQ(robot.request_count(Channel::kOperations, 3), 0u);
  EXPECT_EQ(robot.motion_command_count(), 0u);
}

}  // namespace
}  // namespace norvak::sim
