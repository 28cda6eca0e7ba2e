// Joining a thread that was just cancelled.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace norvak::oxa::test {

// The thread's result (PTHREAD_CANCELED when the cancellation ended it). A hang guard only: a
// thread that has not ended within 60 s ends the test program, as it cannot be joined.
inline void* JoinCancelledThread(pthread_t thread) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  void* result = nullptr;
  if (pthread_timedjoin_np(thread, &result, &deadline) != 0) {
    std::fprintf(stderr, "FAILED: the cancelled thread did not end within 60 s\n");
    std::_Exit(1);
  }
  return result;
}

}  // namespace norvak::oxa::test
