// A fixed-period sleep on a grid anchored at construction, so lateness does not accumulate.
#pragma once

#include <chrono>

namespace norvak {
namespace base {

class LoopTimer {
 public:
  LoopTimer();
  virtual ~LoopTimer() = default;

  // Re-anchors the grid at the current time.
  void updateCurrentTime();
  // Advances the deadline by ms and sleeps until it; returns at once when already late.
  void sleepInterval(unsigned int ms);

  static void usleep(unsigned int us);
  static void msleep(unsigned int ms);
  static void sleep(unsigned int s);

 protected:
  std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds> timePoint;
};

}  // namespace base
}  // namespace norvak
