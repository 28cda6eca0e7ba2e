#include "middleware/default_node.h"

#include "base/loop_timer.h"
#include "middleware/participant_setup.h"

#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <mutex>
#include <vector>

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
  participant_ = CreateNodeParticipant(domain_id, qos, discovery_.get());
  transports_ = qos.transport().user_transports;
  // Gives discovery a head start before the first endpoint appears.
  base::LoopTimer::msleep(100);
}

DefaultNode::~DefaultNode() {
  if (DeleteNodeParticipant(participant_, transports_)) return;
  // A participant the library keeps may still call its listener: it stays, reachable, until the
  // process ends.
  static auto* const kept = new std::vector<std::unique_ptr<ParticipantDiscovery>>();
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::move(discovery_));
}

}  // namespace middleware
}  // namespace norvak
