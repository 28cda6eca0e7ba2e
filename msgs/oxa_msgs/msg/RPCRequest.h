/*
 * A request record naming a procedure and carrying joint groups, integer, float, string and
 * long-string arguments, raw bytes and a nested ToolParams.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "msgs/cdr/bounded_string.h"
#include "msgs/cdr/type_support.h"

namespace oxa_msgs::msg {

struct RPCRequest {
  std::uint16_t procedure_id{};
  std::vector<std::uint16_t> joint_groups{};
  std::vector<std::int32_t> int_args{};
  std::vector<float> float_args{};
  std::vector<std::string> string_args{};
  // is_bounded_string makes BoundedString count in is_string_v, so these elements are encoded,
  // measured and given a DHEADER like std::string.
  std::vector<norvak::msgs::cdr::BoundedString<10000>> long_string_args{};
  // One byte per element, so no padding between elements.
  std::vector<std::uint8_t> raw_bytes_arg{};
  ToolParams tool_params{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.procedure_id, s.joint_groups, s.int_args, s.float_args, s.string_args, s.long_string_args,
      s.raw_bytes_arg, s.tool_params);
  }
};

inline bool operator==(const RPCRequest& a, const RPCRequest& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const RPCRequest& a, const RPCRequest& b) {
  return !(a == b);
}

class RPCRequestPubSubType : public norvak::msgs::cdr::TypeSupport<RPCRequest> {
 public:
  // Plain flags are false because every sequence and the nested name string vary in length.
  RPCRequestPubSubType() : TypeSupport("oxa_msgs::msg::dds_::RPCRequest_", 1040400, false, false) {}
};

}  // namespace oxa_msgs::msg
