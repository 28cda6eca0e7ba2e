// The data-query channel end to end against the simulated robot: one exchange per query, the
// plan information's conversions and the manipulability vectors.
#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/vyk_data_rpc.h"
#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using norvak_vyk_msgs::msg::RPCReply;
using norvak_vyk_msgs::msg::RPCRequest;
using sim::Channel;
using sim::FaultRule;

using DataQueryTest = RpcFixture;

// Installs a data-query hook that marks the reply successful and sets only its strings.
void AnswerStrings(sim::SimRobot& robot, uint16_t id, std::vector<std::string> strings) {
  robot.SetQueryReplyHook(id, [strings](const RPCRequest&, RPCReply& reply) {
    reply.success = true;
    reply.string_container = strings;
  });
}

// Like AnswerStrings, but sets only the floats.
void AnswerFloats(sim::SimRobot& robot, uint16_t id, std::vector<float> floats) {
  robot.SetQueryReplyHook(id, [floats](const RPCRequest&, RPCReply& reply) {
    reply.success = true;
    reply.float_container = floats;
  });
}

// Eight texts in field order. Only the last two, velocity scale and waiting flag, are converted to
// numbers, so the tests vary just those.
std::vector<std::string> PlanTexts(const std::string& velocity, const std::string& waiting) {
  return {"MoveL", "node_1", "plan/node_1", "0.25", "3", "PickPlace", velocity, waiting};
}

// Two recognisable fields, enough to tell whether a call wrote the record.
oxa::PlanInfo SentinelPlan() {
  oxa::PlanInfo info;
  info.pt_name = "kept";
  info.velocity_scale = -1.0;
  return info;
}

TEST_F(DataQueryTest, PrimitiveStatesAreTheReplysTexts) {
  AnswerStrings(robot_, 2, {"reachedTarget = 1", "timePeriod = 0.5"});
  std::vector<std::string> states = {"stale"};
  // The reply's texts are copied as they are and replace "stale". Exactly one query is sent, with
  // request id 2.
  ASSERT_EQ(data_.RequestPtStates(states).code, 100000);
  EXPECT_EQ(states, (std::vector<std::string>{"reachedTarget = 1", "timePeriod = 0.5"}));
  const auto requests = robot_.query_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_id, 2);

  // An empty reply is still a success and empties the list.
  AnswerStrings(robot_, 2, {});
  ASSERT_EQ(data_.RequestPtStates(states).code, 100000);
  EXPECT_TRUE(states.empty());
}

TEST_F(DataQueryTest, PlanInfoFillsEveryField) {
  AnswerStrings(robot_, 3, PlanTexts("0.5", "1"));
  oxa::PlanInfo info;
  ASSERT_EQ(data_.RequestPlanInfo(info).code, 100000);
  EXPECT_EQ(info.pt_name, "MoveL");
  EXPECT_EQ(info.node_name, "node_1");
  EXPECT_EQ(info.node_path, "plan/node_1");
  EXPECT_EQ(info.node_path_time_period, "0.25");
  EXPECT_EQ(info.node_path_number, "3");
  EXPECT_EQ(info.assigned_plan_name, "PickPlace");
  // "0.5" becomes 0.5, and "1" becomes true because it is nonzero.
  EXPECT_EQ(info.velocity_scale, 0.5);
  EXPECT_TRUE(info.waiting_for_step);
  EXPECT_EQ(robot_.query_requests().at(0).request_id, 3);
}

TEST_F(DataQueryTest, PlanInfoNumbersUseTheStandardConversions) {
  struct Case {
    const char* velocity;
    const char* waiting;
    double velocity_scale;
    bool waiting_for_step;
  };
  // Leading spaces are skipped and parsing stops at the first character that cannot continue the
  // number. " 75abc" gives 75, "1e2" gives 100, and " -3x" gives -3, which is nonzero and so true.
  const Case cases[] = {
      {" 75abc", "2", 75.0, true},
      {"1e2", "0", 100.0, false},
      {"-0.5", " -3x", -0.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velocity);
    AnswerStrings(robot_, 3, PlanTexts(c.velocity, c.waiting));
    oxa::PlanInfo info;
    ASSERT_EQ(data_.RequestPlanInfo(info).code, 100000);
    EXPECT_EQ(info.velocity_scale, c.velocity_scale);
    EXPECT_EQ(info.waiting_for_step, c.waiting_for_step);
  }
}

TEST_F(DataQueryTest, PlanInfoThatIsNoNumberThrowsAfterTheTexts) {
  AnswerStrings(robot_, 3, PlanTexts("fast", "0"));
  oxa::PlanInfo info = SentinelPlan();
  try {
    // "fast" is no number, so the conversion throws out of RequestPlanInfo instead of returning a
    // failure code.
    data_.RequestPlanInfo(info);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "stod");
  }
  // The text fields were already written before the throw, while velocity_scale kept -1.
  EXPECT_EQ(info.pt_name, "MoveL");
  EXPECT_EQ(info.assigned_plan_name, "PickPlace");
  EXPECT_EQ(info.velocity_scale, -1.0);

  // 3000000000 exceeds int, so the flag conversion throws out_of_range, after velocity_scale has
  // been set to 0.25.
  AnswerStrings(robot_, 3, PlanTexts("0.25", "3000000000"));
  info = SentinelPlan();
  try {
    data_.RequestPlanInfo(info);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi");
  }
  EXPECT_EQ(info.velocity_scale, 0.25);
}

