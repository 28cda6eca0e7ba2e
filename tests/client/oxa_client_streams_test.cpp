// The monitors and the stream services of a connected client, end to end against the
// simulated robot: connection loss and recovery, the timeliness flag, motion commands,
// the event log and malformed data-stream samples.
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.h"

namespace norvak::oxa_impl {
namespace {

using namespace std::chrono_literals;
using norvak::sim::Stream;
using norvak::test::ConnectedClientTest;
using norvak::test::WaitUntil;
using spdlog::level::info;
using spdlog::level::warn;

// Shared texts of the connection monitor's two transition lines, reused by both connection tests.
const char* const kConnected = "[norvak::oxa::Robot] Connected to the robot";
const char* const kDisconnected =
    "[norvak::oxa::Robot] Disconnected from the robot, waiting for reconnection ...";

class ClientStreamsTest : public ConnectedClientTest {};

TEST_F(ClientStreamsTest, DisconnectsWhenStatesStopAndReconnectsWhenTheyResume) {
  ASSERT_TRUE(log.WaitFor(info, kConnected, 2s));
  robot->StopStream(Stream::kRealtimeStates);
  const auto stopped = std::chrono::steady_clock::now();
  // The wait allows up to 5 s for the monitor to notice the silence.
  ASSERT_TRUE(WaitUntil([&] { return !client->connected.load(); }, 5s));
  // About 1.05 s of silence is needed; allow for a loaded machine above, none below.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 900ms);
  EXPECT_TRUE(log.WaitFor(warn, kDisconnected, 1s));
  // The heartbeat goes on while disconnected.
  robot->ClearRecords();
  EXPECT_TRUE(robot->WaitForHeartbeats(3, 2s));

  robot->ResumeStream(Stream::kRealtimeStates);
  ASSERT_TRUE(WaitUntil([&] { return client->connected.load(); }, 5s));
  // The count argument 2 waits for a second connected line: the first came at start-up, the second
  // comes from the reconnection.
  EXPECT_TRUE(log.WaitFor(info, kConnected, 1s, 2));
  // Exactly one warning covers the whole outage, even though it lasted over several 50 ms cycles.
  EXPECT_EQ(log.count(warn, kDisconnected), 1u);
}

class QuietClientTest : public ConnectedClientTest {
 protected:
  // Overriding Verbose makes the fixture build a client that is not verbose.
  bool Verbose() const override { return false; }
};

// The same outage and recovery as in the test above, but the quiet client must write none of their
// lines.
TEST_F(QuietClientTest, ConnectionMonitorLogsNothingWhenNotVerbose) {
  robot->StopStream(Stream::kRealtimeStates);
  ASSERT_TRUE(WaitUntil([&] { return !client->connected.load(); }, 5s));
  robot->ResumeStream(Stream::kRealtimeStates);
  ASSERT_TRUE(WaitUntil([&] { return client->connected.load(); }, 5s));
  EXPECT_EQ(log.count_text(kConnected), 0u);
  EXPECT_EQ(log.count_text(kDisconnected), 0u);
  // The check goes beyond these two texts: the whole outage leaves no info or warn line at all.
  EXPECT_EQ(log.count_level(info), 0u);
  EXPECT_EQ(log.count_level(warn), 0u);
}

TEST_F(ClientStreamsTest, TimelinessFlagRisesWithFastGrowthAndFallsOnceItLeavesTheWindow) {
  // Sets a baseline of 1000 failures and waits 1.5 s, so that this first jump no longer counts as
  // growth.
  robot->SetTimelinessFailures(1000);
  std::this_thread::sleep_for(1500ms);  // the first count has settled in the window
  EXPECT_FALSE(client->timeliness_limit_reached.load());

  // Traced with the limit in force here: 2 % of 1000 is 20, and 21 exceeds it, so the flag must
  // rise within 2 s.
  robot->SetTimelinessFailures(1021);  // growth 21 > 2 % of 1000
  ASSERT_TRUE(WaitUntil([&] { return client->timeliness_limit_reached.load(); }, 2s));
  // No further growth: the jump leaves the one-second window.
  ASSERT_TRUE(WaitUntil([&] { return !client->timeliness_limit_reached.load(); }, 3s));

  // The limit is written directly on the client and is read at its next check.
  client->timeliness_limit_percent = 100.0;  // now more than 1000 are needed
  // A first step of 1000 is not enough at 100 %. A second step of 1001 follows inside the window,
  // and the flag must rise.
  robot->SetTimelinessFailures(2021);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(client->timeliness_limit_reached.load());
  robot->SetTimelinessFailures(3022);
  EXPECT_TRUE(WaitUntil([&] { return client->timeliness_limit_reached.load(); }, 2s));
}

TEST_F(ClientStreamsTest, MotionCommandsArriveWithTheirGroupsAndSequenceNumbers) {
  auto& pub = client->motion_commands_pub;
  oxa_msgs::msg::JointCommands joint;
  joint.tau_d = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  joint.disable_gravity_comp = true;
  // The arguments are the commands, their joint groups and the sequence number: one command for
  // group 2, sequence 7.
  pub.SetJointCommands({joint}, {2}, 7);
  ASSERT_EQ(pub.Publish().code, 100000);
  oxa_msgs::msg::CartesianCommands cart{};
  cart.pose_d = {0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f};
  // Two Cartesian commands for groups 3 and 4, sequence 8. The joint command set before is not
  // cleared by this call.
  pub.SetCartesianCommands({cart, cart}, {3, 4}, 8);
  ASSERT_EQ(pub.Publish().code, 100000);
  // Clear empties everything, so the third message must equal a default-constructed
  // MotionCommands.
  pub.Clear();
  ASSERT_EQ(pub.Publish().code, 100000);

  // All three messages must arrive, in publishing order, within 3 s.
  ASSERT_TRUE(robot->WaitForMotionCommands(3, 3s));
  const auto received = robot->motion_commands();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].sequence_num, 7u);
  EXPECT_EQ(received[0].joint_groups, (std::vector<uint16_t>{2}));
  ASSERT_EQ(received[0].joint_commands.size(), 1u);
  EXPECT_EQ(received[0].joint_commands[0].tau_d, joint.tau_d);
  EXPECT_TRUE(received[0].joint_commands[0].disable_gravity_comp);
  EXPECT_TRUE(received[0].cartesian_commands.empty());
  // The second fill keeps the joint command of the first.
  EXPECT_EQ(received[1].sequence_num, 8u);
  EXPECT_EQ(received[1].joint_groups, (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(received[1].joint_commands.size(), 1u);
  ASSERT_EQ(received[1].cartesian_commands.size(), 2u);
  EXPECT_EQ(received[1].cartesian_commands[1].pose_d, cart.pose_d);
  EXPECT_EQ(received[2], oxa_msgs::msg::MotionCommands{});
}

TEST_F(ClientStreamsTest, EventsAreKeptInOrderAndEchoedAtTheirLevels) {
  struct Sent {
    uint16_t level;
    int32_t id;
    const char* description;
  };
  // Levels 1 to 4 map to info, warn, err and critical. Level 0 and level 9 are stored like the
  // others but never echoed to the log.
  const std::vector<Sent> sent{{1, 11, "info event"},    {2, 22, "warn event"},
                               {3, 42, "error event"},   {4, 44, "critical event"},
                               {0, 50, "unknown event"}, {9, 90, "future level"}};
  // The simulator reports its write result unreliably; what arrives is what counts.
  for (const Sent& s : sent) robot->PublishEvent(s.level, s.id, s.description);
  // The wait lasts until all six events are stored. The stored list keeps the order in which they
  // were sent.
  ASSERT_TRUE(
      WaitUntil([&] { return client->vyk_log_event.GetEvents().size() == sent.size(); }, 5s));
  const auto events = client->vyk_log_event.GetEvents();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(static_cast<int>(events[i].level), sent[i].level);
    EXPECT_EQ(events[i].id, sent[i].id);
    EXPECT_EQ(events[i].description, sent[i].description);
  }
  EXPECT_EQ(log.count(info, "[Event Log] [11] info event"), 1u);
  EXPECT_EQ(log.count(warn, "[Event Log] [22] warn event"), 1u);
  EXPECT_EQ(log.count(spdlog::level::err, "[Event Log] [42] error event"), 1u);
  EXPECT_EQ(log.count(spdlog::level::critical, "[Event Log] [44] critical event"), 1u);
  // Counting text at every level shows that the unknown levels produce no log line of any kind.
  EXPECT_EQ(log.count_text("[Event Log] [50] unknown event"), 0u);
  EXPECT_EQ(log.count_text("[Event Log] [90] future level"), 0u);
}

TEST_F(ClientStreamsTest, MalformedStreamSamplesAreReportedByTheQueriesAndStatusStaysCurrent) {
  ASSERT_TRUE(WaitUntil([&] { return !client->vyk_data_stream.GetRobotStates().empty(); }, 3s));
  // The hook appends group 5 without matching data and sets the safety state to -1, so each sample
  // from now on is malformed.
  robot->SetBasicDataHook([](norvak_vyk_msgs::msg::AllBasicStreamData& sample) {
    sample.joint_groups.push_back(5);
    sample.system_status.safety_state = -1;
  });
  // The status of the malformed samples arrives; the listener itself logs nothing.
  ASSERT_TRUE(WaitUntil(
      [&] { return static_cast<int>(client->vyk_data_stream.SafetyBoardState()) == -1; }, 3s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.count_level(spdlog::level::err), 0u);
  // With malformed samples, the query returns empty. The error lines counted below are written by
  // this one call, since no error line existed just before it.
  EXPECT_TRUE(client->vyk_data_stream.GetRobotStates().empty());
  EXPECT_EQ(log.count(spdlog::level::err,
                      "[norvak::oxa::Robot] The received data contains invalid joint group "
                      "index [5]"),
            1u);
  // Here the expected number of groups is 0, while one joint entry and one Cartesian entry are
  // present.
  EXPECT_EQ(log.count(spdlog::level::err,
                      "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data "
                      "size is 1, cartesian_data size is 1, expected number of joint groups is 0"),
            1u);

  // An empty hook restores normal samples. The states come back, and the safety state again
  // matches the robot's.
  robot->SetBasicDataHook({});
  EXPECT_TRUE(WaitUntil([&] { return !client->vyk_data_stream.GetRobotStates().empty(); }, 3s));
  EXPECT_EQ(static_cast<int>(client->vyk_data_stream.SafetyBoardState()), robot->safety_state());
}

TEST_F(ClientStreamsTest, DataStreamCarriesTheActiveToolsTcpAndContactTriples) {
  ASSERT_TRUE(WaitUntil([&] { return !client->vyk_data_stream.GetRobotStates().empty(); }, 3s));
  for (const auto& lists : {client->vyk_data_stream.GetMultiContactForces(),
                            client->vyk_data_stream.GetMultiContactPositions()}) {
    ASSERT_FALSE(lists.empty());
    for (const auto& [group, values] : lists) {
      EXPECT_FALSE(values.empty());
      // Each list holds x, y and z values per contact, so its length must be a multiple of 3; the
      // failure message names the group.
      EXPECT_EQ(values.size() % 3, 0u) << "group " << static_cast<int>(group);
    }
  }
  // The flange points down (half turn about x); a tool 0.12 m long puts the TCP below it.
  ASSERT_EQ(client->operations_rpc.UpdateTool(33, "PlateGripper", norvak::oxa::ToolParams{}).code,
            100000);
  // The wait lasts until the TCP lies more than 0.1 m below the flange, which shows that the new
  // tool has reached the stream.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto states = client->vyk_data_stream.GetRobotStates();
        return !states.empty() &&
               states.begin()->second.tcp_pose[2] < states.begin()->second.flange_pose[2] - 0.1;
      },
      3s));
  const auto arm = client->vyk_data_stream.GetRobotStates().begin()->second;
  // The expected TCP is the flange pose with z lowered by 0.12. The orientation, entries 3 to 6,
  // is unchanged; each entry is checked within 1e-6.
  const std::array<double, 7> expected{
      arm.flange_pose[0], arm.flange_pose[1], arm.flange_pose[2] - 0.12, arm.flange_pose[3],
      arm.flange_pose[4], arm.flange_pose[5], arm.flange_pose[6]};
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(arm.tcp_pose[i], expected[i], 1e-6) << i;
}

TEST_F(ClientStreamsTest, RealtimeStatesReachTheGetters) {
  robot->SetRealtimeStatesHook([](oxa_msgs::msg::RealtimeStates& sample) {
    sample.gripper_states.width = 0.05f;
    sample.gripper_states.force = 20.0f;
    sample.gripper_states.is_moving = true;
    sample.system_status.program_running = true;
    sample.system_status.ctrl_mode = 13;  // beyond the known modes: passed on unchanged
  });
  ASSERT_TRUE(WaitUntil([&] { return client->rt_states_sub.ProgramRunning(); }, 3s));
  ASSERT_TRUE(WaitUntil(
      [&] { return static_cast<int>(client->rt_states_sub.CurrExtCtrlMode()) == 13; }, 3s));
  const auto gripper = client->rt_states_sub.GripperStates();
  // The getter returns the sent float widened to double. The expected value is therefore 0.05f
  // widened, not 0.05 exactly.
  EXPECT_EQ(gripper.width, static_cast<double>(0.05f));
  EXPECT_EQ(gripper.force, 20.0);
  EXPECT_TRUE(gripper.is_moving);
}

}  // namespace
}  // namespace norvak::oxa_impl
