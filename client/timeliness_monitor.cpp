/*
 * Keeps a one-second window of the robot's timeliness-failure count and publishes whether the
 * count's growth crossed a percentage limit. MonitorTimeliness polls the count every
 * kTimelinessPeriodMs, stamps it with steady-clock time, passes it to UpdateTimelinessWindow with
 * failure_history and the current timeliness_limit_percent, and stores the verdict in
 * timeliness_limit_reached.
 */
#include "client/timeliness_monitor.h"

#include <chrono>

#include "client/oxa_client.h"
#include "base/loop_timer.h"
#include "middleware/exit_gate.h"

namespace norvak {
namespace oxa_impl {

bool UpdateTimelinessWindow(std::deque<TimelinessSample>& history, int64_t now_ns,
                            uint64_t failures, double limit_percent) {
  history.push_back({now_ns, failures});
  while (history.front().time_ns < now_ns - kTimelinessWindowNs) history.pop_front();
  const uint32_t newest = static_cast<uint32_t>(history.back().failures);
  const uint32_t oldest = static_cast<uint32_t>(history.front().failures);
  const double growth = static_cast<double>(static_cast<uint32_t>(newest - oldest));
  // The limit is a share of 1000 failures: with limit_percent 5 the threshold is 50, so a growth
  // of 51 returns true and 50 returns false.
  return growth > 1000.0 * limit_percent * 0.01;
}

void OXAClient::MonitorTimeliness(RealtimeStatesSub& rt_states) {
  // Ends with the process's exit as well: nothing reads the flag then.
  while (!stop.load() && !norvak::middleware::ExitGate::Closed()) {
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    const uint64_t failures = rt_states.TimelinessFailures();
    timeliness_limit_reached.exchange(
        UpdateTimelinessWindow(failure_history, now_ns, failures, timeliness_limit_percent.load()));
    base::LoopTimer::msleep(kTimelinessPeriodMs);
  }
}

}  // namespace oxa_impl
}  // namespace norvak
