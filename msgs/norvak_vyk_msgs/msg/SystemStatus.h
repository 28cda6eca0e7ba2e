/*
 * Fixed-size status: two 16-bit states and bool arrays of 8 and 24 entries, with no strings or
 * sequences.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

using boolean_SystemStatus__8 = std::array<bool, 8>;
using boolean_SystemStatus__24 = std::array<bool, 24>;

// Each bool takes one byte, so the fields take 2+2+8+24 = 36 bytes; with the 4-byte header that is
// the 40 passed as its largest size.
struct SystemStatus {
  std::uint16_t system_state{};
  std::int16_t safety_state{};
  boolean_SystemStatus__8 safety_inputs{};
  boolean_SystemStatus__24 digital_inputs{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.system_state, s.safety_state, s.safety_inputs, s.digital_inputs);
  }
};

inline bool operator==(const SystemStatus& a, const SystemStatus& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const SystemStatus& a, const SystemStatus& b) {
  return !(a == b);
}

class SystemStatusPubSubType : public norvak::msgs::cdr::TypeSupport<SystemStatus> {
 public:
  SystemStatusPubSubType()
      : TypeSupport("norvak_vyk_msgs::msg::dds_::SystemStatus_", 40, true, true) {}
};

}  // namespace norvak_vyk_msgs::msg
