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

// Runs `function` to its end whatever cancellation arrives meanwhile.
template <typename Function>
auto CallWithCancellationHeldOff(Function& function) -> decltype(function()) {
  const CancellationHeldOff held_off;
  return function();
}

}  // namespace base
}  // namespace norvak
