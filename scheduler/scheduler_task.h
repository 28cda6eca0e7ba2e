// One scheduler task: a thread that runs its function once, or once per trigger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "base/period_stat.h"
#include "base/time_statistics.h"
#include "base/zel_status.h"
#include "scheduler/posix_thread.h"
#include "scheduler/semaphore.h"

namespace norvak {
namespace scheduler {

// Trigger-to-wake-up latency of a task's runs, in seconds of _Clock_CurrentTime.
class SchedTaskLatency : public base::ZelTimeStatistics {
 public:
  explicit SchedTaskLatency(const std::string& name) : ZelTimeStatistics(name) {}
  ~SchedTaskLatency() override = default;

  // Written by the triggering thread, read by the task's thread.
  std::atomic<double> triggerTime{0.0};
  double wakeTime = 0.0;
  double latency = 0.0;
};

class SchedulerTask : public PosixThread {
 public:
  enum Type : int { NoPeriod = 0, Periodic = 1 };
  enum State : int { Init = 1, Running = 2, Exit = 4 };

  SchedulerTask(std::function<ZelSt()> function, const PosixThread::Attr& attr, Type type);
  SchedulerTask(std::function<ZelSt()> function, const std::string& name, Type type);
  // Ends a thread its owner left running, so that it never outlives the task's members.
  ~SchedulerTask() override;

  // How long ending a periodic task lets a run under way go on before its thread is
  // cancelled inside the run.
  static constexpr std::chrono::milliseconds kExitGrace{1000};

  // Starts the thread; nothing when it already runs. A periodic task's first run comes with
  // its first trigger after this call: triggers still pending from before are dropped.
  ZelSt start();
  // Records the trigger time and wakes the task for one run. Dropped (with success) while
  // the task has no thread to run it or is ending.
  ZelSt trigger(double now);
  // Asks the thread to end. A periodic task gets state Exit and is woken, and cancels nothing:
  // its thread leaves at the end of the run under way, if any (waitForExit cuts a run that
  // outlasts the grace). A one-shot task's thread is cancelled at its function's next
  // cancellation point, the function being its whole life.
  ZelSt triggerExit();
  // Joins the thread. A periodic thread still inside a run when the grace ends (kExitGrace
  // from this call) is cancelled then, at the run's next cancellation point
  // (read, sleep, a condition or semaphore wait, ...); a run that reaches none is waited for.
  ZelSt waitForExit();
  // The first half of waitForExit, for ending several tasks within one grace: waits until
  // `graceEnd` for a periodic thread to leave its run, and cancels it when it has not. Joins
  // nothing, so a cut run that takes long to unwind does not delay the next task's cut.
  void cutRunAfter(std::chrono::steady_clock::time_point graceEnd);
  // The second half: joins the thread, however long its run still takes to end or unwind.
  ZelSt reap();
  void waitForRunning();
  void printStatistics() const {}

  ZelSt periodicTask();
  ZelSt noPeriodicTask();

  // The name of the task's semaphore, unique on the machine; the task's own name is attr.name.
  const std::string& semaphoreName() const { return semaphore.name; }

  std::atomic<bool> running{false};
  std::function<ZelSt()> function;
  Type type;
  Semaphore semaphore;
  std::atomic<State> state{Init};
  SchedTaskLatency latencyStat;
  base::PeriodStat timeCostStat;

 private:
  // The periodic thread tells waitForExit that it has left its loop.
  void announceLeft();
  bool leftBy(std::chrono::steady_clock::time_point deadline);

  std::mutex leftMutex_;
  std::condition_variable leftChanged_;
  bool left_ = false;
};

}  // namespace scheduler
}  // namespace norvak
