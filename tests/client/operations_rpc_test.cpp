// The operation channel end to end against the simulated robot: what each generic procedure puts
// on the wire, the exchange rule (attempts, success test, statuses, log lines) and string lists.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/operations_rpc.h"
#include "client/zel_enums.h"
#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using oxa::JointGroup;
using oxa_impl::GeneralCallArgs;
using sim::Channel;
using sim::FaultRule;

using OperationsRpcTest = RpcFixture;

// Fields a request carries apart from the id, as the robot receives them.
struct Expected {
  // Joint groups travel as raw codes. In the cases, ARMS becomes 2, ARM_1 becomes 3 and ARM_2
  // becomes 4.
  std::vector<uint16_t> joint_groups;
  std::vector<std::string> long_string_args;
  std::vector<int32_t> int_args;
  std::vector<float> float_args;
  std::vector<std::string> string_args;
};

// args is what GeneralCall receives and expected is what the robot should receive. The two are
// brace-initialised in the same field order, and they differ only where a JointGroup turns into
// its code.
struct GeneralCase {
  const char* what;
  uint16_t id;
  GeneralCallArgs args;
  Expected expected;
};

// Values step by 0.25 from start; for example, Seq(3, 1.0f) gives {1.0, 1.25, 1.5}. Quarter steps
// are exact in float, so equality checks hold.
std::vector<float> Seq(std::size_t n, float start) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + 0.25f * static_cast<float>(i);
  return v;
}

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// This builds a complete request from the id and the Expected fields, so ExpectSameRequest
// compares every field, not only those a case sets.
void ExpectRequest(const oxa_msgs::msg::RPCRequest& request, uint16_t id, const Expected& e) {
  oxa_msgs::msg::RPCRequest expected;
  expected.procedure_id = id;
  expected.joint_groups = e.joint_groups;
  expected.int_args = e.int_args;
  expected.float_args = e.float_args;
  expected.string_args = e.string_args;
  for (const auto& s : e.long_string_args) expected.long_string_args.emplace_back(s);
  ExpectSameRequest(request, expected);
}

