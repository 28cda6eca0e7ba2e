// The simulated robot on the wire, driven by a bare middleware client: replies by
// procedure id, recorded requests, fault injection, streams, motion commands, heartbeats
// and the event log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "sim/sim_robot.h"
#include "sim/raw_client.h"

namespace norvak::sim {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

class SimRobotTest : public ::testing::Test {
 protected:
  // One robot and one client for the whole suite: starting them costs most of a second.
  static void SetUpTestSuite() {
    robot_ = new SimRobot(SimRobotOptions::ForTests());
    client_ = new RawClient(robot_->serial());
    ASSERT_TRUE(robot_->WaitForClient(5s));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete robot_;
  }
  void SetUp() override {
    robot_->ClearFaults();
    robot_->ClearRecords();
    robot_->SetRealtimeStatesHook(nullptr);
    robot_->SetBasicDataHook(nullptr);
    robot_->ResumeStream(Stream::kRealtimeStates);
    robot_->ResumeStream(Stream::kBasicData);
    client_->Call(7, {1});  // IDLE
  }

  static SimRobot* robot_;
  static RawClient* client_;
};

SimRobot* SimRobotTest::robot_ = nullptr;
RawClient* SimRobotTest::client_ = nullptr;

TEST_F(SimRobotTest, OperationRepliesEchoTheIdWithTheirLayout) {
  auto version = client_->Call(3);
  EXPECT_TRUE(version.success);
  EXPECT_EQ(version.procedure_id, 3u);
  EXPECT_EQ(version.string_container, std::vector<std::string>{"v2.0"});

  auto info = client_->Call(6);
  EXPECT_TRUE(info.success);
  EXPECT_EQ(info.int_container, (std::vector<int32_t>{0, 7, 7, 1}));
  EXPECT_EQ(info.float_container.size(), 28u);

  auto urdf = client_->Call(5, {}, {robot_->serial() + ".urdf"});
  ASSERT_TRUE(urdf.success);
  EXPECT_EQ(std::string(urdf.raw_bytes_container.begin(), urdf.raw_bytes_container.end()),
            robot_->urdf());
  EXPECT_EQ(static_cast<uint32_t>(urdf.int_container.at(0)), Crc32(urdf.raw_bytes_container));

  auto unknown = client_->Call(4);
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.procedure_id, 4u);
}

TEST_F(SimRobotTest, DataQueriesAnswerWithTheirLayout) {
  ASSERT_TRUE(client_->Call(7, {7}).success);
  ASSERT_TRUE(client_->Call(22, {0}, {"PLAN-PickAndPlace"}).success);
  auto plan = client_->Query(3);
  EXPECT_TRUE(plan.success);
  EXPECT_EQ(plan.request_id, 3);
  ASSERT_EQ(plan.string_container.size(), 8u);
  EXPECT_EQ(plan.string_container[5], "PLAN-PickAndPlace");
  EXPECT_EQ(plan.string_container[6], "100");

  auto manipulability = client_->Query(8);
  EXPECT_TRUE(manipulability.success);
  EXPECT_EQ(manipulability.float_container.size(), 8u);

  auto primitives = client_->Query(2);
  EXPECT_TRUE(primitives.success);
  ASSERT_FALSE(primitives.string_container.empty());
  EXPECT_EQ(primitives.string_container[0].rfind("primitiveName = ", 0), 0u);

  EXPECT_FALSE(client_->Query(5).success);
}

TEST_F(SimRobotTest, EveryRequestIsRecordedWithAllItsFields) {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 70;
  request.joint_groups = {2};
  request.int_args = {-1, 2};
  request.float_args = {0.5f, -1.25f};
  request.string_args = {"a", ""};
  request.long_string_args = {"x = 1", std::string(10000, 'y')};
  request.raw_bytes_arg = {0, 255, 7};
  request.tool_params.name = "T";
  request.tool_params.tcp_location = {0, 0, 0.1f, 1, 0, 0, 0};
  client_->Call(request);
  client_->Query(3);
  ASSERT_TRUE(robot_->WaitForRequests(Channel::kOperations, 70, 1, 2s));
  const auto recorded = robot_->operation_requests(70);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], request);
  EXPECT_EQ(robot_->request_count(Channel::kDataQuery, 3), 1u);
  EXPECT_EQ(robot_->query_requests().at(0).request_id, 3);
}

