/*
 * Implements the on-demand data queries over one request/reply client. Init creates that client on
 * the query channel and has it pair replies with writes by the echoed request_id, with ids 2, 3
 * and 8 given as barriers. Call makes a single exchange and checks the reply's success flag. The
 * typed queries build a request with a fixed id, run Call, and unpack the reply's string or float
 * container into their outputs only after Call succeeded.
 */
#include "client/vyk_data_rpc.h"

#include <algorithm>
#include <utility>

#include "middleware/log.h"

namespace norvak {
namespace oxa_impl {

namespace {

constexpr const char* kTopicPrefix = "norvak_vyk/non_stream_rpc/";
// Every query of this channel only reads: each serves as the barrier that settles the replies
// still due before a query whose id is still due.
constexpr std::uint16_t kBarrierRequests[] = {2, 3, 8};

}  // namespace

ZelSt VYKDataRpc::Init(const norvak::middleware::DefaultNode& node, const std::string& suffix) {
  return Init(node.participant(), suffix);
}

ZelSt VYKDataRpc::Init(eprosima::fastdds::dds::DomainParticipant* participant,
                       const std::string& suffix) {
  const std::string topic = kTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating RPC client on topic: {}", topic);
  rpc_client_ = std::make_shared<RpcClient>(participant, topic);
  // The two member pointers name the field that carries the id in the request and the one that
  // echoes it in the reply.
  rpc_client_->MatchRepliesBy(RpcClient::ByEchoedId(&norvak_vyk_msgs::msg::RPCRequest::request_id,
                                                    &norvak_vyk_msgs::msg::RPCReply::request_id,
                                                    kBarrierRequests));
  return ZelOk();
}

ZelSt VYKDataRpc::Call(norvak_vyk_msgs::msg::RPCRequest& request,
                       norvak_vyk_msgs::msg::RPCReply& reply) const {
  // The predicate passed with each exchange accepts only a reply echoing this request's id, so a
  // reply to another id is not taken as this call's answer.
  const auto answers = [&request](const norvak_vyk_msgs::msg::RPCReply& candidate) {
    return candidate.request_id == request.request_id;
  };
  // Without a client the write fails, exactly as an unreachable robot would look.
  if (!rpc_client_ || !rpc_client_->SendRequestAndGetReply(request, reply, timeout_sec_, answers)) {
    middleware::log::debug("Failed to send remote call or server reply timeout");
    return ZelFault();
  }
  // Here reply already holds the robot's answer, but every caller returns on a non-ok status
  // before reading it, so their outputs stay untouched.
  if (!reply.success) {
    middleware::log::debug("Remote procedure failed");
    return ZelFault();
  }
  return ZelOk();
}

ZelSt VYKDataRpc::RequestStringList(std::uint16_t request_id,
                                    std::vector<std::string>& list) const {
  norvak_vyk_msgs::msg::RPCRequest request;
  request.request_id = request_id;
  norvak_vyk_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // Moving empties reply's container, which is local and no longer read.
  list = std::move(reply.string_container);
  return ZelOk();
}

ZelSt VYKDataRpc::RequestPtStates(std::vector<std::string>& pt_states) const {
  return RequestStringList(2, pt_states);
}

ZelSt VYKDataRpc::RequestPlanInfo(norvak::oxa::PlanInfo& plan_info) const {
  std::vector<std::string> list;
  if (RequestStringList(3, list).code != kZelOk) return ZelFault();
  // Exactly eight entries are required, in the order read below; a shorter or longer list fails
  // without touching plan_info.
  if (list.size() != 8) {
    middleware::log::error("[norvak::oxa::Robot] Size of plan info container is incorrect");
    return ZelFault();
  }
  plan_info.pt_name = std::move(list[0]);
  plan_info.node_name = std::move(list[1]);
  plan_info.node_path = std::move(list[2]);
  plan_info.node_path_time_period = std::move(list[3]);
  plan_info.node_path_number = std::move(list[4]);
  plan_info.assigned_plan_name = std::move(list[5]);
  plan_info.velocity_scale = std::stod(list[6]);
  // Any nonzero integer counts as waiting: "2" gives true, "0" gives false.
  plan_info.waiting_for_step = std::stoi(list[7]) != 0;
  return ZelOk();
}

ZelSt VYKDataRpc::RequestManipulability(std::array<double, 3>& first,
                                        std::array<double, 3>& second) const {
  norvak_vyk_msgs::msg::RPCRequest request;
  request.request_id = 8;
  norvak_vyk_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  const auto& f = reply.float_container;
  // Entries 2 to 4 fill first and 5 to 7 fill second, while entries 0 and 1 are skipped, so eight
  // is the least that fills both. A nine-entry container uses indexes 2 to 7 and ignores index 8.
  if (f.size() < 8) {
    middleware::log::debug("Size of float container is {}, expecting at least 8", f.size());
    return ZelFault();
  }
  std::copy(f.begin() + 2, f.begin() + 5, first.begin());
  std::copy(f.begin() + 5, f.begin() + 8, second.begin());
  return ZelOk();
}

}  // namespace oxa_impl
}  // namespace norvak
