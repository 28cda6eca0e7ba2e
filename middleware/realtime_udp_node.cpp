#include "middleware/realtime_udp_node.h"

#include "base/loop_timer.h"
#include "middleware/participant_setup.h"

namespace norvak {
namespace middleware {

RealtimeUdpNode::RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                                 const std::vector<std::string>& allow_list) {
  auto qos = MakeNodeParticipantQos(name);
  // A full socket must never hold up a real-time writer.
  qos.transport().user_transports.push_back(MakeUdpTransport(allow_list, true));
  participant_ = CreateNodeParticipant(domain_id, qos);
  transports_ = qos.transport().user_transports;
  base::LoopTimer::msleep(100);
}

RealtimeUdpNode::~RealtimeUdpNode() {
  DeleteNodeParticipant(participant_, transports_);
}

}  // namespace middleware
}  // namespace norvak
