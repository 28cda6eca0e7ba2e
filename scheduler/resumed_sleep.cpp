/*
 * Loops on nanosleep, retrying with the remaining time after EINTR; any other error ends the sleep
 * early.
 */
#include "scheduler/resumed_sleep.h"

#include <cerrno>
#include <ctime>

namespace norvak {
namespace scheduler {

void ResumedSleep(long seconds, long nanoseconds) {
  timespec request{static_cast<time_t>(seconds), nanoseconds};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace scheduler
}  // namespace norvak
