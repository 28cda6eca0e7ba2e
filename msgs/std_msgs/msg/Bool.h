/*
 * A record holding one boolean, registered as its own topic type with a fixed layout, plain in
 * both encodings.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace std_msgs::msg {

struct Bool {
  bool data{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.data);
  }
};

inline bool operator==(const Bool& a, const Bool& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const Bool& a, const Bool& b) {
  return !(a == b);
}

class BoolPubSubType : public norvak::msgs::cdr::TypeSupport<Bool> {
 public:
  BoolPubSubType() : TypeSupport("std_msgs::msg::dds_::Bool_", 8, true, true) {}
};

}  // namespace std_msgs::msg
