/*
 * Sleeps for fixed periods on a steady clock: timePoint holds the last deadline, and sleepInterval
 * moves it forward by the period and sleeps only for what remains. Time spent working in a loop
 * therefore comes out of the next sleep.
 */
#include "base/loop_timer.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace norvak {
namespace base {
namespace {

// Relative sleep that resumes with the remaining time after a signal; other failures end it.
void SleepResuming(timespec request) {
  timespec remaining{};
  // On a signal, nanosleep stores the unslept time in remaining, which becomes the next request.
  while (nanosleep(&request, &remaining) != 0) {
    if (errno != EINTR) return;
    request = remaining;
  }
}

}  // namespace

LoopTimer::LoopTimer() : timePoint(std::chrono::steady_clock::now()) {}

void LoopTimer::updateCurrentTime() {
  timePoint = std::chrono::steady_clock::now();
}

void LoopTimer::sleepInterval(unsigned int ms) {
  // Widened first: 5000 ms times 1000000 overflows 32 bits.
  timePoint += std::chrono::nanoseconds(static_cast<int64_t>(ms) * 1000000);
  const auto now = std::chrono::steady_clock::now();
  if (now < timePoint) {
    const int64_t diff =
        std::chrono::duration_cast<std::chrono::nanoseconds>(timePoint - now).count();
    SleepResuming(
        timespec{static_cast<time_t>(diff / 1000000000), static_cast<long>(diff % 1000000000)});
  }
}

void LoopTimer::usleep(unsigned int us) {
  if (us == 0) return;
  SleepResuming(
      timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000});
}

void LoopTimer::msleep(unsigned int ms) {
  if (ms == 0) return;
  SleepResuming(timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000});
}

void LoopTimer::sleep(unsigned int s) {
  if (s == 0) return;
  SleepResuming(timespec{static_cast<time_t>(s), 0});
}

}  // namespace base
}  // namespace norvak