TEST_F(DataQueryTest, PlanInfoOfTheWrongLengthIsRejected) {
  // Only exactly 8 texts are accepted. Here 0, 7 and 9 texts, with padding "extra", all fail and
  // leave the record untouched.
  for (const std::size_t n : {0u, 7u, 9u}) {
    SCOPED_TRACE(n);
    log_.clear();
    auto texts = PlanTexts("0.5", "1");
    texts.resize(n, "extra");
    AnswerStrings(robot_, 3, texts);
    oxa::PlanInfo info = SentinelPlan();
    EXPECT_EQ(data_.RequestPlanInfo(info).code, 300000);
    EXPECT_EQ(info.pt_name, "kept");
    EXPECT_EQ(info.velocity_scale, -1.0);
    EXPECT_EQ(log_.count(spdlog::level::err,
                         "[norvak::oxa::Robot] Size of plan info container is incorrect"),
              1u);
  }
}

TEST_F(DataQueryTest, ManipulabilityTakesEntriesTwoToSeven) {
  // Entries 0 and 1 are skipped. Entries 2-4 fill the first vector and entries 5-7 the second.
  AnswerFloats(robot_, 8, {0, 1, 2, 3, 4, 5, 6, 7});
  std::array<double, 3> first{}, second{};
  ASSERT_EQ(data_.RequestManipulability(first, second).code, 100000);
  EXPECT_EQ(first, (std::array<double, 3>{2, 3, 4}));
  EXPECT_EQ(second, (std::array<double, 3>{5, 6, 7}));
  EXPECT_EQ(robot_.query_requests().at(0).request_id, 8);

  // Too short to hold both vectors: a failure that leaves them alone.
  AnswerFloats(robot_, 8, {0, 1, 2, 3, 4, 5, 6});
  first = {-1, -1, -1};
  second = {-1, -1, -1};
  EXPECT_EQ(data_.RequestManipulability(first, second).code, 300000);
  EXPECT_EQ(first, (std::array<double, 3>{-1, -1, -1}));
  EXPECT_EQ(second, (std::array<double, 3>{-1, -1, -1}));
}

TEST_F(DataQueryTest, FailedQueriesAreNotRepeated) {
  ShortenTimeouts(1.0);
  struct Case {
    const char* what;
    FaultRule fault;
    const char* line;
  };
  // Each fault ends the query after a single attempt with exactly one log line. A reply carrying
  // another request id is dropped, so the wait runs into its time-out.
  const Case cases[] = {
      {"refused", {FaultRule::Kind::kRefuse}, kRefusedLine},
      // Not the answer: dropped, and the one attempt runs into its time-out.
      {"another request id", {FaultRule::Kind::kWrongId}, kNoReplyLine},
      {"no reply", {FaultRule::Kind::kDrop}, kNoReplyLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    robot_.ClearRecords();
    log_.clear();
    robot_.InjectFault(Channel::kDataQuery, 2, c.fault);
    std::vector<std::string> states = {"kept"};
    EXPECT_EQ(data_.RequestPtStates(states).code, 300000);
    EXPECT_EQ(states, std::vector<std::string>{"kept"});
    EXPECT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.count(spdlog::level::debug, c.line), 1u);
    // A late second request would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(robot_.request_count(Channel::kDataQuery, 2), 1u);
    robot_.ClearFaults();
  }
}

TEST_F(DataQueryTest, SilentRobotCostsOneFullTimeout) {
  // Time-outs are not shortened here, so the call waits its whole time-out, at least 1950 ms, and
  // sends only one request.
  robot_.InjectFault(Channel::kDataQuery, 3, {FaultRule::Kind::kDrop});
  oxa::PlanInfo info = SentinelPlan();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(data_.RequestPlanInfo(info).code, 300000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1950));
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_EQ(robot_.request_count(Channel::kDataQuery, 3), 1u);
  EXPECT_EQ(info.pt_name, "kept");
}

TEST(DataQueryWithoutInitTest, QueriesFailInsteadOfCrashing) {
  LogCapture log;
  // Constructed with no fixture and no initialisation. A query must still come back with 300000
  // and one no-reply line.
  oxa_impl::VYKDataRpc data;
  std::array<double, 3> a{}, b{};
  EXPECT_EQ(data.RequestManipulability(a, b).code, 300000);
  EXPECT_EQ(log.count(spdlog::level::debug, kNoReplyLine), 1u);
}

}  // namespace
}  // namespace norvak::test
