// Keeps the calling thread from being cancelled while a piece of work runs to its end.
#pragma once

#include <pthread.h>

namespace norvak {
namespace base {

// While alive, a cancellation of the calling thread stays pending; it acts at the thread's
// first cancellation point after this object is gone. Code may reach cancellation points
// inside destructors or catch (...) blocks, where acting on a cancellation ends the whole
// process.
class CancellationHeldOff {
 public:
  CancellationHeldOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~CancellationHeldOff() { pthread_setcancelstate(previous_, nullptr); }
  CancellationHeldOff(const CancellationHeldOff&) = delete;
  CancellationHeldOff& operator=(const CancellationHeldOff&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Holds cancellation off while the members of its owner are made and while they are torn
// down, where the owner's members reach cancellation points (joins, network teardown). The
// owner declares it as its first member, so that it is made first and destroyed last, calls
// Release() at the end of its constructor and Hold() first thing in its destructor. A
// constructor that throws tears the members made so far down with cancellation still held off.
class CancellationHeldOffForMembers {
 public:
  CancellationHeldOffForMembers() { Hold(); }
  ~CancellationHeldOffForMembers() { Release(); }
  CancellationHeldOffForMembers(const CancellationHeldOffForMembers&) = delete;
  CancellationHeldOffForMembers& operator=(const CancellationHeldOffForMembers&) = delete;

  void Hold() {
    if (!held_) held_ = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_) == 0;
  }
  void Release() {
    if (held_) pthread_setcancelstate(previous_, nullptr);
    held_ = false;
  }

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
  bool held_ = false;
};

// Runs `function` to its end whatever cancellation arrives meanwhile.
template <typename Function>
auto CallWithCancellationHeldOff(Function& function) -> decltype(function()) {
  const CancellationHeldOff held_off;
  return function();
}

}  // namespace base
}  // namespace norvak
