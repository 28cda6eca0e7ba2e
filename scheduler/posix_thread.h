// One POSIX thread that applies its real-time set-up (policy and priority, CPU, locked
// memory) to itself before its entry function runs.
#pragma once

#include <pthread.h>

#include <functional>
#include <future>
#include <string>

#include "base/zel_status.h"

namespace norvak {
namespace scheduler {

class PosixThread {
 public:
  struct Attr {
    // Names the task's semaphore; not given to the operating-system thread.
    std::string name;
    // 0: SCHED_OTHER; otherwise a SCHED_FIFO priority.
    int priority = 0;
    // -1: any CPU; otherwise the one CPU the thread may run on.
    int cpuAffinity = -1;
  };

  explicit PosixThread(const Attr& attr) : attr(attr) {}
  // Neither cancels nor joins: the owner ends the thread first.
  virtual ~PosixThread() = default;
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  // Starts a thread and returns once it has applied its set-up. A previous thread of this
  // object is reaped first (it ran the entry function being replaced), so create waits
  // for it to end.
  ZelSt create(std::function<ZelSt()>&& entry);
  // Always succeeds; a refusal is only a warning.
  ZelSt cancel();
  ZelSt detach();
  ZelSt join();

  // These act on the calling thread (lockStack on the whole process).
  static ZelSt setPriority(int priority);
  static ZelSt setCpuAffinity(int cpu);
  static ZelSt lockStack();

  static void* threadEntryWrapper(void* param);

  // True from a successful create until join or detach: a thread handle is to be reaped.
  bool hasThread() const { return hasThread_; }
  // The object whose thread (started by create) is calling; null on any other thread.
  static const PosixThread* current();

  pthread_t tid{};
  Attr attr;
  std::function<ZelSt()> entry;

 private:
  bool hasThread_ = false;
};

// The start block handed to a new thread; it lives on the stack of the creating thread.
struct EntryParams {
  PosixThread* thread = nullptr;
  ZelSt status;
  std::string message;
  std::promise<bool> promise;
  std::future<bool> future;
};

}  // namespace scheduler
}  // namespace norvak
