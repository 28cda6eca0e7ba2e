/*
 * A request holding only a 16-bit id, registered as its own topic type.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

struct RPCRequest {
  std::uint16_t request_id{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.request_id);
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
  // A single uint16 gives a fixed layout, so both plain flags are true.
  RPCRequestPubSubType() : TypeSupport("norvak_vyk_msgs::msg::dds_::RPCRequest_", 8, true, true) {}
};

}  // namespace norvak_vyk_msgs::msg
