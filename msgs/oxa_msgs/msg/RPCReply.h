/*
 * A reply record with a procedure id, a success flag, integer, float, string and raw byte
 * sequences, and a nested ToolParams. ToolParams comes from its own header, and its member list is
 * walked as part of this one.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "msgs/cdr/type_support.h"

namespace oxa_msgs::msg {

struct RPCReply {
  std::uint32_t procedure_id{};
  bool success{};
  std::vector<std::int32_t> int_container{};
  std::vector<float> float_container{};
  // Strings are elements that need a DHEADER, so in XCDR2 this sequence gets one and the numeric
  // ones do not.
  std::vector<std::string> string_container{};
  // One byte per element, so no padding between elements.
  std::vector<std::uint8_t> raw_bytes_container{};
  ToolParams tool_params{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.procedure_id, s.success, s.int_container, s.float_container, s.string_container,
      s.raw_bytes_container, s.tool_params);
  }
};

inline bool operator==(const RPCReply& a, const RPCReply& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const RPCReply& a, const RPCReply& b) {
  return !(a == b);
}

class RPCReplyPubSubType : public norvak::msgs::cdr::TypeSupport<RPCReply> {
 public:
  RPCReplyPubSubType() : TypeSupport("oxa_msgs::msg::dds_::RPCReply_", 1000360, false, false) {}
};

}  // namespace oxa_msgs::msg
