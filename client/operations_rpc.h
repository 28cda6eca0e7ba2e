// Operation remote calls: every action that changes the robot's settings or asks it for data that
// is not streamed travels as one request/reply exchange on the operation channel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/zel_status.h"
#include "client/zel_enums.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_rpc_client.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "records/device_values.h"
#include "records/enums.h"
#include "records/robot_data.h"
#include "records/tool_params.h"

namespace norvak {
namespace oxa_impl {

/// Arguments of a generic remote call. Callers fill only the lists their operation uses; when
/// both `joint_groups` and `long_string_args` are filled, the n-th text belongs to the n-th group.
struct GeneralCallArgs {
  std::vector<norvak::oxa::JointGroup> joint_groups;  ///< sent as 16-bit numbers
  std::vector<std::string> long_string_args;          ///< each sent cut to at most 10000 bytes
  std::vector<std::int32_t> int_args;
  std::vector<float> float_args;  ///< callers narrow their reals
  std::vector<std::string> string_args;
};

/// The operation channel's service. `Init` must run once before any other method; every other
/// method returns 100000 on success and 300000 on failure and never throws.
///
/// Every method makes one exchange (device parameters: one per step) of up to kAttempts writes
/// of one request, each followed by a wait of up to kTimeoutSec. The robot answers in order and
/// echoes the procedure id, so the client counts each reply against the oldest write still due
/// with that id that may have reached the replying robot: only a reply to one of the exchange's own
/// writes can answer it, and then only one that names the requested item where replies name their
/// item (the tool of a named tool's parameters, the file of a download); other replies are dropped
/// and the wait goes on. When the procedure is still due from an earlier exchange, a read-only
/// request of a procedure that is not due (server version, tool, work-coordinate or device list)
/// goes first as a barrier that settles the earlier replies. An answer with its success flag
/// cleared fails the call at once. Exchanges of several threads run one after another, in the order
/// they came.
class OperationsRPC {
 public:
  using RpcClient = norvak::middleware::FastDDSRpcClient<oxa_msgs::msg::RPCRequestPubSubType,
                                                         oxa_msgs::msg::RPCReplyPubSubType>;

  /// Attempts per operation and the wait of each attempt.
  static constexpr int kAttempts = 3;
  static constexpr double kTimeoutSec = 2.0;
  /// Bytes of one long text that reach the wire.
  static constexpr std::size_t kLongStringMaxBytes = 10000;

  OperationsRPC() = default;
  virtual ~OperationsRPC() = default;
  OperationsRPC(const OperationsRPC&) = delete;
  OperationsRPC& operator=(const OperationsRPC&) = delete;

  /// Creates the request/reply client on "norvak_oxa/RPC/" + suffix. Endpoint-creation failures
  /// are the middleware's exceptions and pass through unchanged.
  ZelSt Init(const norvak::middleware::DefaultNode& node, const std::string& suffix);
  ZelSt Init(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& suffix);

  ZelSt GeneralCall(std::uint16_t procedure_id, const GeneralCallArgs& args) const;
  ZelSt SwitchCtrlMode(zel::ExtCtrlMode mode) const;
  /// On success replaces `list` with the reply's strings; on failure leaves it as it was.
  ZelSt RequestStringList(std::uint16_t procedure_id, std::vector<std::string>& list) const;
  ZelSt RequestServerVersion(std::string& version) const;

  // Requests with a layout of their own. Outputs change only on success unless said otherwise.
  ZelSt RequestRobotInfo(norvak::oxa::RobotInfo& info) const;
  ZelSt UpdateTool(std::uint16_t procedure_id, const std::string& tool_name,
                   const norvak::oxa::ToolParams& tool_params) const;
  /// An empty `tool_name` asks for the active tool.
  ZelSt RequestToolParams(const std::string& tool_name, std::string& name_output,
                          norvak::oxa::ToolParams& params_output) const;
  /// Fills mass, CoM and inertia; `tcp_location` keeps the caller's value.
  ZelSt RequestToolPayloadCaliResult(norvak::oxa::ToolParams& params_output) const;
  /// Output: (enabled, connected).
  ZelSt RequestDeviceStatus(const std::string& device_name,
                            std::pair<bool, bool>& status_output) const;
  /// The map is emptied once the parameter names arrive; a failure later keeps the entries made.
  ZelSt RequestDeviceParams(
      const std::string& device_name,
      std::map<std::string, norvak::oxa::DeviceParamValue>& params_output) const;
  ZelSt RequestWorkCoordPose(const std::string& name, std::array<double, 7>& pose_output) const;
  ZelSt SendFile(std::uint16_t procedure_id, const std::string& file_name, std::uint32_t crc32,
                 const std::vector<std::uint8_t>& contents) const;
  ZelSt RequestFile(std::uint16_t procedure_id, const std::string& file_name,
                    std::vector<std::uint8_t>& contents_output) const;
  /// Output: (reachable, joint positions).
  ZelSt RequestReachability(const std::array<double, 7>& pose,
                            const std::vector<double>& seed_positions, bool free_orientation,
                            std::pair<bool, std::vector<double>>& output) const;

 private:
  friend struct OperationsRPCTestPeer;

  enum class Outcome { kGood, kRefused, kNoReply };
  // Whether a reply names the item the request asked for; a reply that names nothing passes.
  using NameCheck = std::function<bool(const oxa_msgs::msg::RPCReply&)>;

  // One exchange of up to kAttempts writes of the request. Its answer is the first reply to one
  // of its writes that echoes the request's procedure id and passes `names_item`; any other
  // reply is dropped and the wait goes on.
  // Good: the answer's success flag is set. Logs the no-reply line itself and leaves the
  // refused line to callers.
  Outcome Exchange(oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply,
                   const NameCheck& names_item = nullptr) const;
  // Exchange with both failure lines logged: 100000 only for a good reply.
  ZelSt Call(oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply,
             const NameCheck& names_item = nullptr) const;

  std::shared_ptr<RpcClient> rpc_client_;
  double timeout_sec_ = kTimeoutSec;  // shortened only by tests
};

}  // namespace oxa_impl
}  // namespace norvak
