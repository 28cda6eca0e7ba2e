// A lock that lets its waiters in in the order they asked for it (a ticket lock). A plain mutex
// lets a thread that has just unlocked take it again ahead of threads that have waited for
// seconds; for a remote-call channel that is held for whole exchanges, that starves callers.
// Meets BasicLockable, for std::lock_guard and std::unique_lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace norvak {
namespace middleware {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  // Takes the next ticket and waits until it is served. A cancellation point (pthread_cancel),
  // also when the lock is free: a thread cancelled in the wait gives its ticket up on the way
  // out, so the threads behind it are still served.
  void lock();
  // Serves the next ticket still wanted. Only the holder may call it.
  void unlock();

 private:
  friend struct FairMutexTestPeer;

  // Skips the tickets given up at the head of the queue. Caller holds mutex_.
  void SkipAbandoned();

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
  // Tickets whose threads were cancelled while waiting, not yet reached. Guarded by mutex_.
  std::vector<std::uint64_t> abandoned_;
};

}  // namespace middleware
}  // namespace norvak
