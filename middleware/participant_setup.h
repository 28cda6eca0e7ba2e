// The participant settings shared by both nodes.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <memory>
#include <string>
#include <vector>

namespace norvak {
namespace middleware {

// Longest participant name the QoS holds; longer names are cut.
constexpr std::size_t kMaxParticipantNameLength = 255;

// Highest domain whose RTPS ports fit 16 bits with the library's port mapping.
constexpr unsigned int kMaxDomainId = 232;

// Participant QoS with the name, simple discovery (100 initial announcements) and the built-in
// transports off; the caller appends its user transports.
eprosima::fastdds::dds::DomainParticipantQos MakeNodeParticipantQos(const std::string& name);

// UDPv4 transport restricted to the allow-list (interface names resolved to their addresses).
std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> MakeUdpTransport(
    const std::vector<std::string>& allow_list, bool non_blocking_send);

// Creates the participant without a listener; throws std::runtime_error
// "Failed to create DDS participant" when the library refuses or the domain is above
// kMaxDomainId.
eprosima::fastdds::dds::DomainParticipant* CreateNodeParticipant(
    unsigned int domain_id, const eprosima::fastdds::dds::DomainParticipantQos& qos);

// Deletes a participant made by CreateNodeParticipant, ignoring the library's answer.
void DeleteNodeParticipant(eprosima::fastdds::dds::DomainParticipant* participant);

}  // namespace middleware
}  // namespace norvak
