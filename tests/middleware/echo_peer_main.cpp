// Runs an EchoPeer in its own process:
//   echo_peer <name> <lifetime seconds> [<lease seconds> [passive] [options]]
// With a lease, the participant announces that lease (a process stopped for longer is dropped by
// the others); "passive" makes a reader of the request topic that never answers, as a monitor or
// a recorder does. Options, for a robot process that is killed and started again:
//   --prefix <24 hex digits>  the participant's GUID prefix, so a process started again with it
//                             is the same participant, with the same request reader
//   --writer-shift <n>        the reply writer's entity id moved by n writers (EchoPeer::Layout)
//   --reader-shift <n>        ... and by n readers
//   --answers <n>             only the first n requests are answered, later ones held
//   --report                  prints each request taken, answered or held
// Any option lays the peer out as EchoPeer::Layout does, its request reader first.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fdds = eprosima::fastdds::dds;
using eprosima::fastrtps::rtps::GuidPrefix_t;

void Sleep(const char* seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
}

std::optional<GuidPrefix_t> ParsePrefix(const std::string& hex) {
  GuidPrefix_t prefix;
  if (hex.size() != 2 * GuidPrefix_t::size) return std::nullopt;
  for (std::size_t i = 0; i < GuidPrefix_t::size; ++i) {
    char* end = nullptr;
    const std::string byte = hex.substr(2 * i, 2);
    prefix.value[i] =
        static_cast<eprosima::fastrtps::rtps::octet>(std::strtoul(byte.c_str(), &end, 16));
    if (end != byte.c_str() + 2) return std::nullopt;
  }
  return prefix;
}

// A loopback-only participant that announces the given lease, with the given prefix if any.
fdds::DomainParticipant* ParticipantWithLease(double lease_seconds,
                                              const std::optional<GuidPrefix_t>& prefix) {
  fdds::DomainParticipantQos qos;
  qos.name("norvak_test_echo_peer");
  if (prefix) qos.wire_protocol().prefix = *prefix;
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.leaseDuration = eprosima::fastrtps::Duration_t(lease_seconds);
  discovery.leaseDuration_announcementperiod = eprosima::fastrtps::Duration_t(lease_seconds / 4);
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports.push_back(
      norvak::middleware::MakeUdpTransport(norvak_test::kLoopbackOnly, false));
  return fdds::DomainParticipantFactory::get_instance()->create_participant(
      norvak_test::kTestDomain, qos);
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s <name> <lifetime seconds> [<lease seconds> [passive] [--prefix <hex>] "
               "[--writer-shift <n>] [--reader-shift <n>] [--answers <n>] [--report]]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::optional<GuidPrefix_t> prefix;
  std::optional<norvak_test::EchoPeer::Layout> layout;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (!layout) layout.emplace();
    if (arg == "--report") {
      layout->report = true;
    } else if (i + 1 == argc) {
      return Usage(argv[0]);
    } else if (arg == "--prefix") {
      prefix = ParsePrefix(argv[++i]);
      if (!prefix) return Usage(argv[0]);
    } else if (arg == "--writer-shift") {
      layout->writer_shift = std::atoi(argv[++i]);
    } else if (arg == "--reader-shift") {
      layout->reader_shift = std::atoi(argv[++i]);
    } else if (arg == "--answers") {
      layout->answers = std::atoi(argv[++i]);
    } else {
      return Usage(argv[0]);
    }
  }
  const bool passive = positional.size() == 4 && positional[3] == "passive";
  if (positional.size() < 2 || positional.size() > 4 || (positional.size() == 4 && !passive) ||
      (layout && positional.size() < 3)) {
    return Usage(argv[0]);
  }
  const std::string& name = positional[0];
  if (positional.size() == 2) {
    norvak::middleware::DefaultNode node("norvak_test_echo_peer", 0, norvak_test::kTestDomain,
                                         norvak_test::kLoopbackOnly);
    norvak_test::EchoPeer peer(node.participant(), name);
    Sleep(positional[1].c_str());
    return 0;
  }
  fdds::DomainParticipant* participant =
      ParticipantWithLease(std::atof(positional[2].c_str()), prefix);
  if (participant == nullptr) return 1;
  if (passive) {
    norvak_test::msg::Probe buffer;
    norvak::middleware::FastDDSSubscriber<norvak_test::msg::ProbePubSubType> monitor(
        participant, name + "_request", [] {}, &buffer, 1);
    monitor.InitializeDefaultProfile(10);
    Sleep(positional[1].c_str());
  } else if (layout) {
    norvak_test::EchoPeer peer(participant, name, *layout);
    Sleep(positional[1].c_str());
  } else {
    norvak_test::EchoPeer peer(participant, name);
    Sleep(positional[1].c_str());
  }
  participant->delete_contained_entities();
  fdds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  return 0;
}
