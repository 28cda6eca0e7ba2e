/*
 * A stream sample bundling a system status, per-group joint and Cartesian data and a server time,
 * with the type support that registers it under its DDS type name. The order in `members` is the
 * order of fields on the wire and in equality.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/norvak_vyk_msgs/msg/SystemStatus.h"
#include "msgs/norvak_vyk_msgs/msg/BasicJointData.h"
#include "msgs/norvak_vyk_msgs/msg/BasicCartesianData.h"
#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

struct AllBasicStreamData {
  SystemStatus system_status{};
  std::vector<std::uint16_t> joint_groups{};
  std::vector<BasicJointData> joint_data{};
  std::vector<BasicCartesianData> cartesian_data{};
  builtin_interfaces::msg::Time server_time{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    // Every field must be listed: one left out is neither encoded, measured nor compared.
    f(s.system_status, s.joint_groups, s.joint_data, s.cartesian_data, s.server_time);
  }
};

inline bool operator==(const AllBasicStreamData& a, const AllBasicStreamData& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const AllBasicStreamData& a, const AllBasicStreamData& b) {
  return !(a == b);
}

class AllBasicStreamDataPubSubType : public norvak::msgs::cdr::TypeSupport<AllBasicStreamData> {
 public:
  // Both plain flags are false because the sequences make the encoded size vary per sample.
  AllBasicStreamDataPubSubType()
      : TypeSupport("norvak_vyk_msgs::msg::dds_::AllBasicStreamData_", 68, false, false) {}
};

}  // namespace norvak_vyk_msgs::msg
