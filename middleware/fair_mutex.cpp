#include "middleware/fair_mutex.h"

#include <pthread.h>

#include <algorithm>

namespace norvak {
namespace middleware {

void FairMutex::lock() {
  // A thread with a cancellation pending stops here, before it holds a ticket, also when the
  // lock is free: it would otherwise go on into the work the lock guards.
  pthread_testcancel();
  std::unique_lock<std::mutex> lock(mutex_);
  // Room for every ticket out to be given up, so that giving one up below never allocates: an
  // exception thrown there, during the unwinding, would end the process.
  abandoned_.reserve(next_ticket_ - serving_ + 1);
  const std::uint64_t ticket = next_ticket_++;
  try {
    turn_.wait(lock, [this, ticket] { return serving_ == ticket; });
  } catch (...) {
    // Cancelled in the wait (the forced unwind, abi::__forced_unwind, caught without binding
    // it: it has no C++ exception object), which hands mutex_ back before the unwinding goes
    // on. The ticket may have been served meanwhile: then the lock was this thread's and
    // passes on at once.
    if (serving_ == ticket) {
      ++serving_;
      SkipAbandoned();
      turn_.notify_all();
    } else {
      abandoned_.push_back(ticket);
    }
    throw;
  }
}

void FairMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
    SkipAbandoned();
  }
  // Every waiter checks whether its ticket is the one served now.
  turn_.notify_all();
}

void FairMutex::SkipAbandoned() {
  for (auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_); it != abandoned_.end();
       it = std::find(abandoned_.begin(), abandoned_.end(), serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

}  // namespace middleware
}  // namespace norvak
