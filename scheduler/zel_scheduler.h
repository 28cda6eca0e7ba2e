// The scheduler engine: one timer and an ordered list of tasks. On every tick it counts
// each periodic task down and triggers those whose count reaches zero, so each task runs
// once every whole number of ticks.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/cancellation_held_off.h"
#include "base/zel_status.h"
#include "scheduler/posix_thread.h"
#include "scheduler/scheduler_task.h"
#include "scheduler/scheduler_timer.h"

namespace norvak {
namespace scheduler {

class ZelScheduler {
 public:
  // Priority and CPU of the internal timer's thread.
  struct Attr {
    int priority = 48;
    int cpuAffinity = 1;
  };

  struct TaskTriggerInfo {
    std::shared_ptr<SchedulerTask> task;
    std::string name;
    int priority;
    int cpuAffinity;
    // Ticks left until the next trigger, and ticks per trigger (0 for one-shot tasks).
    unsigned countdown;
    unsigned divider;
  };

  ZelScheduler();
  // Ends the timer and every task thread, with cancellation of the calling thread held off
  // to the end of the members' teardown: its joins are cancellation points, and acting on a
  // cancellation inside a destructor would end the process.
  virtual ~ZelScheduler();
  ZelScheduler(const ZelScheduler&) = delete;
  ZelScheduler& operator=(const ZelScheduler&) = delete;

  // Internal timer ticking every `interval` ms (at least 1); includes a 2 s pause.
  ZelSt init(const Attr& attr, unsigned interval);
  // External timer: ticks are the owner's calls of timer->onTimerSignal(); interval 1.
  ZelSt init(const Attr& attr);
  ZelSt init(unsigned interval);
  bool isInitialized() const { return initialized.load(); }
  bool isStarted() const { return started.load(); }

  // Starts the task threads, then enables the timer (2 s of pauses). When a task fails
  // to start, the threads this call started are ended again. Refused (300000, nothing
  // changed) on the thread of one of this engine's tasks.
  ZelSt start();
  // Ends the task threads, then disables the timer. Every task is asked to end at once and
  // runs no more; a run under way may go on for SchedulerTask::kExitGrace (counted once, from
  // the request, for all tasks), after which every run still going is cancelled at its next
  // cancellation point. Refused (300000, nothing changed) on the thread of one of this
  // engine's tasks, which would have to end itself. Nothing to do (success) when not started,
  // also for the second of two stops at once: that one returns once the first has ended the
  // tasks.
  ZelSt stop();
  // Ends the timer thread and every task thread as stop does (one-shot tasks are cancelled
  // at once), then empties the list. Also run by the destructor, so a task must not
  // destroy its engine.
  ZelSt uninit();
  // Whether the calling thread is the thread of one of this engine's tasks.
  bool isTaskThread() const;
  // Waits while the timer runs.
  ZelSt join();

  // Periodic tasks run every `interval` ms, rounded down to whole ticks. All throw on bad
  // input (std::invalid_argument), before init or on the thread of one of this engine's
  // tasks (std::logic_error), or when a task added to a started engine fails to start
  // (std::runtime_error); the list is then unchanged.
  std::shared_ptr<SchedulerTask> addTask(std::function<ZelSt()>&& function,
                                         const PosixThread::Attr& attr, unsigned interval);
  std::shared_ptr<SchedulerTask> addTask(std::function<ZelSt()>&& function, const std::string& name,
                                         unsigned interval);
  std::shared_ptr<SchedulerTask> addTask(std::function<void()>&& function, const std::string& name,
                                         unsigned interval, int priority, int cpuAffinity);
  // One-shot tasks start at once. Their function is the whole life of their thread, so
  // ending one (uninit) cancels it at its next cancellation point.
  std::shared_ptr<SchedulerTask> addTask(std::function<ZelSt()>&& function,
                                         const PosixThread::Attr& attr);
  std::shared_ptr<SchedulerTask> addTask(std::function<ZelSt()>&& function,
                                         const std::string& name);

  // The timer's callback: one tick.
  ZelSt triggerTasks();
  void printStatistics() const;
  void preAllocateMem(size_t) {}

 private:
  // Made first and destroyed last: see the destructor.
  base::CancellationHeldOffForMembers membersHeldOff_;

 public:
  std::shared_ptr<SchedulerTimer> timer;
  Attr attr;
  unsigned interval = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> initialized{false};
  std::vector<TaskTriggerInfo> tasks;

 private:
  ZelSt installTimer(std::shared_ptr<SchedulerTimer> new_timer, const Attr& new_attr,
                     unsigned new_interval);
  // Asks every one of them to end, cuts the runs still going after one grace, then joins them.
  ZelSt endTasks(const std::vector<SchedulerTask*>& ending);
  // stop without its checks; the caller holds controlMutex_.
  ZelSt stopStarted();
  std::vector<SchedulerTask*> listedTasks() const;
  // Throws std::logic_error on the thread of one of this engine's tasks.
  void refuseFromTask() const;
  void append(TaskTriggerInfo&& info);

  // The ticking thread walks `tasks` while the owner may append to it.
  mutable std::mutex tasksMutex_;
  // Held by start, stop, uninit and the periodic addTask for their whole work, so that
  // each reads and changes `started` and the task threads as one step: two stops never join
  // the same thread, and a start never restarts a thread that a stop is still ending. Never
  // taken on a task's thread (those calls are refused there first, and a task must not
  // destroy its engine), so a stop waiting for a run cannot wait for itself.
  std::mutex controlMutex_;
};

}  // namespace scheduler
}  // namespace norvak
