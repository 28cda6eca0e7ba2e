/*
 * A reply record carrying a request id, a success flag and lists of strings and floats.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

struct RPCReply {
  std::uint16_t request_id{};
  bool success{};
  // Strings are elements that need a DHEADER, so in XCDR2 this sequence is preceded by one.
  std::vector<std::string> string_container{};
  std::vector<float> float_container{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.request_id, s.success, s.string_container, s.float_container);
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
  // Plain flags are false because both sequences vary in length.
  RPCReplyPubSubType() : TypeSupport("norvak_vyk_msgs::msg::dds_::RPCReply_", 20, false, false) {}
};

}  // namespace norvak_vyk_msgs::msg
