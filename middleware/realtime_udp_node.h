// The participant for the real-time streams (heartbeat, motion commands, states, data stream).
#pragma once

#include "middleware/participant_setup.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include <string>
#include <vector>

namespace norvak {
namespace middleware {

class RealtimeUdpNode {
 public:
  // UDPv4 only, sending without blocking. Throws std::runtime_error when the participant is
  // refused.
  RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                  const std::vector<std::string>& allow_list);
  virtual ~RealtimeUdpNode();

  RealtimeUdpNode(const RealtimeUdpNode&) = delete;
  RealtimeUdpNode& operator=(const RealtimeUdpNode&) = delete;

  eprosima::fastdds::dds::DomainParticipant* participant() const { return participant_; }

 private:
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  // Our counts of the participant's transport descriptors, given back after it (see
  // DeleteNodeParticipant).
  NodeTransports transports_;
};

}  // namespace middleware
}  // namespace norvak
