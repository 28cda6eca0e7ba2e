/*
 * Sets up one robot connection. The constructor makes the two participants on domain 10 with the
 * allow list, InitMiddleware creates the endpoints in a fixed order on topics ending in the
 * serial's suffix, and Init then starts the two monitor threads and polls the connected flag. A
 * lite set-up skips the heartbeat, motion commands, data stream, log events, monitors and the wait
 * for the robot. Cancellation is held off while members are made and torn down and during set-up;
 * Init lets a pending cancellation act between its polls.
 */
#include "client/oxa_client.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "middleware/log.h"

#include "base/loop_timer.h"

namespace norvak {
namespace oxa_impl {

namespace {

// Never destroyed: a constructor under way when the program exits still reads it.
constexpr const char* kHeartbeatTopicPrefix = "norvak_oxa/heartbeat/";
constexpr unsigned int kDomainId = 10;
constexpr int kConnectWaitCycles = 10;
constexpr unsigned int kConnectWaitPeriodMs = 200;
constexpr unsigned int kEndpointPacingMs = 100;

// Codes above 299999 count as failures: 300000 fails and 100000 passes.
bool Failed(const ZelSt& status) {
  return status.code > 299999;
}

}  // namespace

// For example, "AB-12-3" becomes "AB_12_3".
std::string TopicSuffix(const std::string& serial) {
  std::string suffix = serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  return suffix;
}

OXAClient::OXAClient(const std::vector<std::string>& allow_list, bool verbose)
    : default_node("norvak_oxa_default_node", 0, kDomainId, allow_list),
      rt_udp_node("norvak_oxa_rt_udp_node", kDomainId, allow_list),
      verbose(verbose) {
  // Ends the hold-off that covered the members' construction; the destructor's Hold brings it back
  // before teardown.
  members_held_off_.Release();
}

OXAClient::~OXAClient() {
  members_held_off_.Hold();
  // Stop is set before the joins below, which wait for each started monitor thread; a lite or
  // failed Init never started them, so they are skipped.
  stop.exchange(true);
  if (connection_monitor.joinable()) {
    connection_monitor.join();
    middleware::log::debug("Connection monitor thread exited");
  }
  if (timeliness_monitor.joinable()) {
    timeliness_monitor.join();
    middleware::log::debug("Timeliness monitor thread exited");
  }
  if (verbose) middleware::log::info(">>>>> Norvak OXA exited <<<<<");
}

ZelSt OXAClient::InitMiddleware(const std::string& serial, bool lite) {
  const std::string suffix = TopicSuffix(serial);
  middleware::log::debug("[norvak::oxa::Robot] Middleware topic suffix: [{}]", suffix);
  middleware::log::debug("[norvak::oxa::Robot] Starting communication services ...");
  ZelSt status;
  if (!lite) {
    auto pub =
        std::make_shared<norvak::middleware::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
            rt_udp_node.participant(), kHeartbeatTopicPrefix + suffix);
    // The publisher is configured and paced before it is stored, so heartbeat_pub stays empty if
    // anything before this point throws.
    pub->InitializeRealtimeSocketProfile(false);  // asynchronous: never held up by a send
    base::LoopTimer::msleep(kEndpointPacingMs);
    heartbeat_pub = std::move(pub);
    // Each step returns the first failing status at once and leaves the later services uncreated;
    // lite creates only rt_states_sub, operations_rpc and vyk_data_rpc.
    if (status = motion_commands_pub.Init(rt_udp_node, suffix); Failed(status)) return status;
  }
  if (status = rt_states_sub.Init(rt_udp_node, suffix); Failed(status)) return status;
  if (status = operations_rpc.Init(default_node, suffix); Failed(status)) return status;
  if (!lite) {
    if (status = vyk_data_stream.Init(rt_udp_node, suffix); Failed(status)) return status;
    if (status = vyk_log_event.Init(default_node, suffix); Failed(status)) return status;
  }
  if (status = vyk_data_rpc.Init(default_node, suffix); Failed(status)) return status;
  middleware::log::debug("[norvak::oxa::Robot] Communication services started");
  return ZelOk();
}

void OXAClient::Init(const std::string& serial, bool lite) {
  {
    // A thread cancelled inside the network library's set-up could leave it half-made.
    const base::CancellationHeldOff held_off;
    // Any code other than 100000 becomes an exception, and the guard's hold-off ends with the
    // block either way.
    if (InitMiddleware(serial, lite).code != 100000) {
      throw std::runtime_error("[norvak::oxa::Robot] Failed to start communication services");
    }
    if (lite) return;
    // Both monitors get references to rt_states_sub; it outlives them because the destructor body
    // joins the threads before any member is destroyed.
    connection_monitor = std::thread(&OXAClient::MonitorConnection, this, std::cref(rt_states_sub));
    pthread_setname_np(connection_monitor.native_handle(), "oxa_connection");
    timeliness_monitor = std::thread(&OXAClient::MonitorTimeliness, this, std::ref(rt_states_sub));
    pthread_setname_np(timeliness_monitor.native_handle(), "oxa_timeliness");
  }
  // The wait for the robot may be cut between its polls: the destructor ends what the set-up
  // started.
  if (verbose) middleware::log::info("[norvak::oxa::Robot] Searching for [{}] ...", serial);
  // Connected is checked before each 200 ms sleep, so a robot already seen costs no sleep; after
  // ten sleeps, about 2 s, the eleventh check throws.
  for (int sleeps = 0; !connected.load(); ++sleeps) {
    if (sleeps == kConnectWaitCycles) {
      throw std::runtime_error(
          "[norvak::oxa::Robot] Failed to connect to [" + serial +
          "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
          "Ethernet connection with the target robot is established; c) The specified serial "
          "number of the target robot is correct; d) No firewall is active or this OXA program "
          "is whitelisted; e) OXA version is compatible with the target robot's software version");
    }
    {
      // Cut between the polls, not inside the sleep: a thread cut inside an intercepted
      // blocking call loses the thread sanitizer's bookkeeping for the teardown that follows.
      const base::CancellationHeldOff held_off;
      base::LoopTimer::msleep(kConnectWaitPeriodMs);
    }
    // The one point in the loop where a pending cancellation acts, outside the held-off sleep.
    pthread_testcancel();
  }
}

}  // namespace oxa_impl
}  // namespace norvak