TEST_F(SimRobotTest, InjectedFaultsChangeTheReplies) {
  using Kind = FaultRule::Kind;
  bool received = false;

  robot_->InjectFault(Channel::kOperations, 3, {Kind::kRefuse});
  EXPECT_FALSE(client_->Call(3).success);

  robot_->InjectFault(Channel::kOperations, 3, {Kind::kWrongId, 0ms, 65536 + 3});
  auto wrong = client_->Call(3);
  EXPECT_TRUE(wrong.success);
  EXPECT_EQ(wrong.procedure_id, 65539u);

  robot_->InjectFault(Channel::kOperations, 3, {Kind::kDrop});
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 3;
  client_->Call(request, &received, 0.3);
  EXPECT_FALSE(received);
  EXPECT_EQ(robot_->request_count(Channel::kOperations, 3), 3u);  // recorded all the same

  // A fault limited to one reply clears itself.
  robot_->InjectFault(Channel::kOperations, 62, {Kind::kWrongCrc, 0ms, 0, 1});
  auto bad = client_->Call(62, {}, {"demo_traj.txt"});
  EXPECT_NE(static_cast<uint32_t>(bad.int_container.at(0)), Crc32(bad.raw_bytes_container));
  auto good = client_->Call(62, {}, {"demo_traj.txt"});
  EXPECT_EQ(static_cast<uint32_t>(good.int_container.at(0)), Crc32(good.raw_bytes_container));

  // A delayed reply misses a short wait and completes a long one.
  robot_->ClearFaults();
  robot_->InjectFault(Channel::kOperations, 23, {Kind::kDelay, 400ms});
  request.procedure_id = 23;
  const auto start = std::chrono::steady_clock::now();
  auto late = client_->Call(request, &received, 2.0);
  EXPECT_TRUE(received);
  EXPECT_TRUE(late.success);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);

  // The data-query channel has faults of its own.
  robot_->InjectFault(Channel::kDataQuery, 2, {Kind::kEmptyString, 0ms, 0, 1});
  auto corrupted = client_->Query(2);
  EXPECT_EQ(corrupted.string_container.back(), "");
  EXPECT_NE(client_->Query(2).string_container.back(), "");
}

// Like a robot, the simulator answers the requests of a channel in the order they came: a late
// reply holds back the later replies of its channel, and not those of the other channel.
TEST_F(SimRobotTest, LateReplyHoldsBackTheLaterRepliesOfItsChannelOnly) {
  RawClient second(robot_->serial());
  ASSERT_TRUE(second.Call(3).success);
  robot_->InjectFault(Channel::kOperations, 23, {FaultRule::Kind::kDelay, 1500ms});
  bool late_received = false;
  oxa_msgs::msg::RPCRequest plans;
  plans.procedure_id = 23;
  std::thread late([&] { client_->Call(plans, &late_received, 3.0); });
  ASSERT_TRUE(robot_->WaitForRequests(Channel::kOperations, 23, 1, 3s));
  // The other channel answers at once.
  EXPECT_EQ(second.Query(2).request_id, 2u);
  // Both clients read every reply: the first that reaches the second client is the late one.
  bool received = false;
  oxa_msgs::msg::RPCRequest version;
  version.procedure_id = 3;
  EXPECT_EQ(second.Call(version, &received, 3.0).procedure_id, 23u);
  EXPECT_TRUE(received);
  late.join();
  EXPECT_TRUE(late_received);
  // The second client's own reply reaches the suite's client too: let it land while nobody waits.
  std::this_thread::sleep_for(300ms);
}

TEST_F(SimRobotTest, ReplyHooksSetAnyField) {
  robot_->SetOperationReplyHook(53, [](const auto& request, auto& reply) {
    EXPECT_EQ(request.string_args.at(0), "Table");
    reply.float_container.resize(6);
  });
  EXPECT_EQ(client_->Call(53, {}, {"Table"}).float_container.size(), 6u);
  robot_->SetOperationReplyHook(53, nullptr);
  EXPECT_EQ(client_->Call(53, {}, {"Table"}).float_container.size(), 7u);
}

// The stream thread writes one sample at a time and counts it once the write has returned, by
// which time the client may already hold it: the one sample a count can lag behind.
constexpr uint64_t kSampleBeingWritten = 1;

// Every sample the client counted was published. The client's count is read first: a count
// read later only grows, so no sample in flight between the two readings can break this.
void ExpectNoMoreReceivedThanPublished(RawClient& client, const SimRobot& robot) {
  const uint64_t rt_received = client.rt_count();
  const uint64_t data_received = client.data_count();
  EXPECT_LE(rt_received, robot.published_count(Stream::kRealtimeStates) + kSampleBeingWritten);
  EXPECT_LE(data_received, robot.published_count(Stream::kBasicData) + kSampleBeingWritten);
}

