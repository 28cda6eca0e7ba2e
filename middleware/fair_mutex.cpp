#include "middleware/fair_mutex.h"

namespace norvak {
namespace middleware {

void FairMutex::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [this, ticket] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
  }
  // Every waiter checks whether its ticket is the one served now.
  turn_.notify_all();
}

}  // namespace middleware
}  // namespace norvak
