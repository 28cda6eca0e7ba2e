// Runs an EchoPeer in its own process: echo_peer <name> <lifetime seconds> [<lease seconds>
// [passive]]. With a lease, the participant announces that lease (a process stopped for longer
// is dropped by the others); "passive" makes a reader of the request topic that never answers,
// as a monitor or a recorder does.
#include "echo_peer.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/participant_setup.h"
#include "probe_message.h"
#include "test_support.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

namespace fdds = eprosima::fastdds::dds;

void Sleep(const char* seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
}

// A loopback-only participant that announces the given lease.
fdds::DomainParticipant* ParticipantWithLease(double lease_seconds) {
  fdds::DomainParticipantQos qos;
  qos.name("norvak_test_echo_peer");
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.leaseDuration = eprosima::fastrtps::Duration_t(lease_seconds);
  discovery.leaseDuration_announcementperiod = eprosima::fastrtps::Duration_t(lease_seconds / 4);
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports.push_back(
      norvak::middleware::MakeUdpTransport(norvak_test::kLoopbackOnly, false));
  return fdds::DomainParticipantFactory::get_instance()->create_participant(
      norvak_test::kTestDomain, qos);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "passive") != 0)) {
    std::fprintf(stderr, "usage: %s <name> <lifetime seconds> [<lease seconds> [passive]]\n",
                 argv[0]);
    return 2;
  }
  if (argc == 3) {
    norvak::middleware::DefaultNode node("norvak_test_echo_peer", 0, norvak_test::kTestDomain,
                                         norvak_test::kLoopbackOnly);
    norvak_test::EchoPeer peer(node.participant(), argv[1]);
    Sleep(argv[2]);
    return 0;
  }
  fdds::DomainParticipant* participant = ParticipantWithLease(std::atof(argv[3]));
  if (participant == nullptr) return 1;
  if (argc == 5) {
    norvak_test::msg::Probe buffer;
    norvak::middleware::FastDDSSubscriber<norvak_test::msg::ProbePubSubType> monitor(
        participant, std::string(argv[1]) + "_request", [] {}, &buffer, 1);
    monitor.InitializeDefaultProfile(10);
    Sleep(argv[2]);
  } else {
    norvak_test::EchoPeer peer(participant, argv[1]);
    Sleep(argv[2]);
  }
  participant->delete_contained_entities();
  fdds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  return 0;
}