TEST_F(SimRobotTest, StreamsArriveAtTheConfiguredRate) {
  using std::chrono::steady_clock;
  const double rate = robot_->options().rt_states_rate_hz;
  ASSERT_EQ(robot_->options().basic_data_rate_hz, rate);
  const auto seconds_since = [](steady_clock::time_point t) {
    return std::chrono::duration<double>(steady_clock::now() - t).count();
  };

  // The robot paces each stream by its clock and never catches up in a burst: within any span
  // it publishes at most one sample per period, plus one at each end and the one that was
  // being written when the span began. However late the thread runs, never more.
  const auto start = steady_clock::now();
  const uint64_t rt0 = robot_->published_count(Stream::kRealtimeStates);
  const uint64_t data0 = robot_->published_count(Stream::kBasicData);
  std::this_thread::sleep_for(1s);
  const uint64_t rt_published = robot_->published_count(Stream::kRealtimeStates) - rt0;
  const uint64_t data_published = robot_->published_count(Stream::kBasicData) - data0;
  const double most = seconds_since(start) * rate + 3;
  EXPECT_LE(static_cast<double>(rt_published), most);
  EXPECT_LE(static_cast<double>(data_published), most);

  ExpectNoMoreReceivedThanPublished(*client_, *robot_);

  // How much arrives in a given span depends on how busy the machine is: wait, generously, for
  // one half second in which both streams arrived at two fifths of the rate at least.
  const auto deadline = steady_clock::now() + 30s;
  bool reached = false;
  while (!reached && steady_clock::now() < deadline) {
    const auto window = steady_clock::now();
    const uint64_t rt_before = client_->rt_count();
    const uint64_t data_before = client_->data_count();
    std::this_thread::sleep_for(500ms);
    const double least = 0.4 * rate * seconds_since(window);
    reached = static_cast<double>(client_->rt_count() - rt_before) >= least &&
              static_cast<double>(client_->data_count() - data_before) >= least;
  }
  EXPECT_TRUE(reached) << "the streams never reached 40% of " << rate << " Hz";
}

TEST_F(SimRobotTest, StoppedStreamsSendNothingUntilResumed) {
  robot_->StopStream(Stream::kRealtimeStates);
  robot_->StopStream(Stream::kBasicData);
  const uint64_t rt_stopped = robot_->published_count(Stream::kRealtimeStates);
  const uint64_t data_stopped = robot_->published_count(Stream::kBasicData);
  std::this_thread::sleep_for(400ms);
  // A stop waits out the sample being written: nothing at all is published after it.
  EXPECT_EQ(robot_->published_count(Stream::kRealtimeStates), rt_stopped);
  EXPECT_EQ(robot_->published_count(Stream::kBasicData), data_stopped);
  ExpectNoMoreReceivedThanPublished(*client_, *robot_);

  // Samples published from now on carry a mark, and one of them reaches the client.
  robot_->SetRealtimeStatesHook([](auto& s) { s.system_status.ctrl_mode = 13; });
  robot_->ResumeStream(Stream::kRealtimeStates);
  robot_->ResumeStream(Stream::kBasicData);
  EXPECT_TRUE(client_->WaitRt([](const auto& s) { return s.system_status.ctrl_mode == 13; }, 10s));
}

TEST_F(SimRobotTest, StateFollowsTheClientAndTheSetters) {
  // A mode switch shows in the real-time states.
  ASSERT_TRUE(client_->Call(7, {6}).success);
  EXPECT_TRUE(client_->WaitRt([](const auto& s) { return s.system_status.ctrl_mode == 6; }));

  robot_->SetSafetyState(-1);
  robot_->SetSafetyInput(7, true);
  robot_->SetServerTime(12, 345);
  EXPECT_TRUE(client_->WaitData([](const auto& s) {
    return s.system_status.safety_state == -1 && s.system_status.safety_inputs[7] &&
           s.server_time.sec == 12 && s.server_time.nanosec == 345u;
  }));
  // With the e-stop engaged the robot refuses to enable.
  EXPECT_FALSE(client_->Call(1).success);
  robot_->SetSafetyInput(7, false);
  robot_->SetSafetyState(12);
  robot_->SetServerTime(-1, 0);
  EXPECT_TRUE(client_->Call(1).success);

  // A hook edits every sample before it is published.
  robot_->SetRealtimeStatesHook([](auto& s) { s.system_status.ctrl_mode = 13; });
  EXPECT_TRUE(client_->WaitRt([](const auto& s) { return s.system_status.ctrl_mode == 13; }));
  robot_->SetBasicDataHook([](auto& s) { s.joint_groups = {2, 5}; });
  EXPECT_TRUE(client_->WaitData([](const auto& s) { return s.joint_groups.size() == 2; }));
}

