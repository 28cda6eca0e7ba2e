/*
 * Per-joint data held as twelve variable-length float sequences, each written with its own 4-byte
 * count.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

// Its elements are floats, so in XCDR2 none of these sequences carries a DHEADER (needs_dheader_v
// holds only for strings and records).
struct BasicJointData {
  std::vector<float> link_position{};
  std::vector<float> motor_position{};
  std::vector<float> link_velocity{};
  std::vector<float> motor_velocity{};
  std::vector<float> torque{};
  std::vector<float> torque_dot{};
  std::vector<float> torque_ext{};
  std::vector<float> torque_interact{};
  std::vector<float> torque_des{};
  std::vector<float> temperature{};
  std::vector<float> link_contact_force{};
  std::vector<float> link_contact_pos{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.link_position, s.motor_position, s.link_velocity, s.motor_velocity, s.torque, s.torque_dot,
      s.torque_ext, s.torque_interact, s.torque_des, s.temperature, s.link_contact_force,
      s.link_contact_pos);
  }
};

inline bool operator==(const BasicJointData& a, const BasicJointData& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const BasicJointData& a, const BasicJointData& b) {
  return !(a == b);
}

class BasicJointDataPubSubType : public norvak::msgs::cdr::TypeSupport<BasicJointData> {
 public:
  // 52 is the 4-byte header plus twelve 4-byte counts, the size of a sample whose sequences are
  // all empty.
  BasicJointDataPubSubType()
      : TypeSupport("norvak_vyk_msgs::msg::dds_::BasicJointData_", 52, false, false) {}
};

}  // namespace norvak_vyk_msgs::msg
