/*
 * Defines the Time message, signed seconds plus unsigned nanoseconds, with equality and a
 * type-support class built on the shared CDR TypeSupport template.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace builtin_interfaces::msg {

struct Time {
  std::int32_t sec{};
  std::uint32_t nanosec{};

  // The encoder and reader pass each argument to their lambda in turn, so sec then nanosec is the
  // wire order.
  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.sec, s.nanosec);
  }
};

inline bool operator==(const Time& a, const Time& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const Time& a, const Time& b) {
  return !(a == b);
}

class TimePubSubType : public norvak::msgs::cdr::TypeSupport<Time> {
 public:
  TimePubSubType() : TypeSupport("builtin_interfaces::msg::dds_::Time_", 12, true, true) {}
};

}  // namespace builtin_interfaces::msg
