#include "middleware/fair_mutex.h"

#include <cxxabi.h>
#include <pthread.h>

namespace norvak {
namespace middleware {

void FairMutex::lock() {
  // A thread with a cancellation pending stops here, before it holds a ticket, also when the
  // lock is free: it would otherwise go on into the work the lock guards.
  pthread_testcancel();
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  try {
    turn_.wait(lock, [this, ticket] { return serving_ == ticket; });
  } catch (abi::__forced_unwind&) {
    // Cancelled in the wait, which hands mutex_ back before the unwinding goes on. The ticket
    // may have been served meanwhile: then the lock was this thread's and passes on at once.
    if (serving_ == ticket) {
      ++serving_;
      SkipAbandoned();
      turn_.notify_all();
    } else {
      abandoned_.insert(ticket);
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
  while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
    abandoned_.erase(abandoned_.begin());
    ++serving_;
  }
}

}  // namespace middleware
}  // namespace norvak
