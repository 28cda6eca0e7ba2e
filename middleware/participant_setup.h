// The participant settings shared by both nodes.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <cstdint>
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

// Socket buffers of the default node's UDPv4 transport: room for a whole 1,000,000-byte file
// (about 16 datagrams of 64 KiB, each charged with its overhead) in both directions at
// once. With the system's default of about 208 KiB a file's burst overflows the receiving
// socket and the lost fragments wait for the reliable protocol's repair rounds. The kernel
// caps the size at net.core.rmem_max and wmem_max.
constexpr uint32_t kDefaultNodeSocketBufferBytes = 4 * 1024 * 1024;

// UDPv4 transport restricted to the allow-list (interface names resolved to their addresses),
// with send and receive socket buffers of socket_buffer_bytes (0: the system's default).
std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> MakeUdpTransport(
    const std::vector<std::string>& allow_list, bool non_blocking_send,
    uint32_t socket_buffer_bytes = 0);

// Creates the participant and installs the exit handler (ExitGate); throws std::runtime_error
// "Failed to create DDS participant" when the library refuses, the domain is above kMaxDomainId
// or the process is exiting. A listener, if given, must outlive the participant; it takes no
// status of any entity (those stay with the entities' own listeners), only discoveries.
eprosima::fastdds::dds::DomainParticipant* CreateNodeParticipant(
    unsigned int domain_id, const eprosima::fastdds::dds::DomainParticipantQos& qos,
    eprosima::fastdds::dds::DomainParticipantListener* listener = nullptr);

// A node's counts of the transport descriptors its participant was made with.
using NodeTransports =
    std::vector<std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface>>;

// Deletes a participant made by CreateNodeParticipant and then gives back the node's counts of
// its transports (emptying the list), so that the last count of a descriptor is ours, dropped
// on this thread after the library's. A participant the library keeps (once the process is
// exiting it is left to the DDS library's own teardown; a refused deletion is ignored) keeps
// the counts until the process ends: the library then never drops a descriptor's last count,
// unordered with a count another thread gave back.
// True when the participant was deleted (or was null).
bool DeleteNodeParticipant(eprosima::fastdds::dds::DomainParticipant* participant,
                           NodeTransports& transports);

// While alive, threads that the constructing thread starts (the library starts a participant's
// asynchronous sending thread with its first asynchronous writer) run under SCHED_BATCH.
// That sending thread busy-waits with try_lock on the writer's lock, which the writing thread
// still holds when it wakes the sender. Woken on the writer's CPU, a normal thread preempts
// the writer and spins until the scheduler's tick ends its turn (a millisecond or more per
// sample, on every asynchronous write); a SCHED_BATCH thread never preempts on wake-up, so it
// runs once the writer has let go or on another CPU. Same weight as a normal thread, so it is
// not starved. Does nothing for a thread under another policy (e.g. real-time), and the
// thread's own policy is restored on destruction.
class NoWakeupPreemptionScope {
 public:
  NoWakeupPreemptionScope();
  ~NoWakeupPreemptionScope();
  NoWakeupPreemptionScope(const NoWakeupPreemptionScope&) = delete;
  NoWakeupPreemptionScope& operator=(const NoWakeupPreemptionScope&) = delete;

 private:
  bool changed_ = false;
};

}  // namespace middleware
}  // namespace norvak
