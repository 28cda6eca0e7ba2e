// The one type support of a message type for the whole process.
#pragma once

#include <fastdds/dds/topic/TypeSupport.hpp>

namespace norvak {
namespace middleware {

// T is a type-support class. Every endpoint and participant of the process shares one object
// of it, and it is never deleted: a participant left to the DDS library's own teardown at the
// process's exit (see ExitGate) drops its counts there, inside the library, while the
// library's threads may still call the type (is_plain, serialize, ...). With a count kept for
// the process's whole life, the type is freed neither there nor after an endpoint of ours gave
// its count back on another thread; the number of such objects is the number of message types.
template <typename T>
eprosima::fastdds::dds::TypeSupport TypeSupportOf() {
  static const auto* const kept = new eprosima::fastdds::dds::TypeSupport(new T());
  return *kept;
}

}  // namespace middleware
}  // namespace norvak
