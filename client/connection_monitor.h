#pragma once

#include <cstdint>

namespace norvak {
namespace oxa_impl {

// The connection monitor's verdict, stepped once per monitor cycle with the real-time
// states receive counter. Kept apart from the thread so the cycle arithmetic is testable.
class ConnectionTracker {
 public:
  enum class Change { kNone, kConnected, kDisconnected };

  static constexpr uint32_t kCyclePeriodMs = 50;     // heartbeat and check period
  static constexpr uint32_t kSilenceLimitMs = 1000;  // silence beyond this means disconnected

  // One cycle: a counter different from the last one seen counts as a new state. Returns
  // the change of verdict, if any.
  Change Update(uint64_t received_count);

  bool connected() const { return connected_before_; }

 private:
  uint64_t last_counter_ = 0;
  // Starts past the limit, so the first cycle without a state already says disconnected.
  uint32_t silence_ms_ = kSilenceLimitMs;
  bool connected_before_ = false;
};

}  // namespace oxa_impl
}  // namespace norvak
