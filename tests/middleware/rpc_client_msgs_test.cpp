// Both remote-call channels of the robot, with their real message records.
#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_rpc_client.h"
#include "middleware/fastdds_subscriber.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace norvak {
namespace middleware {
namespace {

using norvak_test::kLoopbackOnly;
using norvak_test::kTestDomain;
using norvak_test::UniqueName;

// Answers every request with reply_for(request) on the listener thread.
template <typename ReqT, typename RepT>
class Responder {
 public:
  using Request = MessageOf<ReqT>;
  using Reply = MessageOf<RepT>;

  // Publishes replies on name + "_reply" and reads requests from name + "_request", the same
  // endings the RPC client uses for a channel of the same name, so the two pair up.
  Responder(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
            std::function<Reply(const Request&)> reply_for)
      : reply_for_(std::move(reply_for)) {
    pub_ = std::make_shared<FastDDSPublisher<RepT>>(participant, name + "_reply");
    pub_->InitializeDefaultProfile(10);
    // The subscriber is given request_ as its buffer, so the callback reads the request just taken
    // from there, builds the reply with reply_for_ and writes it back straight away.
    sub_ = std::make_shared<FastDDSSubscriber<ReqT>>(
        participant, name + "_request",
        [this] {
          Reply reply = reply_for_(request_);
          pub_->Write(reply);
        },
        &request_, 1);
    sub_->InitializeDefaultProfile(10);
  }
  // Releases the subscriber before the other members, so the listener callback, which uses
  // request_, reply_for_ and pub_, is not left pointing at them.
  ~Responder() { sub_.reset(); }

 private:
  std::function<Reply(const Request&)> reply_for_;
  // Holds one request at a time, matching the subscriber's depth of 1 passed above.
  Request request_{};
  std::shared_ptr<FastDDSPublisher<RepT>> pub_;
  std::shared_ptr<FastDDSSubscriber<ReqT>> sub_;
};

// Client and responder use separate participants in the same test domain, so each request and
// reply crosses the loopback transport rather than staying inside one participant.
class RobotChannelsTest : public ::testing::Test {
 protected:
  RobotChannelsTest()
      : client_node_("norvak_test_channels_client", 0, kTestDomain, kLoopbackOnly),
        robot_node_("norvak_test_channels_robot", 0, kTestDomain, kLoopbackOnly) {}

  // Retries until the responder is discovered, then performs one call.
  template <typename Client, typename Request, typename Reply>
  bool CallWhenReady(Client& client, Request& request, Reply& reply) {
    // If every attempt waits its full 0.3 s, 15 s allows about 50 attempts; attempts made before
    // the responder is discovered simply fail and are retried.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      // Sends the same request again on each retry, so the responder may answer an earlier copy;
      // the first reply accepted ends the loop.
      if (client.SendRequestAndGetReply(request, reply, 0.3)) return true;
    }
    return false;
  }

  DefaultNode client_node_;
  DefaultNode robot_node_;
};

TEST_F(RobotChannelsTest, OperationReplyIsCopiedWhole) {
  using namespace oxa_msgs::msg;
  const std::string name = UniqueName("norvak_oxa/RPC/");
  Responder<RPCRequestPubSubType, RPCReplyPubSubType> robot(
      robot_node_.participant(), name, [](const RPCRequest& request) {
        RPCReply reply;
        // Echoing procedure_id is what lets the expected record below carry 42.
        reply.procedure_id = request.procedure_id;
        reply.success = true;
        // A negative and a large integer, an empty string between two non-empty ones, and the
        // bytes 0x00 and 0xff: the copy has to keep every one of them exactly.
        reply.int_container = {-1, 2, 300000};
        reply.float_container = {0.25f, -8.5f};
        reply.string_container = {"a", "", "tool"};
        reply.raw_bytes_container = {0x00, 0xff, 0x10};
        reply.tool_params.name = "gripper";
        reply.tool_params.mass = 1.5f;
        reply.tool_params.CoM = {0.1f, 0.2f, 0.3f};
        reply.tool_params.tcp_location = {0, 0, 0.1f, 1, 0, 0, 0};
        return reply;
      });
  FastDDSRpcClient<RPCRequestPubSubType, RPCReplyPubSubType> client(client_node_.participant(),
                                                                    name);
  RPCRequest request;
  request.procedure_id = 42;
  request.joint_groups = {2};
  RPCReply reply;
  // Stops the test here if no reply arrives, so the comparison below never runs on an empty reply.
  ASSERT_TRUE(CallWhenReady(client, request, reply));
  RPCReply expected;
  expected.procedure_id = 42;
  expected.success = true;
  expected.int_container = {-1, 2, 300000};
  expected.float_container = {0.25f, -8.5f};
  expected.string_container = {"a", "", "tool"};
  expected.raw_bytes_container = {0x00, 0xff, 0x10};
  expected.tool_params.name = "gripper";
  expected.tool_params.mass = 1.5f;
  expected.tool_params.CoM = {0.1f, 0.2f, 0.3f};
  expected.tool_params.tcp_location = {0, 0, 0.1f, 1, 0, 0, 0};
  // Compares the whole record in one check, so a field lost or changed anywhere in the reply fails
  // here.
  EXPECT_EQ(reply, expected);
}

// The data-query channel keys on request_id instead of procedure_id; any field the responder
// leaves unset must still match the default in expected.
TEST_F(RobotChannelsTest, DataQueryReplyIsCopiedWhole) {
  using namespace norvak_vyk_msgs::msg;
  const std::string name = UniqueName("norvak_vyk/non_stream_rpc/");
  Responder<RPCRequestPubSubType, RPCReplyPubSubType> robot(
      robot_node_.participant(), name, [](const RPCRequest& request) {
        RPCReply reply;
        reply.request_id = request.request_id;
        reply.success = true;
        reply.string_container = {"plan", "node"};
        reply.float_container = {0.5f};
        return reply;
      });
  FastDDSRpcClient<RPCRequestPubSubType, RPCReplyPubSubType> client(client_node_.participant(),
                                                                    name);
  RPCRequest request;
  request.request_id = 8;
  RPCReply reply;
  // Uses the same retry-until-discovered helper, with request_id 8 echoed back into the reply.
  ASSERT_TRUE(CallWhenReady(client, request, reply));
  RPCReply expected;
  expected.request_id = 8;
  expected.success = true;
  expected.string_container = {"plan", "node"};
  expected.float_container = {0.5f};
  EXPECT_EQ(reply, expected);
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
