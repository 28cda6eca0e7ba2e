/*
 * Motion command records: JointCommands holds float sequences and two flags, CartesianCommands
 * holds fixed float arrays and four limits, and MotionCommands combines a sequence number, joint
 * groups and sequences of both. Each has its own type support, so each can also be a topic by
 * itself. The two nested records are defined first because MotionCommands names them in its
 * fields.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace oxa_msgs::msg {

struct JointCommands {
  std::vector<float> tau_d{};
  std::vector<float> q_d{};
  std::vector<float> dq_d{};
  std::vector<float> ddq_d{};
  std::vector<float> max_vel{};
  std::vector<float> max_acc{};
  // These flags come after six variable-length sequences, so their offset depends on the sequence
  // lengths.
  bool disable_gravity_comp{};
  bool disable_soft_limit{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.tau_d, s.q_d, s.dq_d, s.ddq_d, s.max_vel, s.max_acc, s.disable_gravity_comp,
      s.disable_soft_limit);
  }
};

inline bool operator==(const JointCommands& a, const JointCommands& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const JointCommands& a, const JointCommands& b) {
  return !(a == b);
}

class JointCommandsPubSubType : public norvak::msgs::cdr::TypeSupport<JointCommands> {
 public:
  JointCommandsPubSubType()
      : TypeSupport("oxa_msgs::msg::dds_::JointCommands_", 32, false, false) {}
};

// 7+6+6+6 arrays plus four scalars make 29 floats, 116 bytes; with the 4-byte header that is the
// 120 passed as its largest size.
struct CartesianCommands {
  std::array<float, 7> pose_d{};
  std::array<float, 6> wrench_d{};
  std::array<float, 6> twist_d{};
  std::array<float, 6> acc_d{};
  float max_linear_vel{};
  float max_angular_vel{};
  float max_linear_acc{};
  float max_angular_acc{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.pose_d, s.wrench_d, s.twist_d, s.acc_d, s.max_linear_vel, s.max_angular_vel,
      s.max_linear_acc, s.max_angular_acc);
  }
};

inline bool operator==(const CartesianCommands& a, const CartesianCommands& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const CartesianCommands& a, const CartesianCommands& b) {
  return !(a == b);
}

class CartesianCommandsPubSubType : public norvak::msgs::cdr::TypeSupport<CartesianCommands> {
 public:
  CartesianCommandsPubSubType()
      : TypeSupport("oxa_msgs::msg::dds_::CartesianCommands_", 120, true, true) {}
};

struct MotionCommands {
  // An 8-byte value aligned to 8 in XCDR1 but to 4 in XCDR2.
  std::uint64_t sequence_num{};
  std::vector<std::uint16_t> joint_groups{};
  // Records are elements that need a DHEADER, so in XCDR2 this sequence and cartesian_commands are
  // preceded by one.
  std::vector<JointCommands> joint_commands{};
  std::vector<CartesianCommands> cartesian_commands{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.sequence_num, s.joint_groups, s.joint_commands, s.cartesian_commands);
  }
};

inline bool operator==(const MotionCommands& a, const MotionCommands& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const MotionCommands& a, const MotionCommands& b) {
  return !(a == b);
}

class MotionCommandsPubSubType : public norvak::msgs::cdr::TypeSupport<MotionCommands> {
 public:
  MotionCommandsPubSubType()
      : TypeSupport("oxa_msgs::msg::dds_::MotionCommands_", 32, false, false) {}
};

}  // namespace oxa_msgs::msg
