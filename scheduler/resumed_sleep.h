// A relative sleep that a handled signal does not shorten.
#pragma once

namespace norvak {
namespace scheduler {

// Sleeps the given time; after an interruption it sleeps the remaining time.
void ResumedSleep(long seconds, long nanoseconds);

}  // namespace scheduler
}  // namespace norvak
