// Data queries: information the robot does not stream, asked for on demand on a channel of its
// own. Each query makes exactly one exchange and is not repeated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/zel_status.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_rpc_client.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "records/robot_data.h"

namespace norvak {
namespace oxa_impl {

/// The data-query channel's service. `Init` must run once before any query; queries return
/// 100000 on success and 300000 on failure and leave their outputs untouched on failure.
///
/// Each query makes one write and waits up to kTimeoutSec for its answer. The robot answers in
/// order and echoes the request id, so the client counts each reply against the oldest write
/// still due with that id that may have reached the replying robot: only the reply to the query's
/// own write answers it; other replies are dropped and the wait goes on. When the id is still due
/// from an earlier query, a query of an id that is not due goes first as a barrier that settles the
/// earlier replies (every query here only reads). An answer with its success flag cleared fails.
class VYKDataRpc {
 public:
  using RpcClient = norvak::middleware::FastDDSRpcClient<norvak_vyk_msgs::msg::RPCRequestPubSubType,
                                                         norvak_vyk_msgs::msg::RPCReplyPubSubType>;

  static constexpr double kTimeoutSec = 2.0;

  VYKDataRpc() = default;
  virtual ~VYKDataRpc() = default;
  VYKDataRpc(const VYKDataRpc&) = delete;
  VYKDataRpc& operator=(const VYKDataRpc&) = delete;

  /// Creates the request/reply client on "norvak_vyk/non_stream_rpc/" + suffix. Endpoint-creation
  /// failures are the middleware's exceptions and pass through unchanged.
  ZelSt Init(const norvak::middleware::DefaultNode& node, const std::string& suffix);
  ZelSt Init(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& suffix);

  ZelSt RequestStringList(std::uint16_t request_id, std::vector<std::string>& list) const;
  /// States of the running primitive, one text per entry.
  ZelSt RequestPtStates(std::vector<std::string>& pt_states) const;
  /// Throws std::invalid_argument / std::out_of_range ("stod", "stoi") when the velocity scale or
  /// the step flag is not a number; the fields before it are then already set.
  ZelSt RequestPlanInfo(norvak::oxa::PlanInfo& plan_info) const;
  ZelSt RequestManipulability(std::array<double, 3>& first, std::array<double, 3>& second) const;

 private:
  friend struct VYKDataRpcTestPeer;

  // One exchange with the success test; logs the failure lines.
  ZelSt Call(norvak_vyk_msgs::msg::RPCRequest& request,
             norvak_vyk_msgs::msg::RPCReply& reply) const;

  std::shared_ptr<RpcClient> rpc_client_;
  double timeout_sec_ = kTimeoutSec;  // shortened only by tests
};

}  // namespace oxa_impl
}  // namespace norvak
