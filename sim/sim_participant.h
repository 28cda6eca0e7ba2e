// One DDS domain participant of the simulated robot: UDPv4 only, limited to an
// interface allow-list, built-in transports off.
#pragma once

#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}  // namespace eprosima::fastdds::dds

namespace norvak::sim {

class SimParticipant {
 public:
  // Throws std::runtime_error "Failed to create DDS participant".
  SimParticipant(const std::string& name, unsigned int domain_id,
                 const std::vector<std::string>& allow_list, bool non_blocking_send);
  ~SimParticipant();
  SimParticipant(const SimParticipant&) = delete;
  SimParticipant& operator=(const SimParticipant&) = delete;

  eprosima::fastdds::dds::DomainParticipant* get() const { return participant_; }

 private:
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
};

}  // namespace norvak::sim
