#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include <pthread.h>

namespace norvak {
namespace base {
namespace log {
namespace helper {

std::string _CurrentTimeStamp() {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const time_t seconds = static_cast<time_t>(ns / 1000000000);
  const int ms = static_cast<int>((ns / 1000000) % 1000);
  tm local{};
  localtime_r(&seconds, &local);
  char date[64];
  const size_t n = strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  char stamp[96];
  snprintf(stamp, sizeof(stamp), "[%.*s.%03d] ", static_cast<int>(n), date, ms);
  return stamp;
}

void _WriteLine(const char* color, const char* level, const std::string& text) {
  std::string line = _CurrentTimeStamp();
  line += '[';
  line += color;
  line += level;
  line += kColorReset;
  line += "] ";
  line += text;
  line += '\n';
  // A thread cancelled inside the stream write would leave std::cout failed for the whole
  // process (every later line lost), so the line is written with cancellation held off; a
  // pending cancellation acts at the thread's next cancellation point.
  int cancel_state = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  {
    // One insertion per line under one lock: lines from several threads stay whole.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  }
  pthread_setcancelstate(cancel_state, nullptr);
}

}  // namespace helper
}  // namespace log
}  // namespace base
}  // namespace norvak
