// Start-up and shutdown of the client core against the simulated robot.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client_fixture.h"

namespace norvak::oxa_impl {
namespace {

using namespace std::chrono_literals;
using norvak::test::ConnectedClientTest;
using norvak::test::kLoopback;
using norvak::test::LogCapture;
using norvak::test::WaitUntil;
using spdlog::level::debug;
using spdlog::level::info;

struct SuffixCase {
  std::string serial;
  std::string suffix;
};

class TopicSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

// Each row gives a serial and the suffix expected from TopicSuffix. Dashes become underscores and
// every other character keeps its place.
TEST_P(TopicSuffixTest, DashesBecomeUnderscores) {
  EXPECT_EQ(TopicSuffix(GetParam().serial), GetParam().suffix);
}

// The rows cover the edges: "ab-12-cd" becomes "ab_12_cd", a serial without dashes comes back
// unchanged, "--" becomes "__", and the empty serial gives the empty suffix.
INSTANTIATE_TEST_SUITE_P(Serials, TopicSuffixTest,
                         ::testing::Values(SuffixCase{"ab-12-cd", "ab_12_cd"},
                                           SuffixCase{"Vorna4123", "Vorna4123"},
                                           SuffixCase{"--", "__"}, SuffixCase{"", ""}));

class FullClientTest : public ConnectedClientTest {};

TEST_F(FullClientTest, ConnectsOnSuffixTopicsAndRunsEveryService) {
  const std::string serial = robot->serial();
  const std::string suffix = robot->topic_suffix();
  // The serial must contain a dash, so that its suffix differs from it. Without one, the topic
  // checks below could not tell whether the client named its topics after the serial or after the
  // suffix.
  ASSERT_NE(serial.find('-'), std::string::npos);
  EXPECT_TRUE(client->connected.load());
  // Each start-up line is counted as exactly one. A count of two would mean Init ran that step
  // twice.
  EXPECT_EQ(log.count(debug, "[norvak::oxa::Robot] Middleware topic suffix: [" + suffix + "]"), 1u);
  EXPECT_EQ(log.count(info, "[norvak::oxa::Robot] Searching for [" + serial + "] ..."), 1u);
  // The three subscribed topics each carry the suffix appended to their prefix, and each is
  // created once.
  for (const char* topic :
       {"norvak_oxa/rt_states/", "norvak_vyk/basic_stream_data/", "norvak_vyk/robot_log/"}) {
    EXPECT_EQ(log.count(debug, std::string("[norvak::oxa::Robot] Creating subscriber on topic: ") +
                                   topic + suffix),
              1u)
        << topic;
  }
  EXPECT_EQ(log.count(debug,
                      "[norvak::oxa::Robot] Creating publisher on topic: "
                      "norvak_oxa/motion_commands/" +
                          suffix),
            1u);
  EXPECT_EQ(log.count(debug, "[norvak::oxa::Robot] Communication services started"), 1u);
  // This line is waited for, up to 2 s, rather than counted, because it may be written after Init
  // has returned.
  EXPECT_TRUE(log.WaitFor(info, "[norvak::oxa::Robot] Connected to the robot", 2s));

  // A heartbeat each 50 ms cycle. How many arrive in a given second depends on how busy the
  // machine is: wait, generously, for one second with 8 at least (two fifths of the rate).
  const auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        // The window starts before the sleep, so an oversleep raises the bar. For example, a
        // window of 1.25 s needs at least 10 beats. WaitUntil retries the one-second measurement
        // for up to 30 s in all.
        const auto window = std::chrono::steady_clock::now();
        const uint64_t before = robot->heartbeat_count();
        std::this_thread::sleep_for(1s);
        return static_cast<double>(robot->heartbeat_count() - before) >=
               8.0 * seconds_since(window);
      },
      30s));
  // The monitor sleeps a whole cycle before each heartbeat, so however late it runs, the robot
  // cannot have heard more than one per cycle since the client's Init began.
  const uint64_t beats = robot->heartbeat_count();
  // Upper bound, traced: 3 s after Init began allows at most 3 * 1000 / 50 = 60 heartbeats.
  EXPECT_LE(static_cast<double>(beats), seconds_since(init_started) * 1000.0 / 50.0);

  // The data stream delivers the robot's joint group.
  ASSERT_TRUE(WaitUntil([&] { return !client->vyk_data_stream.GetRobotStates().empty(); }, 3s));
  // The states are copied once, so the two checks below read the same snapshot. The arm group must
  // be present once, with 7 joint positions.
  const auto states = client->vyk_data_stream.GetRobotStates();
  ASSERT_EQ(states.count(norvak::oxa::JointGroup::ARMS), 1u);
  EXPECT_EQ(states.at(norvak::oxa::JointGroup::ARMS).q.size(), 7u);
  // A normal start-up writes no error line at any point.
  EXPECT_EQ(log.count_level(spdlog::level::err), 0u);

  // The remote-call channels were opened too.
  std::string version;
  // The code 100000 is the success code throughout these tests. The simulator reports its version
  // as "v2.0".
  EXPECT_EQ(client->operations_rpc.RequestServerVersion(version).code, 100000);
  EXPECT_EQ(version, "v2.0");
}

