// Runs user functions periodically on real-time threads: each task gets its own thread
// with a chosen SCHED_FIFO priority (or normal scheduling) and CPU, and runs every whole
// number of milliseconds, triggered by a 1 ms timer thread at the highest SCHED_FIFO
// priority on CPU 1. Needs the right to real-time scheduling and to lock memory. The
// operations are meant for one controlling thread and take no lock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvak {
namespace oxa {

class Scheduler {
 public:
  // Starts the timer thread; takes 2 s. Throws std::runtime_error when the timer thread
  // cannot get its set-up (no real-time right, no CPU 1, memory not lockable).
  Scheduler();
  // Ends the timer and every task, as Stop does. A task must not destroy its scheduler.
  virtual ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Adds a task that runs `task` every `interval` ms with `priority` (0 for normal
  // scheduling, otherwise min_priority() to max_priority()) on CPU `cpu_affinity` (-1 for
  // any, 2 and above for one; 0 and 1 are refused). Only before Start or after Stop.
  // Throws std::invalid_argument on bad input (the scheduler is then unchanged) and
  // std::logic_error when started.
  void AddTask(std::function<void()>&& task, const std::string& task_name, int interval,
               int priority, int cpu_affinity);
  // Starts every task; takes 2 s. Throws std::runtime_error when a task thread cannot get
  // its set-up; the tasks it started are then ended again.
  void Start();
  // Ends every task thread; the tasks stay added and Start runs them again. A thread is
  // ended only between two runs of its task: a run under way is waited for, never cut
  // short. Throws std::logic_error when not started, and when called from one of this
  // scheduler's tasks (nothing is changed then).
  void Stop();

  int max_priority() const;
  int min_priority() const;
  // Number of successful AddTask calls.
  uint64_t num_tasks() const;

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace oxa
}  // namespace norvak
