#include "scheduler/scheduler.h"

#include <sched.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "base/gated_log.h"
#include "scheduler/zel_scheduler.h"

namespace norvak {
namespace oxa {

class Scheduler::Impl {
 public:
  virtual ~Impl() = default;

  scheduler::ZelScheduler scheduler;
  // Held by AddTask, Start and Stop, so that each checks the state and acts on it as one
  // step: of two Stops at once, one ends the tasks and the other, once it is done, finds the
  // scheduler not started. Never taken on a task's thread: those calls are refused there first.
  std::mutex control;
  std::atomic<uint64_t> numTasks{0};
  // One below the maximum: the timer thread runs above every task.
  int maxPriority = sched_get_priority_max(SCHED_FIFO) - 1;
  int minPriority = sched_get_priority_min(SCHED_FIFO);
};

Scheduler::Scheduler() : pimpl_(std::make_unique<Impl>()) {
  base::gated_log::debug("[norvak::oxa::Scheduler] Initializing scheduler ...");
  const scheduler::ZelScheduler::Attr timer_attr{sched_get_priority_max(SCHED_FIFO), 1};
  if (pimpl_->scheduler.init(timer_attr, 1).code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Scheduler] Failed to initialize scheduler");
  }
  base::gated_log::debug("[norvak::oxa::Scheduler] Initialization complete");
}

Scheduler::~Scheduler() = default;

void Scheduler::AddTask(std::function<void()>&& task, const std::string& task_name, int interval,
                        int priority, int cpu_affinity) {
  const std::string tag = "[norvak::oxa::Scheduler::AddTask] ";
  if (!pimpl_->scheduler.isInitialized()) throw std::logic_error(tag + "Scheduler not initialized");
  // During a Stop the scheduler counts as stopped while it still ends its tasks.
  if (pimpl_->scheduler.isTaskThread()) {
    throw std::logic_error(tag + "Cannot be called from a task of this scheduler");
  }
  const std::lock_guard<std::mutex> control(pimpl_->control);
  if (pimpl_->scheduler.isStarted()) throw std::logic_error(tag + "Scheduler already started");
  if (priority != 0 && (priority < pimpl_->minPriority || priority > pimpl_->maxPriority)) {
    // The separator is an EN DASH (U+2013).
    throw std::invalid_argument(tag + "Priority must be [" + std::to_string(pimpl_->minPriority) +
                                "\xE2\x80\x93" + std::to_string(pimpl_->maxPriority) +
                                "] for real-time scheduling, or [0] for non-real-time scheduling");
  }
  if (interval <= 0) throw std::invalid_argument(tag + "Interval cannot be smaller than [1 ms]");
  if (cpu_affinity < -1) {
    throw std::invalid_argument(tag + "CPU affinity cannot be smaller than [" + "-1" + "]");
  }
  // CPU 1 belongs to the timer thread.
  if (cpu_affinity == 0 || cpu_affinity == 1) {
    throw std::invalid_argument(tag + "CPU affinity cannot be set to 0 or " + "1");
  }
  // An empty function would end the task thread with bad_function_call on its first run.
  if (!task) throw std::invalid_argument(tag + "Task function cannot be empty");
  pimpl_->scheduler.addTask(std::move(task), task_name, static_cast<unsigned>(interval), priority,
                            cpu_affinity);
  base::gated_log::debug(
      "[norvak::oxa::Scheduler::AddTask] Added task [{}] (Interval: {}ms | Priority: {} | CPU "
      "affinity: {})",
      task_name, interval, priority, cpu_affinity);
  ++pimpl_->numTasks;
}

void Scheduler::Start() {
  if (!pimpl_->scheduler.isInitialized()) {
    throw std::logic_error("[norvak::oxa::Scheduler::Start] Scheduler not initialized");
  }
  // During a Stop it would start threads that the Stop has ended or is ending.
  if (pimpl_->scheduler.isTaskThread()) {
    throw std::logic_error(
        "[norvak::oxa::Scheduler::Start] Cannot be called from a task of this scheduler");
  }
  const std::lock_guard<std::mutex> control(pimpl_->control);
  if (pimpl_->scheduler.start().code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Scheduler::Start] Failed to start the tasks");
  }
  base::gated_log::debug("[norvak::oxa::Scheduler::Start] All tasks started");
}

void Scheduler::Stop() {
  if (!pimpl_->scheduler.isInitialized()) {
    throw std::logic_error("[norvak::oxa::Scheduler::Stop] Scheduler not initialized");
  }
  // A task would have to end its own thread.
  if (pimpl_->scheduler.isTaskThread()) {
    throw std::logic_error(
        "[norvak::oxa::Scheduler::Stop] Cannot be called from a task of this scheduler");
  }
  const std::lock_guard<std::mutex> control(pimpl_->control);
  if (!pimpl_->scheduler.isStarted()) {
    throw std::logic_error("[norvak::oxa::Scheduler::Stop] Tasks not started");
  }
  if (pimpl_->scheduler.stop().code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Scheduler::Stop] Failed to stop the tasks");
  }
  base::gated_log::debug("[norvak::oxa::Scheduler::Stop] All tasks stopped");
}

int Scheduler::max_priority() const {
  return pimpl_->maxPriority;
}

int Scheduler::min_priority() const {
  return pimpl_->minPriority;
}

uint64_t Scheduler::num_tasks() const {
  return pimpl_->numTasks;
}

}  // namespace oxa
}  // namespace norvak
