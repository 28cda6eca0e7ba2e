// The participant for the reliable, non-real-time traffic (remote calls, event log).
#pragma once

#include "middleware/participant_discovery.h"
#include "middleware/participant_setup.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include <memory>
#include <string>
#include <vector>

namespace norvak {
namespace middleware {

class DefaultNode {
 public:
  // shm_segment_size 0 means no shared-memory transport; allow_list holds the interface names
  // or addresses UDPv4 may use. Throws std::runtime_error when the participant is refused.
  DefaultNode(const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
              const std::vector<std::string>& allow_list);
  virtual ~DefaultNode();

  DefaultNode(const DefaultNode&) = delete;
  DefaultNode& operator=(const DefaultNode&) = delete;

  eprosima::fastdds::dds::DomainParticipant* participant() const { return participant_; }

 private:
  // Tells the remote-call clients on the participant of each participant discovered.
  std::unique_ptr<ParticipantDiscovery> discovery_ = std::make_unique<ParticipantDiscovery>();
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  // Our counts of the participant's transport descriptors, given back after it (see
  // DeleteNodeParticipant).
  NodeTransports transports_;
};

}  // namespace middleware
}  // namespace norvak
