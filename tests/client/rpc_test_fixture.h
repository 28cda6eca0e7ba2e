// Shared pieces of the remote-call tests: a fixture that connects the two remote-call services to a
// simulated robot over loopback.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "client/operations_rpc.h"
#include "log_capture.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "sim/sim_robot.h"

namespace norvak::oxa_impl {

// The only way tests shorten the services' time-outs.
struct OperationsRPCTestPeer {
  static void SetTimeout(OperationsRPC& rpc, double seconds) { rpc.timeout_sec_ = seconds; }
  static std::size_t OrderedWrites(OperationsRPC& rpc) { return rpc.rpc_client_->ordered_writes(); }
  static std::uint64_t DueWrites(OperationsRPC& rpc) { return rpc.rpc_client_->due_writes(); }
  static std::uint64_t Replies(OperationsRPC& rpc) { return rpc.rpc_client_->replies_taken(); }
};
struct VYKDataRpcTestPeer {
  static void SetTimeout(VYKDataRpc& rpc, double seconds) { rpc.timeout_sec_ = seconds; }
  static std::size_t OrderedWrites(VYKDataRpc& rpc) { return rpc.rpc_client_->ordered_writes(); }
  static std::uint64_t DueWrites(VYKDataRpc& rpc) { return rpc.rpc_client_->due_writes(); }
  static std::uint64_t Replies(VYKDataRpc& rpc) { return rpc.rpc_client_->replies_taken(); }
};

}  // namespace norvak::oxa_impl

namespace norvak::test {

// The request the robot received equals the expected one in every member, checked member by
// member so that a failure names the member.
inline void ExpectSameRequest(const oxa_msgs::msg::RPCRequest& actual,
                              const oxa_msgs::msg::RPCRequest& expected) {
  const auto texts = [](const oxa_msgs::msg::RPCRequest& r) {
    std::vector<std::string> out;
    for (const auto& s : r.long_string_args) out.push_back(s.to_string());
    return out;
  };
  EXPECT_EQ(actual.procedure_id, expected.procedure_id);
  EXPECT_EQ(actual.joint_groups, expected.joint_groups);
  EXPECT_EQ(actual.int_args, expected.int_args);
  EXPECT_EQ(actual.float_args, expected.float_args);
  EXPECT_EQ(actual.string_args, expected.string_args);
  EXPECT_EQ(texts(actual), texts(expected));
  // Compared whole, but not printed: it may hold a megabyte.
  EXPECT_TRUE(actual.raw_bytes_arg == expected.raw_bytes_arg)
      << "raw_bytes_arg holds " << actual.raw_bytes_arg.size() << " bytes, expected "
      << expected.raw_bytes_arg.size();
  EXPECT_EQ(actual.tool_params.name, expected.tool_params.name);
  EXPECT_EQ(actual.tool_params.mass, expected.tool_params.mass);
  EXPECT_EQ(actual.tool_params.CoM, expected.tool_params.CoM);
  EXPECT_EQ(actual.tool_params.inertia, expected.tool_params.inertia);
  EXPECT_EQ(actual.tool_params.tcp_location, expected.tool_params.tcp_location);
}

inline constexpr const char* kNoReplyLine = "Failed to send remote call or server reply timeout";
inline constexpr const char* kRefusedLine = "Remote procedure failed";

// A simulated robot and both remote-call services connected to it. SetUp makes one exchange on
// each channel so that both directions are matched before a test starts, then forgets it.
class RpcFixture : public ::testing::Test {
 protected:
  RpcFixture()
      : robot_(sim::SimRobotOptions::ForTests()),
        node_("norvak_oxa_default_node", 0, 10, {"127.0.0.1"}) {}

  void SetUp() override {
    ASSERT_EQ(ops_.Init(node_, robot_.topic_suffix()).code, 100000);
    ASSERT_EQ(data_.Init(node_, robot_.topic_suffix()).code, 100000);
    for (const char* prefix : {"norvak_oxa/RPC/", "norvak_vyk/non_stream_rpc/"}) {
      ASSERT_EQ(
          log_.count(spdlog::level::debug, "[norvak::oxa::Robot] Creating RPC client on topic: " +
                                               std::string(prefix) + robot_.topic_suffix()),
          1u);
    }
    std::string version;
    ASSERT_EQ(ops_.RequestServerVersion(version).code, 100000);
    std::vector<std::string> states;
    // A data query makes one exchange only: give discovery a few tries.
    bool matched = false;
    for (int i = 0; i < 5 && !matched; ++i) matched = data_.RequestPtStates(states).code == 100000;
    ASSERT_TRUE(matched);
    robot_.ClearRecords();
    log_.clear();
  }

  // Shortens every wait of both services, for the tests that run into time-outs. Replies that a
  // test expects must still arrive within it on a loaded machine, so keep it near a second.
  void ShortenTimeouts(double seconds) {
    oxa_impl::OperationsRPCTestPeer::SetTimeout(ops_, seconds);
    oxa_impl::VYKDataRpcTestPeer::SetTimeout(data_, seconds);
  }

  // Makes the robot accept every request of this id, whatever its own state would say: for the
  // tests that are about the payload and the client's reading of a good reply.
  void Accept(uint16_t id) {
    robot_.SetOperationReplyHook(
        id, [](const auto&, oxa_msgs::msg::RPCReply& reply) { reply.success = true; });
  }

  // The one request of this id the robot received since SetUp.
  oxa_msgs::msg::RPCRequest OnlyRequest(uint16_t id) {
    const auto requests = robot_.operation_requests(id);
    EXPECT_EQ(requests.size(), 1u) << "procedure " << id;
    return requests.empty() ? oxa_msgs::msg::RPCRequest{} : requests.back();
  }

  LogCapture log_;
  sim::SimRobot robot_;
  middleware::DefaultNode node_;
  oxa_impl::OperationsRPC ops_;
  oxa_impl::VYKDataRpc data_;
};

}  // namespace norvak::test
