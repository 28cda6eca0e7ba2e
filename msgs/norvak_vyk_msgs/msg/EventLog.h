/*
 * An event record: a level, a numeric id and four free-text strings, registered as its own topic
 * type.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/type_support.h"

namespace norvak_vyk_msgs::msg {

struct EventLog {
  std::uint16_t level{};
  // Following a 2-byte level, this 4-byte id is aligned to 4, leaving 2 padding bytes on the wire.
  std::int32_t id{};
  // The std::string fields make is_bounded_type false, so construct_sample refuses this type.
  std::string description{};
  std::string consequences{};
  std::string probable_causes{};
  std::string recommended_actions{};

  template <class S, class F>
  static void members(S& s, F&& f) {
    f(s.level, s.id, s.description, s.consequences, s.probable_causes, s.recommended_actions);
  }
};

inline bool operator==(const EventLog& a, const EventLog& b) {
  return norvak::msgs::cdr::members_equal(a, b);
}
inline bool operator!=(const EventLog& a, const EventLog& b) {
  return !(a == b);
}

class EventLogPubSubType : public norvak::msgs::cdr::TypeSupport<EventLog> {
 public:
  EventLogPubSubType() : TypeSupport("norvak_vyk_msgs::msg::dds_::EventLog_", 1052, false, false) {}
};

}  // namespace norvak_vyk_msgs::msg
