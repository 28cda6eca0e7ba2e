// Runs user functions periodically on real-time threads: each task gets its own thread
// with a chosen SCHED_FIFO priority (or normal scheduling) and CPU, and runs every whole
// number of milliseconds, triggered by a 1 ms timer thread at the highest SCHED_FIFO
// priority on CPU 1. Needs the right to real-time scheduling and to lock memory. AddTask,
// Start and Stop may be called from several threads: they run one after another, each
// waiting for one under way to end (a Stop during a Start ends what the Start started).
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
  // Ends the timer and every task, as Stop does (with the same grace for runs in
  // progress). A task must not destroy its scheduler.
  virtual ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Adds a task that runs `task` every `interval` ms with `priority` (0 for normal
  // scheduling, otherwise min_priority() to max_priority()) on CPU `cpu_affinity` (-1 for
  // any, 2 and above for one; 0 and 1 are refused). Only before Start or after Stop.
  // Throws std::invalid_argument on bad input (the scheduler is then unchanged), and
  // std::logic_error when started or when called from one of this scheduler's tasks.
  // A task that throws ends the program through std::terminate, as an exception leaving any
  // thread's function does; a robot call that fails (the robot has gone, a refused request)
  // throws. So a task catches inside its function what its calls may throw, e.g. with
  // try { ... } catch (const std::exception& e) { ... } around its robot calls, and handles
  // it there. Such a catch lets a Stop's cancellation pass; a catch (...) that does not
  // rethrow would end the process (see Stop).
  void AddTask(std::function<void()>&& task, const std::string& task_name, int interval,
               int priority, int cpu_affinity);
  // Starts every task; takes 2 s. A task's first run comes with its first trigger after
  // Start: triggers missed while it was stopped are not made up. Throws std::runtime_error
  // when a task thread cannot get its set-up (the tasks it started are then ended again),
  // and std::logic_error when called from one of this scheduler's tasks.
  void Start();
  // Ends every task thread; the tasks stay added and Start runs them again. Every task is
  // asked to end at once, and no later trigger starts a run. A run in progress may finish
  // within a grace of 1 s (counted from the start of Stop, for all tasks together); its
  // thread then ends between two runs. Every run still going after the grace is cancelled
  // then, at its next cancellation point (read, sleep, nanosleep, a condition or semaphore
  // wait, ...), so Stop returns within about 1 s unless a run spins without reaching one. A
  // cancelled run unwinds without its remaining code; one whose cancellation point lies in
  // a destructor, or under a catch (...) that does not rethrow, ends the process, so runs
  // should stay far shorter than the grace.
  // A run inside a call of this library is cut only where that leaves the library whole: a
  // run waiting for its turn on a robot's call channel, or about to start a call, gives its
  // place up; a remote exchange already under way is finished first, and so are a file being
  // written and put in place and a Robot being destroyed (a Robot being made is cut between
  // its steps), so Stop may then take the grace plus the bound of one exchange (6 s with a
  // robot that has gone); the pauses
  // between the steps of a longer operation (mode switch, stop, recovery, calibration, ...)
  // are cut, leaving the robot in whatever state its last step reached, as a failed call
  // would. The cut call neither returns nor throws: the run just ends.
  // Throws std::logic_error when not started (also for the second of two Stops at once,
  // once the first has ended the tasks), and when called from one of this scheduler's
  // tasks (nothing is changed then).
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