TEST_F(OperationsRpcTest, EveryGenericProcedureSendsItsPayload) {
  // There are twenty-four entries with distinct first and last values, so a list that is cut or
  // shifted differs from the expected one.
  std::vector<int32_t> outputs(24, -1);
  outputs[0] = 1;
  outputs[23] = 0;
  const std::string plan = robot_.plans().at(0);
  const std::vector<float> pose = {0.4f, 0.1f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f};
  const std::vector<int32_t> axes = {1, 0, 1, 0, 0, 0};

  // Cases with {} args check that the request carries nothing but the id. The device-command case
  // checks that the device name travels among the long strings.
  std::vector<GeneralCase> cases = {
      {"enable: nothing but the id", 1, {}, {}},
      {"clear fault", 2, {}, {}},
      {"digital outputs", 8, {{}, {}, outputs, {}, {}}, {{}, {}, outputs, {}, {}}},
      {"brake two groups",
       9,
       {{JointGroup::ARM_1, JointGroup::ARM_2}, {}, {1}, {}, {}},
       {{3, 4}, {}, {1}, {}, {}}},
      {"global variables",
       12,
       {{}, {"counter = 3, speed = 0.5"}, {}, {}, {}},
       {{}, {"counter = 3, speed = 0.5"}, {}, {}, {}}},
      {"lock external axes", 13, {{}, {}, {1}, {}, {}}, {{}, {}, {1}, {}, {}}},
      {"sync with positioner", 14, {{}, {}, {0}, {}, {}}, {{}, {}, {0}, {}, {}}},
      {"velocity scale", 20, {{}, {}, {50}, {}, {}}, {{}, {}, {50}, {}, {}}},
      {"primitive per group",
       21,
       {{JointGroup::ARM_1, JointGroup::ARM_2}, {"Home()", "Hold(duration=1.5)"}, {}, {}, {}},
       {{3, 4}, {"Home()", "Hold(duration=1.5)"}, {}, {}, {}}},
      {"execute plan", 22, {{}, {}, {1}, {}, {plan}}, {{}, {}, {1}, {}, {plan}}},
      {"pause plan", 24, {}, {}},
      {"resume plan", 25, {}, {}},
      {"stop plan", 26, {}, {}},
      {"breakpoint mode", 27, {{}, {}, {1}, {}, {}}, {{}, {}, {1}, {}, {}}},
      {"step breakpoint", 28, {}, {}},
      {"device enable",
       41,
       {{}, {}, {1}, {}, {sim::kGripperDevice}},
       {{}, {}, {1}, {}, {sim::kGripperDevice}}},
      {"device command: name among the long strings",
       42,
       {{}, {sim::kGripperDevice}, {1, 0}, {0.0f, 0.5f}, {"open<bool>", "width<double>"}},
       {{}, {sim::kGripperDevice}, {1, 0}, {0.0f, 0.5f}, {"open<bool>", "width<double>"}}},
      {"work coordinate add", 50, {{}, {}, {}, pose, {"wc_test"}}, {{}, {}, {}, pose, {"wc_test"}}},
      {"work coordinate update",
       51,
       {{}, {}, {}, pose, {"wc_test"}},
       {{}, {}, {}, pose, {"wc_test"}}},
      {"work coordinate remove", 52, {{}, {}, {}, {}, {"wc_test"}}, {{}, {}, {}, {}, {"wc_test"}}},
      {"cartesian impedance",
       70,
       {{JointGroup::ARMS}, {}, {}, Seq(12, 100.0f), {}},
       {{2}, {}, {}, Seq(12, 100.0f), {}}},
      {"joint impedance",
       71,
       {{JointGroup::ARM_1}, {}, {}, Seq(14, 10.0f), {}},
       {{3}, {}, {}, Seq(14, 10.0f), {}}},
      {"max contact wrench",
       72,
       {{JointGroup::ARMS}, {}, {}, Seq(6, 20.0f), {}},
       {{2}, {}, {}, Seq(6, 20.0f), {}}},
      {"null-space posture",
       73,
       {{JointGroup::ARMS}, {}, {}, Seq(7, 0.0f), {}},
       {{2}, {}, {}, Seq(7, 0.0f), {}}},
      {"null-space objectives",
       74,
       {{JointGroup::ARMS}, {}, {}, {0.2f, 0.3f, 0.5f}, {}},
       {{2}, {}, {}, {0.2f, 0.3f, 0.5f}, {}}},
      {"joint inertia scale",
       75,
       {{JointGroup::ARMS}, {}, {}, Seq(7, 1.0f), {}},
       {{2}, {}, {}, Seq(7, 1.0f), {}}},
      {"max contact torque",
       76,
       {{JointGroup::ARMS}, {}, {}, Seq(7, 5.0f), {}},
       {{2}, {}, {}, Seq(7, 5.0f), {}}},
      {"force control axis",
       80,
       {{JointGroup::ARMS}, {}, axes, {0.1f, 0.1f, 0.2f}, {}},
       {{2}, {}, axes, {0.1f, 0.1f, 0.2f}, {}}},
      {"force control frame",
       81,
       {{JointGroup::ARMS}, {}, {}, pose, {"TCP"}},
       {{2}, {}, {}, pose, {"TCP"}}},
      {"passive force control", 82, {{JointGroup::ARMS}, {}, {1}, {}, {}}, {{2}, {}, {1}, {}, {}}},
      {"joint position limits",
       100,
       {{}, {}, {}, Concat(Seq(7, -3.0f), Seq(7, 1.0f)), {}},
       {{}, {}, {}, Concat(Seq(7, -3.0f), Seq(7, 1.0f)), {}}},
      {"normal velocity limits",
       101,
       {{}, {}, {}, Seq(7, 1.0f), {}},
       {{}, {}, {}, Seq(7, 1.0f), {}}},
      {"reduced velocity limits",
       102,
       {{}, {}, {}, Seq(7, 0.5f), {}},
       {{}, {}, {}, Seq(7, 0.5f), {}}},
      {"torque regulator", 103, {{}, {}, {5}, {0.5f}, {}}, {{}, {}, {5}, {0.5f}, {}}},
      {"save torque sensor calibration", 110, {}, {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Records are cleared per case so OnlyRequest sees just this case's writes. It checks that the
    // procedure was written exactly once, with no retry.
    robot_.ClearRecords();
    Accept(c.id);
    EXPECT_EQ(ops_.GeneralCall(c.id, c.args).code, 100000);
    ExpectRequest(OnlyRequest(c.id), c.id, c.expected);
  }
}

TEST_F(OperationsRpcTest, SwitchCtrlModeSendsTheRobotsCode) {
  // Each mode goes out as procedure 7 with the robot's code as the one int argument: IDLE is 1,
  // NRT_JOINT_POSITION is 6 and AUTO_RECOVERY is 12.
  const std::pair<zel::ExtCtrlMode, int32_t> cases[] = {
      {zel::ExtCtrlMode::IDLE, 1},
      {zel::ExtCtrlMode::NRT_JOINT_POSITION, 6},
      {zel::ExtCtrlMode::AUTO_RECOVERY, 12},
  };
  for (const auto& [mode, code] : cases) {
    robot_.ClearRecords();
    EXPECT_EQ(ops_.SwitchCtrlMode(mode).code, 100000) << code;
    ExpectRequest(OnlyRequest(7), 7, {{}, {}, {code}, {}, {}});
  }
}

TEST_F(OperationsRpcTest, LongTextsAreCutAtTheLimitAndAtAZeroByte) {
  const std::string exact(10000, 'a');
  const std::string over = std::string(10000, 'b') + "c";
  // The length is passed explicitly; a plain literal would stop at the zero byte.
  const std::string with_zero = std::string("abc\0def", 7);
  const std::string zero_first = std::string("\0xyz", 4);
  GeneralCallArgs args;
  args.long_string_args = {exact, over, with_zero, zero_first};
  Accept(12);
  EXPECT_EQ(ops_.GeneralCall(12, args).code, 100000);
  // The limit is 10000 characters. The exact string is kept, the 10001-character one loses its
  // final "c", "abc\0def" becomes "abc", and a string that starts with a zero byte becomes empty.
  ExpectRequest(OnlyRequest(12), 12, {{}, {exact, std::string(10000, 'b'), "abc", ""}, {}, {}, {}});
}

TEST_F(OperationsRpcTest, RefusedReplyFailsAfterOneAttempt) {
  robot_.InjectFault(Channel::kOperations, 1, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(ops_.GeneralCall(1, {}).code, 300000);
  // A refusal ends the call at once: one write, status 300000, and a refused line instead of a
  // no-reply line.
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 1), 1u);
  EXPECT_EQ(log_.count(spdlog::level::debug, kRefusedLine), 1u);
  EXPECT_EQ(log_.count(spdlog::level::debug, kNoReplyLine), 0u);
}

// A reply that echoes another procedure id answers some other request: the call drops it and
// takes the answer to its next attempt.
TEST_F(OperationsRpcTest, ReplyWithAnotherIdIsNotTheAnswer) {
  ShortenTimeouts(1.0);
  FaultRule next_id{FaultRule::Kind::kWrongId};
  FaultRule wide_id{FaultRule::Kind::kWrongId};
  wide_id.wrong_id = 65536 + 2;  // equal to the request's id in its low 16 bits only
  // Each rule fires once. The second write is answered correctly, so the call succeeds after two
  // writes and logs nothing.
  for (const FaultRule& fault : {next_id, wide_id}) {
    SCOPED_TRACE(fault.wrong_id);
    robot_.ClearRecords();
    log_.clear();
    FaultRule once = fault;
    once.times = 1;
    robot_.InjectFault(Channel::kOperations, 2, once);
    EXPECT_EQ(ops_.GeneralCall(2, {}).code, 100000);
    EXPECT_EQ(robot_.request_count(Channel::kOperations, 2), 2u);
    EXPECT_EQ(log_.lines().size(), 0u);
  }
}

TEST_F(OperationsRpcTest, UnansweredCallWritesTheSameRequestThreeTimes) {
  ShortenTimeouts(1.0);
  robot_.InjectFault(Channel::kOperations, 9, {FaultRule::Kind::kDrop});
  GeneralCallArgs args;
  args.joint_groups = {JointGroup::ARM_2};
  args.int_args = {0};
  EXPECT_EQ(ops_.GeneralCall(9, args).code, 300000);
  ASSERT_TRUE(robot_.WaitForRequests(Channel::kOperations, 9, 3, std::chrono::seconds(5)));
  const auto requests = robot_.operation_requests(9);
  ASSERT_EQ(requests.size(), 3u);
  // All three writes carry the same payload, with ARM_2 sent as code 4.
  for (const auto& r : requests) ExpectRequest(r, 9, {{4}, {}, {0}, {}, {}});
  // The no-reply line is logged once per failed call, not once per attempt.
  EXPECT_EQ(log_.count(spdlog::level::debug, kNoReplyLine), 1u);
  EXPECT_EQ(log_.count(spdlog::level::debug, kRefusedLine), 0u);
}

TEST_F(OperationsRpcTest, ReplyToALaterAttemptSucceeds) {
  ShortenTimeouts(1.0);
  FaultRule drop{FaultRule::Kind::kDrop};
  // The first two writes go unanswered, so the third attempt's reply is taken. Because the call
  // succeeds, no no-reply line is logged.
  drop.times = 2;
  robot_.InjectFault(Channel::kOperations, 2, drop);
  EXPECT_EQ(ops_.GeneralCall(2, {}).code, 100000);
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 2), 3u);
  EXPECT_EQ(log_.count(spdlog::level::debug, kNoReplyLine), 0u);
}