TEST_F(SimRobotTest, MotionCommandsAreRecordedAndMoveTheJoints) {
  ASSERT_TRUE(client_->Call(7, {5}).success);  // RT_JOINT_POSITION
  oxa_msgs::msg::MotionCommands commands;
  commands.sequence_num = 1;
  commands.joint_groups = {2};
  commands.joint_commands.resize(1);
  commands.joint_commands[0].q_d = {0.1f, -0.5f, 0.2f, 1.2f, 0.0f, 0.9f, -0.3f};
  commands.joint_commands[0].dq_d.assign(7, 0.0f);
  // Best effort: the reader may still be matching, so send until one arrives.
  for (int i = 0; i < 100 && robot_->motion_command_count() == 0; ++i) {
    client_->PublishMotion(commands);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(robot_->motion_command_count(), 0u);
  EXPECT_EQ(robot_->motion_commands().front(), commands);
  // The joints get there at their velocity limits, not at once.
  EXPECT_TRUE(client_->WaitData([&](const auto& s) {
    return !s.joint_data.empty() && s.joint_data[0].link_position == commands.joint_commands[0].q_d;
  }));

  // A non-real-time target is reached over time, with the joints moving meanwhile.
  ASSERT_TRUE(client_->Call(7, {6}).success);
  commands.joint_commands[0].q_d = {0.3f, -0.5f, 0.2f, 1.2f, 0.0f, 0.9f, -0.3f};
  commands.joint_commands[0].max_vel.assign(7, 1.0f);
  client_->PublishMotion(commands);
  EXPECT_TRUE(client_->WaitData([](const auto& s) {
    return std::abs(s.joint_data[0].link_position[0] - 0.3f) < 1e-6f &&
           s.joint_data[0].motor_velocity[0] == 0.0f;
  }));
}

TEST_F(SimRobotTest, HeartbeatsAreCounted) {
  for (int i = 0; i < 60 && robot_->heartbeat_count() < 5; ++i) {
    client_->PublishHeartbeat();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(robot_->heartbeat_count(), 5u);
}

TEST_F(SimRobotTest, EventsReachTheEventLogReader) {
  ASSERT_TRUE(robot_->PublishEvent(3, 42, "Joint 4 overheated", "Motion stopped", "Blocked airflow",
                                   "Let it cool"));
  ASSERT_TRUE(robot_->PublishEvent(9, -1, ""));
  ASSERT_TRUE(client_->WaitEvents(2, 3s));
  const auto events = client_->events();
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[0].id, 42);
  EXPECT_EQ(events[0].description, "Joint 4 overheated");
  EXPECT_EQ(events[0].recommended_actions, "Let it cool");
  EXPECT_EQ(events[1].level, 9);
  EXPECT_EQ(events[1].id, -1);
}

TEST(SimRobotIsolationTest, RobotsWithDifferentSerialsDoNotSeeEachOther) {
  SimRobot first;
  SimRobot second;
  ASSERT_NE(first.serial(), second.serial());
  RawClient client(first.serial());
  EXPECT_TRUE(client.Call(3).success);
  EXPECT_EQ(first.request_count(Channel::kOperations, 3), 1u);
  EXPECT_TRUE(second.operation_requests().empty());
}

// Counts, for a while, the participant announcements on domain 10's discovery multicast group
// (239.255.0.1, port 7400 + 250 x 10) that carry the given participant name.
int CountAnnouncements(const std::string& participant_name, std::chrono::milliseconds span) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9900);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.0.1", &group.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
    close(fd);
    return -1;
  }
  int count = 0;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 4 || std::memcmp(buffer, "RTPS", 4) != 0) continue;
    if (std::search(buffer, buffer + n, participant_name.begin(), participant_name.end()) !=
        buffer + n) {
      ++count;
    }
  }
  close(fd);
  return count;
}

// A client whose participant lost the robot's first announcement (the DDS library drops what
// a participant receives in its first moments) finds the robot only at its next periodic
// announcement: it must come well inside the client's 2 s connection wait.
TEST(SimDiscoveryTest, RobotKeepsAnnouncingItselfSeveralTimesASecond) {
  SimRobot robot;
  std::this_thread::sleep_for(1s);  // past the library's start-up burst of announcements
  const int announcements = CountAnnouncements("norvak_sim_rt_udp_node", 2s);
  ASSERT_GE(announcements, 0) << "no socket on the discovery group";
  // Every 250 ms gives 8; the library's default period of 3 s gives 0 or 1.
  EXPECT_GE(announcements, 4);
}

}  // namespace
}  // namespace norvak::sim
