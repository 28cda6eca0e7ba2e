/*
 * Watches the link to the robot from its own thread. Each 50 ms cycle sends a heartbeat sample and
 * steps a ConnectionTracker with the real-time states receive counter. It logs any change of
 * verdict when verbose and stores the verdict in connected. The loop ends when stop is set or the
 * exit gate closes.
 */
#include "client/connection_monitor.h"

#include "client/oxa_client.h"
#include "base/loop_timer.h"
#include "middleware/exit_gate.h"
#include "middleware/log.h"

namespace norvak {
namespace oxa_impl {

ConnectionTracker::Change ConnectionTracker::Update(uint64_t received_count) {
  if (received_count != last_counter_) {
    silence_ms_ = 0;
    last_counter_ = received_count;
  } else if (silence_ms_ <= kSilenceLimitMs) {
    silence_ms_ += kCyclePeriodMs;  // stops growing once past the limit
  }
  // From a reset at 0 ms, 20 cycles without a new count reach 1000 ms and still count as
  // connected. The 21st gives 1050 ms and kDisconnected, so a lost stream shows after about 1.05
  // s, and one new count reconnects at once.
  const bool is_connected = silence_ms_ <= kSilenceLimitMs;
  const bool was_connected = connected_before_;
  connected_before_ = is_connected;
  if (is_connected == was_connected) return Change::kNone;
  return is_connected ? Change::kConnected : Change::kDisconnected;
}

void OXAClient::MonitorConnection(const RealtimeStatesSub& rt_states) {
  ConnectionTracker tracker;
  std_msgs::msg::Bool heartbeat;
  heartbeat.data = false;
  while (!stop.load()) {
    base::LoopTimer::msleep(ConnectionTracker::kCyclePeriodMs);
    // The process is exiting: the heartbeat ends with it, and nothing is left to report.
    if (norvak::middleware::ExitGate::Closed()) return;
    const bool sent =
        heartbeat_pub && heartbeat_pub->Write(heartbeat) == norvak::middleware::compat::kRetOk;
    if (!sent && verbose) {
      middleware::log::warn("[norvak::oxa::Robot] Missed 1 heartbeat signal transmission");
    }
    const ConnectionTracker::Change change = tracker.Update(rt_states.received_count.load());
    if (change == ConnectionTracker::Change::kDisconnected && verbose) {
      middleware::log::warn(
          "[norvak::oxa::Robot] Disconnected from the robot, waiting for reconnection ...");
    } else if (change == ConnectionTracker::Change::kConnected && verbose) {
      middleware::log::info("[norvak::oxa::Robot] Connected to the robot");
    }
    connected.exchange(tracker.connected());
  }
}

}  // namespace oxa_impl
}  // namespace norvak
