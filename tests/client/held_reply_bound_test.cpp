// One reply held back while thousands of calls go on, on either remote-call channel, with the
// waits shortened: the robot answers in order, so every later reply waits behind the held one.
// The client keeps a bounded number of requests due, no reply is ever another call's answer,
// and once the robot answers again, the same robot or one restarted with the same serial, the
// first or the second call made after that gets its own answer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using oxa_impl::OperationsRPCTestPeer;
using oxa_impl::VYKDataRpcTestPeer;
using sim::Channel;
using sim::FaultRule;

// Which requests the calls during the stall make.
enum class Ids {
  kBarriers,  // only ids that also serve as barriers
  kOne,       // one id only (on the operation channel one that is no barrier)
  kMixed,     // the barrier ids and one that is none, in turn
};

struct Row {
  const char* name;
  bool data;  // the data-query channel, else the operation channel
  Ids ids;
  int calls;
};

constexpr double kStalledWait = 0.001;
// The unshortened wait of one attempt.
constexpr double kWait = 2.0;

class HeldReplyBoundTest : public ::testing::TestWithParam<Row> {
 protected:
  HeldReplyBoundTest() : node_("norvak_oxa_default_node", 0, 10, {"127.0.0.1"}) {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRobot(sim::UniqueSerial())); }

  // A robot with this serial, and the services connected to it; the first time only, the
  // services are made.
  void StartRobot(const std::string& serial) {
    sim::SimRobotOptions options = sim::SimRobotOptions::ForTests();
    options.serial = serial;
    robot_ = std::make_unique<sim::SimRobot>(options);
    // Each answer to a pose or plan query carries the number of the request it answers, counted
    // as the requests arrive: an answer with a number below the count at a call's start answers
    // an earlier request.
    robot_->SetOperationReplyHook(53, [this](const auto&, oxa_msgs::msg::RPCReply& reply) {
      reply.success = true;
      reply.float_container = {static_cast<float>(++stamps_), 0, 0, 1, 0, 0, 0};
    });
    robot_->SetQueryReplyHook(3, [this](const auto&, norvak_vyk_msgs::msg::RPCReply& reply) {
      if (!reply.string_container.empty()) {
        reply.string_container[0] = std::to_string(++stamps_);
      }
    });
    if (!connected_) {
      ASSERT_EQ(ops_.Init(node_, robot_->topic_suffix()).code, 100000);
      ASSERT_EQ(data_.Init(node_, robot_->topic_suffix()).code, 100000);
      connected_ = true;
      ASSERT_TRUE(OwnAnswer());
    }
  }

  void SetWaits(double seconds) {
    oxa_impl::OperationsRPCTestPeer::SetTimeout(ops_, seconds);
    oxa_impl::VYKDataRpcTestPeer::SetTimeout(data_, seconds);
  }

  std::size_t OrderedWrites() {
    return GetParam().data ? VYKDataRpcTestPeer::OrderedWrites(data_)
                           : OperationsRPCTestPeer::OrderedWrites(ops_);
  }
  std::uint64_t Replies() {
    return GetParam().data ? VYKDataRpcTestPeer::Replies(data_)
                           : OperationsRPCTestPeer::Replies(ops_);
  }
  std::uint64_t DueWrites() {
    return GetParam().data ? VYKDataRpcTestPeer::DueWrites(data_)
                           : OperationsRPCTestPeer::DueWrites(ops_);
  }

  // The i-th call of the stall; its answer, if any, is not checked.
  void StalledCall(int i) {
    const Row& row = GetParam();
    const int kinds = row.ids == Ids::kOne ? 1 : row.ids == Ids::kBarriers ? 3 : 4;
    const int kind = row.ids == Ids::kOne ? (row.data ? 1 : 3) : i % kinds;
    std::vector<std::string> list;
    if (row.data) {
      // Every query id is a barrier id: 2, 3 and 8.
      std::array<double, 3> first{}, second{};
      if (kind == 0) (void)data_.RequestPtStates(list);
      if (kind == 1) (void)data_.RequestStringList(3, list);
      if (kind == 2) (void)data_.RequestManipulability(first, second);
      return;
    }
    // The barrier ids 3, 36, 54 and 40, and the pose query 53, which is none.
    std::string version;
    std::array<double, 7> pose{};
    if (kind == 0) (void)ops_.RequestServerVersion(version);
    if (kind == 1) (void)ops_.RequestStringList(row.ids == Ids::kMixed ? 54 : 36, list);
    if (kind == 2) (void)ops_.RequestStringList(row.ids == Ids::kMixed ? 40 : 54, list);
    if (kind == 3) (void)ops_.RequestWorkCoordPose("coord", pose);
  }

  // A pose or plan query whose answer must have been made for it: true when it was answered
  // so; a failed call is false; an answer made for an earlier request fails the test.
  bool OwnAnswer() {
    const int before = stamps_;
    int answer = 0;
    if (GetParam().data) {
      std::vector<std::string> list;
      if (data_.RequestStringList(3, list).code != 100000 || list.empty()) return false;
      answer = std::stoi(list[0]);
    } else {
      std::array<double, 7> pose{};
      if (ops_.RequestWorkCoordPose("coord", pose).code != 100000) return false;
      answer = static_cast<int>(pose[0]);
    }
    EXPECT_GT(answer, before) << "a call got the answer to an earlier request";
    return answer > before;
  }

  // Holds the next reply of the channel back, then makes the row's calls with shortened waits;
  // the writes kept in order stay bounded (beyond the log, older ones are only counted).
  void Stall() {
    const Row& row = GetParam();
    FaultRule held{FaultRule::Kind::kDelay};
    held.delay = std::chrono::hours(1);
    held.times = 1;
    robot_->InjectFault(row.data ? Channel::kDataQuery : Channel::kOperations, row.data ? 3 : 53,
                        held);
    SetWaits(kStalledWait);
    EXPECT_FALSE(OwnAnswer());
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t replies_before = Replies();
    for (int i = 0; i < row.calls; ++i) StalledCall(i);
    EXPECT_LE(OrderedWrites(), middleware::ReplyLedger::kMostLoggedWrites);
    // Past the bound the robot gets one probe (its barriers and a request) per interval, and a
    // burst at most per reply of its (late replies to writes before the stall, on a loaded
    // machine).
    using Ledger = middleware::ReplyLedger;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    const std::uint64_t probes =
        1 + static_cast<std::uint64_t>(seconds) * 1000 / Ledger::kProbeIntervalMs;
    const std::uint64_t replies = Replies() - replies_before;
    EXPECT_LE(DueWrites(),
              Ledger::kMostDueWrites + (probes + replies) * (Ledger::kMostBarriersAtOnce + 1));
    SetWaits(kWait);
  }

  // Calls until one gets its own answer; counts the calls from the first whose request reached
  // the robot (before that, the robot was not back yet). At most the second such call.
  void ExpectAnsweredAtOnce(const char* after) {
    const std::size_t reached_before = Received();
    int calls = 0;
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
      answered = OwnAnswer();
      if (answered || Received() > reached_before) ++calls;
    }
    std::cout << "[ recovery ] " << GetParam().name << " " << GetParam().calls
              << ": own answer in call " << calls << " " << after << "\n";
    EXPECT_TRUE(answered) << "no call was answered " << after;
    EXPECT_LE(calls, 2) << "calls until an own answer " << after;
  }

  // The pose or plan queries the robot received.
  std::size_t Received() const {
    if (GetParam().data) {
      std::size_t count = 0;
      for (const auto& request : robot_->query_requests()) count += request.request_id == 3;
      return count;
    }
    return robot_->operation_requests(53).size();
  }

  std::atomic<int> stamps_{0};
  bool connected_ = false;
  middleware::DefaultNode node_;
  oxa_impl::OperationsRPC ops_;
  oxa_impl::VYKDataRpc data_;
  std::unique_ptr<sim::SimRobot> robot_;
};

TEST_P(HeldReplyBoundTest, ChannelAnswersAgainAfterTheStall) {
  Stall();
  robot_->SendDelayedRepliesNow();
  ExpectAnsweredAtOnce("after the held reply was sent");

  Stall();
  const std::string serial = robot_->serial();
  robot_.reset();
  StartRobot(serial);
  ExpectAnsweredAtOnce("after the robot restarted");
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const int calls : {1500, 5000}) {
    rows.push_back({"operations_barrier_ids", false, Ids::kBarriers, calls});
    rows.push_back({"operations_one_id", false, Ids::kOne, calls});
    rows.push_back({"operations_mixed_ids", false, Ids::kMixed, calls});
    rows.push_back({"queries_barrier_ids", true, Ids::kBarriers, calls});
    rows.push_back({"queries_one_id", true, Ids::kOne, calls});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Stalls, HeldReplyBoundTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.calls);
                         });

}  // namespace
}  // namespace norvak::test
