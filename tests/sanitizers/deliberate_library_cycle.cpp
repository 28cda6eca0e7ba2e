// Lock-order cycles made on purpose through a stand-in for the DDS library (library_stand_in.cpp,
// not instrumented). sanitized_run.py must let a cycle among the library's own mutexes pass and
// fail one that has a mutex of the project (sanitizer_run_* checks that):
//   deliberate_library_cycle library_only       the library takes its two mutexes in both orders
//   deliberate_library_cycle with_project_lock  the project's mutex is held around a call that
//                                               takes the library's mutex, and is taken in a
//                                               callback the library runs holding that mutex
// The orders never overlap in time, so the program does not deadlock; only the lock graph has
// the cycle.
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
void StandInLockCycle();
void StandInTakesItsLock();
void StandInCallsBackHoldingItsLock(void (*callback)());
}

namespace {

std::mutex project;

// Named and kept out of line, so that the report names it.
__attribute__((noinline)) void TakeProjectLockInCallback() {
  const std::lock_guard<std::mutex> lock(project);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "library_only") {
    StandInLockCycle();
  } else if (mode == "with_project_lock") {
    {
      const std::lock_guard<std::mutex> lock(project);
      StandInTakesItsLock();
    }
    StandInCallsBackHoldingItsLock(&TakeProjectLockInCallback);
  } else {
    std::fprintf(stderr, "usage: deliberate_library_cycle library_only|with_project_lock\n");
    return 2;
  }
  std::printf("cycle made\n");
  return 0;
}
