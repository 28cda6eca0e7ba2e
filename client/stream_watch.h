#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "client/connection_monitor.h"

namespace norvak {
namespace oxa_impl {

// Tells a wait that reads a stream's latest sample when the stream has gone quiet, since a
// frozen sample would otherwise keep the wait going forever. Watches the stream's receive
// counter; the silence is measured from the last look that saw the counter move (or from
// construction), so it never overstates how long the stream has been quiet.
class StreamWatch {
 public:
  // The connection monitor's limit: this long without a sample means the stream stopped.
  static constexpr std::chrono::milliseconds kSilenceLimit{ConnectionTracker::kSilenceLimitMs};

  explicit StreamWatch(const std::atomic<uint64_t>& counter,
                       std::chrono::steady_clock::duration limit = kSilenceLimit);

  // True when no new sample was counted for the limit or longer.
  bool Silent();

  // True once a sample was counted after construction: the stream's latest sample is then
  // newer than the moment the watch began.
  bool Received() const;

 private:
  const std::atomic<uint64_t>& counter_;
  const uint64_t start_count_;
  std::chrono::steady_clock::duration limit_;
  uint64_t last_count_;
  std::chrono::steady_clock::time_point last_change_;
};

}  // namespace oxa_impl
}  // namespace norvak
