#include "middleware/participant_setup.h"

#include "middleware/exit_gate.h"
#include "middleware/fastdds_compat.h"
#include "middleware/interface_allow_list.h"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <sched.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace norvak {
namespace middleware {

namespace dds = eprosima::fastdds::dds;

dds::DomainParticipantQos MakeNodeParticipantQos(const std::string& name) {
  dds::DomainParticipantQos qos;
  qos.name() = name.substr(0, kMaxParticipantNameLength);
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = compat::kSimpleDiscovery;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.initial_announcements.count = 100;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  qos.transport().use_builtin_transports = false;
  return qos;
}

std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> MakeUdpTransport(
    const std::vector<std::string>& allow_list, bool non_blocking_send,
    uint32_t socket_buffer_bytes) {
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  for (auto& entry : ResolveInterfaceAllowList(allow_list)) {
    udp->interfaceWhiteList.push_back(std::move(entry));
  }
  udp->non_blocking_send = non_blocking_send;
  udp->sendBufferSize = socket_buffer_bytes;
  udp->receiveBufferSize = socket_buffer_bytes;
  return udp;
}

dds::DomainParticipant* CreateNodeParticipant(unsigned int domain_id,
                                              const dds::DomainParticipantQos& qos,
                                              dds::DomainParticipantListener* listener) {
  // The library ends the whole process on a domain whose ports do not fit 16 bits.
  if (domain_id > kMaxDomainId) throw std::runtime_error("Failed to create DDS participant");
  // Nothing new once the process is exiting.
  const ExitGate::Pass pass;
  if (!pass) throw std::runtime_error("Failed to create DDS participant");
  // With a listener, no status: the library would hand a status no entity's own listener takes
  // (data on readers among them) to the participant's instead.
  auto* participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, listener,
      listener != nullptr ? dds::StatusMask::none() : dds::StatusMask::all());
  if (participant == nullptr) throw std::runtime_error("Failed to create DDS participant");
  ExitGate::Install();
  return participant;
}

bool DeleteNodeParticipant(dds::DomainParticipant* participant, NodeTransports& transports) {
  if (participant != nullptr) {
    // Once the process is exiting, the DDS library deletes what is left with its own objects.
    const ExitGate::Pass pass;
    if (!pass || dds::DomainParticipantFactory::get_instance()->delete_participant(participant) !=
                     compat::kRetOk) {
      // Reachable until the process ends (no leak report). Only a participant the library
      // keeps adds to it: one left at exit, or one refused with endpoints still on it.
      static auto* const kept = new std::vector<NodeTransports>();
      static std::mutex mutex;
      const std::lock_guard<std::mutex> lock(mutex);
      kept->push_back(std::move(transports));
      return false;
    }
  }
  transports.clear();
  return true;
}

NoWakeupPreemptionScope::NoWakeupPreemptionScope() {
  if (sched_getscheduler(0) != SCHED_OTHER) return;
  const sched_param param{};
  changed_ = sched_setscheduler(0, SCHED_BATCH, &param) == 0;
}

NoWakeupPreemptionScope::~NoWakeupPreemptionScope() {
  if (!changed_) return;
  const sched_param param{};
  (void)sched_setscheduler(0, SCHED_OTHER, &param);
}

}  // namespace middleware
}  // namespace norvak
