#include "sim/sim_participant.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

namespace norvak::sim {

namespace dds = eprosima::fastdds::dds;

namespace {
// Room for a whole 1,000,000-byte file upload in the receiving socket (the system default of
// about 208 KiB overflows and the lost fragments wait for the reliable protocol's repair).
constexpr uint32_t kSocketBufferBytes = 4 * 1024 * 1024;

// A client participant that has just started can lose the robot's answer to its first
// announcement: the DDS library sends that announcement before it hands what the new
// participant's sockets receive to discovery, so an answer that arrives while the starting
// thread is preempted (on a loaded machine) is dropped. The robot, which already knows the
// client, answers no further announcement; the client finds it only at the robot's periodic
// announcement, by the library's default every 3 s, past the client's 2 s connection wait.
// Announcing every 250 ms repairs such a loss well inside that wait.
constexpr uint32_t kAnnouncementPeriodNs = 250 * 1000 * 1000;
}  // namespace

SimParticipant::SimParticipant(const std::string& name, unsigned int domain_id,
                               const std::vector<std::string>& allow_list, bool non_blocking_send) {
  dds::DomainParticipantQos qos;
  qos.name(name.substr(0, 255));
  qos.wire_protocol().builtin.discovery_config.leaseDuration_announcementperiod =
      eprosima::fastrtps::Duration_t(0, kAnnouncementPeriodNs);
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  for (const auto& entry : allow_list) udp->interfaceWhiteList.push_back(entry);
  udp->non_blocking_send = non_blocking_send;
  udp->sendBufferSize = kSocketBufferBytes;
  udp->receiveBufferSize = kSocketBufferBytes;
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports.push_back(udp);
  participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, nullptr, dds::StatusMask::none());
  if (participant_ == nullptr) throw std::runtime_error("Failed to create DDS participant");
}

SimParticipant::~SimParticipant() {
  // Endpoints are deleted by their owners before; delete_contained_entities catches any
  // left behind so that the participant can always go.
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

}  // namespace norvak::sim
