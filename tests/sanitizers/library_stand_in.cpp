// Stands for the DDS library in the lock-cycle checks (deliberate_library_cycle.cpp): built
// without ThreadSanitizer, as the library is, so that a stack shows of it only the function that
// called the lock, and runs its work on threads of its own, as the library's receiving and event
// threads do.
#include <mutex>
#include <thread>

namespace {

std::mutex first;
std::mutex second;

}  // namespace

extern "C" {

// Takes its two mutexes in both orders, one order on each of two threads of its own.
void StandInLockCycle() {
  std::thread([] {
    const std::lock_guard<std::mutex> a(first);
    const std::lock_guard<std::mutex> b(second);
  }).join();
  std::thread([] {
    const std::lock_guard<std::mutex> b(second);
    const std::lock_guard<std::mutex> a(first);
  }).join();
}

// Takes its mutex, as making an endpoint does.
void StandInTakesItsLock() {
  const std::lock_guard<std::mutex> a(first);
}

// Runs `callback` on a thread of its own while it holds its mutex, as a listener is called.
void StandInCallsBackHoldingItsLock(void (*callback)()) {
  std::thread([callback] {
    const std::lock_guard<std::mutex> a(first);
    callback();
  }).join();
}

}  // extern "C"
