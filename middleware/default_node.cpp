#include "middleware/default_node.h"

#include "base/loop_timer.h"
#include "middleware/participant_setup.h"

#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

namespace norvak {
namespace middleware {

DefaultNode::DefaultNode(const std::string& name, unsigned int shm_segment_size,
                         unsigned int domain_id, const std::vector<std::string>& allow_list) {
  auto qos = MakeNodeParticipantQos(name);
  if (shm_segment_size != 0) {
    auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
    shm->segment_size(shm_segment_size);
    qos.transport().user_transports.push_back(shm);
  }
  qos.transport().user_transports.push_back(
      MakeUdpTransport(allow_list, false, kDefaultNodeSocketBufferBytes));
  participant_ = CreateNodeParticipant(domain_id, qos);
  transports_ = qos.transport().user_transports;
  // Gives discovery a head start before the first endpoint appears.
  base::LoopTimer::msleep(100);
}

DefaultNode::~DefaultNode() {
  DeleteNodeParticipant(participant_, transports_);
}

}  // namespace middleware
}  // namespace norvak
