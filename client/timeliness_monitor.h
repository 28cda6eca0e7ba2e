#pragma once

#include <cstdint>
#include <deque>

namespace norvak {
namespace oxa_impl {

// One entry of the timeliness window: steady-clock time and the robot's count of
// real-time commands that missed their deadline at that time.
struct TimelinessSample {
  int64_t time_ns;
  uint64_t failures;
};

constexpr int64_t kTimelinessWindowNs = 1000000000;
constexpr unsigned int kTimelinessPeriodMs = 1;

// Appends (now_ns, failures), drops the samples older than one second and tells whether the
// growth of the count across the window exceeds limit_percent of 1000. The growth is taken
// on the lower 32 bits, modulo 2^32, so a count that restarts reads as a large growth until
// the samples before the restart have left the window.
bool UpdateTimelinessWindow(std::deque<TimelinessSample>& history, int64_t now_ns,
                            uint64_t failures, double limit_percent);

}  // namespace oxa_impl
}  // namespace norvak
