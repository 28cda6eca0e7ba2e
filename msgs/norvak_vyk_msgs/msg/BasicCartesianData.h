/*
 * Fixed-size Cartesian state held only in float arrays, with no strings or sequences, so
 * is_bounded_type reports it bounded and it can be built in place.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

using float_BasicCartesianData__7 = std::array<float, 7>;
using float_BasicCartesianData__6 = std::array<float, 6>;

// Its 7+7+6+6+6+6 = 38 floats take 152 bytes; adding the 4-byte header gives the 156 passed as its
// largest size.
struct BasicCartesianData {
  float_BasicCartesianData__7 flange_pose{};
  float_BasicCartesianData__7 tcp_pose{};
  float_BasicCartesianData__6 tcp_twist{};
  float_BasicCartesianData__6 tcp_wrench_local{};
  float_BasicCartesianData__6 raw_tcp_wrench_local{};
  float_BasicCartesianData__6 raw_ft_sensor{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.flange_pose, s.tcp_pose, s.tcp_twist, s.tcp_wrench_local, s.raw_tcp_wrench_local,
      s.raw_ft_sensor);
  }
};

inline bool operator==(const BasicCartesianData& a, const BasicCartesianData& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const BasicCartesianData& a, const BasicCartesianData& b) {
  return !(a == b);
}

class BasicCartesianDataPubSubType : public norvak::msgs::cdr::TypeSupport<BasicCartesianData> {
 public:
  // Plain in both encodings: floats need no padding between fields in XCDR1 or XCDR2.
  BasicCartesianDataPubSubType()
      : TypeSupport("norvak_vyk_msgs::msg::dds_::BasicCartesianData_", 156, true, true) {}
};

}  // namespace norvak_vyk_msgs::msg