TEST_F(OperationsRpcTest, SilentRobotCostsThreeFullTimeouts) {
  robot_.InjectFault(Channel::kOperations, 26, {FaultRule::Kind::kDrop});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ops_.GeneralCall(26, {}).code, 300000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Without shortened timeouts, three full waits of about 2 s each add up to 6000 ms. The bound
  // leaves 100 ms of slack.
  EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 26), 3u);
}

TEST_F(OperationsRpcTest, StringListsReplaceTheCallersList) {
  std::vector<std::string> list = {"stale"};
  EXPECT_EQ(ops_.RequestStringList(23, list).code, 100000);
  // A success replaces the caller's list entirely, so "stale" does not survive.
  EXPECT_EQ(list, robot_.plans());
  ExpectRequest(OnlyRequest(23), 23, {});

  robot_.SetOperationReplyHook(
      54, [](const auto&, oxa_msgs::msg::RPCReply& reply) { reply.string_container.clear(); });
  list = {"stale"};
  EXPECT_EQ(ops_.RequestStringList(54, list).code, 100000);
  EXPECT_TRUE(list.empty());

  robot_.InjectFault(Channel::kOperations, 36, {FaultRule::Kind::kRefuse});
  list = {"kept"};
  EXPECT_EQ(ops_.RequestStringList(36, list).code, 300000);
  // A refused call leaves the caller's list as it was.
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST_F(OperationsRpcTest, EveryStringListSendsTheIdAlone) {
  struct Case {
    uint16_t id;
    std::vector<std::string> expected;  // empty: only checked to be non-empty
  };
  const Case cases[] = {
      {3, {"v2.0"}},
      {11, {}},
      {23, robot_.plans()},
      {36, robot_.tools()},
      {40, {}},
      {54, robot_.work_coords()},
      {60, {}},
      {63, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    robot_.ClearRecords();
    std::vector<std::string> list;
    EXPECT_EQ(ops_.RequestStringList(c.id, list).code, 100000);
    ExpectRequest(OnlyRequest(c.id), c.id, {});
    // Where no exact list is given, the test checks only that something came back.
    if (c.expected.empty()) {
      EXPECT_FALSE(list.empty());
    } else {
      EXPECT_EQ(list, c.expected);
    }
  }
}

TEST_F(OperationsRpcTest, ServerVersionIsTheFirstEntry) {
  std::string version;
  EXPECT_EQ(ops_.RequestServerVersion(version).code, 100000);
  EXPECT_EQ(version, "v2.0");
  // A successful version read logs both debug lines once.
  EXPECT_EQ(log_.count(spdlog::level::debug, "Received OXA version = v2.0"), 1u);
  EXPECT_EQ(log_.count(spdlog::level::debug, "[norvak::oxa::Robot] Synced server version"), 1u);

  // No entry at all is no version: a failure, not a read past the end.
  robot_.SetOperationReplyHook(
      3, [](const auto&, oxa_msgs::msg::RPCReply& reply) { reply.string_container.clear(); });
  version = "kept";
  // An empty reply fails with 300000 and leaves version untouched, rather than reading a first
  // entry that is not there.
  EXPECT_EQ(ops_.RequestServerVersion(version).code, 300000);
  EXPECT_EQ(version, "kept");

  // Passing an empty function removes the hook, so the refusal fault alone decides this call.
  robot_.SetOperationReplyHook(3, {});
  robot_.InjectFault(Channel::kOperations, 3, {FaultRule::Kind::kRefuse});
  log_.clear();
  EXPECT_EQ(ops_.RequestServerVersion(version).code, 300000);
  EXPECT_EQ(version, "kept");
  EXPECT_EQ(log_.lines().size(), 1u);  // only the string list's own line
}

TEST_F(OperationsRpcTest, CallsFromSeveralThreadsEachGetTheirOwnReply) {
  // Four threads each make ten calls on each channel. Every call's success adds one to ok, for 80
  // in total.
  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  Accept(13);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        GeneralCallArgs args;
        args.int_args = {t, i};
        ok += ops_.GeneralCall(13, args).code == 100000;
        std::vector<std::string> states;
        ok += data_.RequestPtStates(states).code == 100000;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 2 * kThreads * kCalls);
  // Every call was written once: no retries, no lost or crossed replies.
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 13), std::size_t{kThreads * kCalls});
  EXPECT_EQ(robot_.request_count(Channel::kDataQuery, 2), std::size_t{kThreads * kCalls});
  EXPECT_EQ(log_.lines().size(), 0u);
}

TEST(OperationsRpcWithoutInitTest, CallsFailInsteadOfCrashing) {
  LogCapture log;
  oxa_impl::OperationsRPC ops;
  std::vector<std::string> list = {"kept"};
  // Without Init, each call returns 300000 and logs one no-reply line; that gives the count of 2
  // below.
  EXPECT_EQ(ops.GeneralCall(1, {}).code, 300000);
  EXPECT_EQ(ops.RequestStringList(23, list).code, 300000);
  // A failed string-list call leaves the caller's list untouched.
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
  EXPECT_EQ(log.count(spdlog::level::debug, kNoReplyLine), 2u);
}

}  // namespace
}  // namespace norvak::test
