#include "sim/sim_participant.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/common/GuidPrefix_t.hpp>
#include <fastdds/rtps/common/VendorId_t.hpp>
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

// The robot's participants name a process of their own in their GUID prefix (bytes 2-7; the
// library compares bytes 0-7 to tell its own process), so a client in the same process reaches
// them over UDP on loopback, as it reaches a robot. Delivered within the process instead, a
// reliable volatile reader that matches a writer after the writer's first max_samples samples
// (the client's reply readers: 100) takes none of the writer's later samples: a Robot made after
// the simulator had answered about a hundred calls never got a reply. Bytes 8-11 count the
// participants, so every prefix is unique.
eprosima::fastrtps::rtps::GuidPrefix_t OwnPrefix() {
  static const uint64_t process = std::random_device{}() * 0x100000000ULL + std::random_device{}();
  static std::atomic<uint32_t> participants{0};
  const uint32_t number = ++participants;
  eprosima::fastrtps::rtps::GuidPrefix_t prefix;
  prefix.value[0] = eprosima::fastrtps::rtps::c_VendorId_eProsima[0];
  prefix.value[1] = eprosima::fastrtps::rtps::c_VendorId_eProsima[1];
  for (int i = 0; i < 6; ++i) prefix.value[2 + i] = static_cast<uint8_t>(process >> (8 * i));
  for (int i = 0; i < 4; ++i) prefix.value[8 + i] = static_cast<uint8_t>(number >> (8 * (3 - i)));
  return prefix;
}
}  // namespace

SimParticipant::SimParticipant(const std::string& name, unsigned int domain_id,
                               const std::vector<std::string>& allow_list, bool non_blocking_send) {
  dds::DomainParticipantQos qos;
  qos.name(name.substr(0, 255));
  qos.wire_protocol().prefix = OwnPrefix();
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
