/*
 * Tool parameters: a name string followed by a mass and fixed float arrays for centre of mass,
 * inertia and TCP location. The type is used as a member by the oxa RPC records and also has its
 * own type support.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace oxa_msgs::msg {

struct ToolParams {
  // Being variable-length and first, the name decides the offsets of every float after it, which
  // is why neither plain flag is set.
  std::string name{};
  float mass{};
  std::array<float, 3> CoM{};
  std::array<float, 6> inertia{};
  std::array<float, 7> tcp_location{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.name, s.mass, s.CoM, s.inertia, s.tcp_location);
  }
};

inline bool operator==(const ToolParams& a, const ToolParams& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const ToolParams& a, const ToolParams& b) {
  return !(a == b);
}

class ToolParamsPubSubType : public norvak::msgs::cdr::TypeSupport<ToolParams> {
 public:
  ToolParamsPubSubType() : TypeSupport("oxa_msgs::msg::dds_::ToolParams_", 332, false, false) {}
};

}  // namespace oxa_msgs::msg