TEST_F(FullClientTest, ShutdownJoinsBothMonitorsAndSaysGoodbye) {
  // Resetting the pointer destroys the client. The destructor joins the monitors and writes the
  // goodbye line.
  client.reset();
  const auto lines = log.lines();
  std::vector<std::string> tail;
  // The captured log is filtered down to these three texts, ignoring every other line. Comparing
  // the resulting vector then checks their order: connection monitor first, then timeliness
  // monitor, then the goodbye.
  for (const auto& line : lines) {
    if (line.text == "Connection monitor thread exited" ||
        line.text == "Timeliness monitor thread exited" ||
        line.text == ">>>>> Norvak OXA exited <<<<<") {
      tail.push_back(line.text);
    }
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"Connection monitor thread exited",
                                            "Timeliness monitor thread exited",
                                            ">>>>> Norvak OXA exited <<<<<"}));
}

class LiteClientTest : public ConnectedClientTest {
 protected:
  // Overriding Lite makes the shared fixture build the lite variant of the client.
  bool Lite() const override { return true; }
};

TEST_F(LiteClientTest, OpensOnlyStatesAndRemoteCallsAndStartsNoThread) {
  // A thread that is not joinable was never started, so Init launched neither monitor.
  EXPECT_FALSE(client->connection_monitor.joinable());
  EXPECT_FALSE(client->timeliness_monitor.joinable());
  // These null pointers show that the heartbeat publisher, the motion publisher, and the
  // data-stream and event-log subscribers were never created.
  EXPECT_EQ(client->heartbeat_pub, nullptr);
  EXPECT_EQ(client->motion_commands_pub.publisher, nullptr);
  EXPECT_EQ(client->vyk_data_stream.subscriber, nullptr);
  EXPECT_EQ(client->vyk_log_event.subscriber, nullptr);
  EXPECT_EQ(log.count_text("[norvak::oxa::Robot] Searching for [" + robot->serial() + "] ..."), 0u);

  // States do arrive, yet nothing marks the robot connected and no heartbeat goes out.
  ASSERT_TRUE(WaitUntil([&] { return client->rt_states_sub.received_count.load() > 0; }, 3s));
  // Waits 300 ms, six 50 ms cycles, after states begin arriving. That is long enough for a full
  // client to have marked itself connected and sent heartbeats.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(client->connected.load());
  EXPECT_FALSE(client->timeliness_limit_reached.load());
  EXPECT_EQ(robot->heartbeat_count(), 0u);

  // Services that a lite client lacks answer harmlessly.
  EXPECT_EQ(client->motion_commands_pub.Publish().code, 300000);
  EXPECT_TRUE(client->vyk_data_stream.GetRobotStates().empty());
  EXPECT_TRUE(client->vyk_log_event.GetEvents().empty());
  EXPECT_EQ(robot->motion_command_count(), 0u);
  std::string version;
  EXPECT_EQ(client->operations_rpc.RequestServerVersion(version).code, 100000);

  client.reset();
  // With no monitor threads there are no exit lines, yet the goodbye line is still written once at
  // info.
  EXPECT_EQ(log.count_text("Connection monitor thread exited"), 0u);
  EXPECT_EQ(log.count_text("Timeliness monitor thread exited"), 0u);
  EXPECT_EQ(log.count(info, ">>>>> Norvak OXA exited <<<<<"), 1u);
}

TEST(ClientWithoutRobotTest, FailsToConnectWithTheFullMessageThenShutsDownCleanly) {
  LogCapture log;
  const std::string serial = norvak::sim::UniqueSerial();
  // With false as the constructor's second argument, the goodbye line is not written at info. This
  // differs from the client built with true in the last test.
  auto client = std::make_unique<OXAClient>(kLoopback, false);
  try {
    // Init must throw std::runtime_error, because no robot runs under this fresh serial. If it
    // returns normally, the test fails.
    client->Init(serial, false);
    FAIL() << "Init returned without a robot";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 ("[norvak::oxa::Robot] Failed to connect to [" + serial +
                  "]. Please check that: a) Remote mode (Ethernet) is enabled on the target "
                  "robot; b) Ethernet connection with the target robot is established; c) The "
                  "specified serial number of the target robot is correct; d) No firewall is "
                  "active or this OXA program is whitelisted; e) OXA version is compatible with "
                  "the target robot's software version")
                     .c_str());
  }
  // Even though Init threw, the monitors it started are still joined when the client is destroyed:
  // each exit line appears once at debug.
  EXPECT_FALSE(client->connected.load());
  client.reset();
  EXPECT_EQ(log.count(debug, "Connection monitor thread exited"), 1u);
  EXPECT_EQ(log.count(debug, "Timeliness monitor thread exited"), 1u);
  // Not verbose: no info line at all.
  EXPECT_EQ(log.count(info, ">>>>> Norvak OXA exited <<<<<"), 0u);
  // The search notice is written at no level when the client is not verbose.
  EXPECT_EQ(log.count_text("[norvak::oxa::Robot] Searching for [" + serial + "] ..."), 0u);
}

TEST(ClientWithoutInitTest, DestroysWithoutJoiningAnything) {
  LogCapture log;
  { OXAClient client(kLoopback, true); }
  EXPECT_EQ(log.count_text("Connection monitor thread exited"), 0u);
  EXPECT_EQ(log.count(info, ">>>>> Norvak OXA exited <<<<<"), 1u);
}

}  // namespace
}  // namespace norvak::oxa_impl
