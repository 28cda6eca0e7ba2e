// One POSIX named semaphore: the wake-up signal of a scheduler task.
#pragma once

#include <semaphore.h>

#include <string>

#include "base/zel_status.h"

namespace norvak {
namespace scheduler {

class Semaphore {
 public:
  Semaphore() = default;
  // Closes the semaphore and removes its name from the system.
  virtual ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Opens the semaphore of that name, creating it with count 0 when absent; an existing
  // one keeps its count.
  ZelSt init(const std::string& name);
  // Waits for a post; a handled signal does not end the wait.
  ZelSt wait();
  ZelSt post();
  // Takes every post pending now, without waiting: the next wait waits for a new post.
  ZelSt discardPosts();

  bool isOpen() const { return sem != nullptr; }

  sem_t* sem = nullptr;
  std::string name;

 private:
  void close();
};

}  // namespace scheduler
}  // namespace norvak
