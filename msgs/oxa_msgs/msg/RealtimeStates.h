/*
 * Real-time state records: a SystemStatus with a run flag, a failure counter and a control mode, a
 * GripperStates of width, force and motion flag, and RealtimeStates nesting both. This
 * SystemStatus is a separate type from the one in norvak_vyk_msgs, with other fields and another
 * registered name.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace oxa_msgs::msg {

struct SystemStatus {
  bool program_running{};
  // In memory this follows 7 padding bytes after the bool; XCDR1 also aligns it to 8, while XCDR2
  // aligns it to 4.
  std::uint64_t timeliness_failures{};
  std::uint16_t ctrl_mode{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.program_running, s.timeliness_failures, s.ctrl_mode);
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
  // Plain only in XCDR1, where the padding before the 8-byte counter matches the in-memory layout;
  // XCDR2's 4-byte alignment shifts it.
  SystemStatusPubSubType() : TypeSupport("oxa_msgs::msg::dds_::SystemStatus_", 24, true, false) {}
};

struct GripperStates {
  float width{};
  float force{};
  bool is_moving{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.width, s.force, s.is_moving);
  }
};

inline bool operator==(const GripperStates& a, const GripperStates& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const GripperStates& a, const GripperStates& b) {
  return !(a == b);
}

class GripperStatesPubSubType : public norvak::msgs::cdr::TypeSupport<GripperStates> {
 public:
  // Two floats and a bool need no alignment beyond 4, so both encodings keep the in-memory
  // offsets.
  GripperStatesPubSubType() : TypeSupport("oxa_msgs::msg::dds_::GripperStates_", 16, true, true) {}
};

struct RealtimeStates {
  SystemStatus system_status{};
  GripperStates gripper_states{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.system_status, s.gripper_states);
  }
};

inline bool operator==(const RealtimeStates& a, const RealtimeStates& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const RealtimeStates& a, const RealtimeStates& b) {
  return !(a == b);
}

class RealtimeStatesPubSubType : public norvak::msgs::cdr::TypeSupport<RealtimeStates> {
 public:
  // Plain flags are false for the combined record even though its parts are fixed-size.
  RealtimeStatesPubSubType()
      : TypeSupport("oxa_msgs::msg::dds_::RealtimeStates_", 36, false, false) {}
};

}  // namespace oxa_msgs::msg
