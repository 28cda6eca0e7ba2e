#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace norvak {
namespace oxa_impl {

// Relative sleep that, when a signal interrupts it, goes on sleeping for the time that is
// left, so start-up pacing and monitor periods are not cut short by signal handlers.
inline void ResumableSleep(int64_t nanoseconds) {
  timespec request{static_cast<time_t>(nanoseconds / 1000000000),
                   static_cast<long>(nanoseconds % 1000000000)};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
    request = remaining;
  }
}

}  // namespace oxa_impl
}  // namespace norvak
