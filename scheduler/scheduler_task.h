// One scheduler task: a thread that runs its function once, or once per trigger.
#pragma once

#include <atomic>
#include <functional>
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

  // Starts the thread; nothing when it already runs.
  ZelSt start();
  // Records the trigger time and wakes the task for one run.
  ZelSt trigger(double now);
  // Cancels the thread. A periodic task's thread acts on it only in its wait for a trigger,
  // so a run under way ends first; a one-shot task's at its function's next cancellation
  // point. The owner of a periodic task sets state Exit first.
  ZelSt triggerExit();
  // Joins the thread.
  ZelSt waitForExit();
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
};

}  // namespace scheduler
}  // namespace norvak
