#include "scheduler/zel_scheduler.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/clock.h"
#include "base/log.h"
#include "base/loop_timer.h"
#include "scheduler/scheduler_timer_external.h"
#include "scheduler/scheduler_timer_internal.h"
#include "scheduler/status_helpers.h"

namespace norvak {
namespace scheduler {

namespace log = base::log;

ZelScheduler::ZelScheduler() {
  membersHeldOff_.Release();
}

ZelScheduler::~ZelScheduler() {
  membersHeldOff_.Hold();
  uninit();
}

ZelSt ZelScheduler::init(const Attr& new_attr, unsigned new_interval) {
  if (new_interval == 0) {
    log::error("[norvak::Scheduler] Period cannot be 0");
    return ZelFault();
  }
  auto internal = std::make_shared<SchedulerTimerInternal>(
      "InternalTimer", [this] { return triggerTasks(); },
      PosixThread::Attr{"Timer", new_attr.priority, new_attr.cpuAffinity}, new_interval);
  return installTimer(std::move(internal), new_attr, new_interval);
}

ZelSt ZelScheduler::init(const Attr& new_attr) {
  auto external =
      std::make_shared<SchedulerTimerExternal>("ExternalTimer", [this] { return triggerTasks(); });
  return installTimer(std::move(external), new_attr, 1);
}

ZelSt ZelScheduler::init(unsigned new_interval) {
  return init(Attr{}, new_interval);
}

ZelSt ZelScheduler::installTimer(std::shared_ptr<SchedulerTimer> new_timer, const Attr& new_attr,
                                 unsigned new_interval) {
  // A second init: the first timer's thread calls back into this engine, so it is ended
  // before the timer is released.
  if (timer) {
    timer->disable();
    const ZelSt ended = timer->uninit();
    if (Failed(ended)) return ended;
  }
  initialized.exchange(false);
  attr = new_attr;
  interval = new_interval;
  timer = std::move(new_timer);
  const ZelSt status = timer->init();
  if (Failed(status)) return status;
  base::LoopTimer::sleep(2);
  // Tasks of an engine that was started keep being triggered by the new timer.
  if (started.load()) timer->enable();
  initialized.exchange(true);
  return ZelOk();
}

ZelSt ZelScheduler::start() {
  if (!initialized.load()) {
    log::error("[norvak::Scheduler] Scheduler not initialized");
    return ZelFault();
  }
  // During a stop, a task would start threads that the stop has ended or is ending.
  if (isTaskThread()) {
    log::error("[norvak::Scheduler] start: cannot be called from a task of this scheduler");
    return ZelFault();
  }
  const std::lock_guard<std::mutex> control(controlMutex_);
  base::LoopTimer::sleep(1);
  // The tasks whose threads this call starts; tasks already running (one-shot tasks, or
  // every task on a second start) are not this call's to undo.
  std::vector<SchedulerTask*> started_here;
  for (auto& info : tasks) {
    SchedulerTask& task = *info.task;
    const bool was_running = task.running.load();
    const ZelSt status = task.start();
    if (Failed(status)) {
      // The engine stays not started, so stop would leave these threads running.
      endTasks(started_here);
      return status;
    }
    if (!was_running) started_here.push_back(&task);
  }
  base::LoopTimer::sleep(1);
  const ZelSt enabled = timer->enable();
  if (Failed(enabled)) return enabled;
  started.exchange(true);
  return ZelOk();
}

ZelSt ZelScheduler::endTasks(const std::vector<SchedulerTask*>& ending) {
  for (SchedulerTask* task : ending) {
    if (task->type != SchedulerTask::Periodic && task->type != SchedulerTask::NoPeriod) {
      log::error("[Scheduler] Invalid trigger type");
      return ZelFault();
    }
  }
  // Every task is asked first, so that one grace covers all their runs under way.
  for (SchedulerTask* task : ending) {
    const ZelSt asked = task->triggerExit();
    if (Failed(asked)) return asked;
  }
  // Every run still going when the grace ends is cut then, before any thread is joined: a
  // joined thread may take long to unwind (an exchange in progress is finished first).
  const auto grace_end = std::chrono::steady_clock::now() + SchedulerTask::kExitGrace;
  for (SchedulerTask* task : ending) task->cutRunAfter(grace_end);
  for (SchedulerTask* task : ending) {
    const ZelSt ended = task->reap();
    if (Failed(ended)) return ended;
  }
  return ZelOk();
}

std::vector<SchedulerTask*> ZelScheduler::listedTasks() const {
  std::vector<SchedulerTask*> listed;
  std::lock_guard<std::mutex> lock(tasksMutex_);
  listed.reserve(tasks.size());
  for (const auto& info : tasks) listed.push_back(info.task.get());
  return listed;
}

bool ZelScheduler::isTaskThread() const {
  const PosixThread* self = PosixThread::current();
  if (self == nullptr) return false;
  std::lock_guard<std::mutex> lock(tasksMutex_);
  for (const auto& info : tasks) {
    if (info.task.get() == self) return true;
  }
  return false;
}

ZelSt ZelScheduler::stop() {
  if (!started.load()) return ZelOk();
  // The calling task would cancel and join its own thread.
  if (isTaskThread()) {
    log::error("[norvak::Scheduler] stop: cannot be called from a task of this scheduler");
    return ZelFault();
  }
  const std::lock_guard<std::mutex> control(controlMutex_);
  return stopStarted();
}

ZelSt ZelScheduler::stopStarted() {
  // A stop that ran meanwhile has ended the tasks already.
  if (!started.exchange(false)) return ZelOk();
  const ZelSt ended = endTasks(listedTasks());
  if (Failed(ended)) return ended;
  if (timer->isRunning()) return timer->disable();
  return ZelOk();
}

ZelSt ZelScheduler::uninit() {
  // Also runs on an engine that is not initialised: a failed second init or a failed start
  // can leave threads behind, and no thread may outlive the task it runs.
  const std::lock_guard<std::mutex> control(controlMutex_);
  if (timer) {
    const ZelSt disabled = timer->disable();
    if (Failed(disabled)) return disabled;
    const ZelSt ended = timer->uninit();
    if (Failed(ended)) return ended;
  }
  const ZelSt stopped = stopStarted();
  if (Failed(stopped)) return stopped;
  // One-shot tasks and tasks of a failed start run while the engine is not started.
  const ZelSt ended = endTasks(listedTasks());
  if (Failed(ended)) return ended;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks.clear();
  }
  started.exchange(false);
  // The timer no longer ticks: a later start or addTask is refused.
  initialized.exchange(false);
  return ZelOk();
}

ZelSt ZelScheduler::join() {
  if (!started.load()) return ZelOk();
  while (timer->isRunning()) usleep(interval * 1000);
  return ZelOk();
}

ZelSt ZelScheduler::triggerTasks() {
  const double now = base::_Clock_CurrentTime();
  std::lock_guard<std::mutex> lock(tasksMutex_);
  for (auto& info : tasks) {
    if (info.task->type != SchedulerTask::Periodic) continue;
    if (--info.countdown != 0) continue;
    info.countdown = info.divider;
    const ZelSt status = info.task->trigger(now);
    if (Failed(status)) return status;
  }
  return ZelOk();
}

void ZelScheduler::refuseFromTask() const {
  // The list would grow while a stop or uninit walks it.
  if (isTaskThread()) {
    throw std::logic_error(
        "[norvak::Scheduler] addTask: cannot be called from a task of this scheduler");
  }
}

void ZelScheduler::append(TaskTriggerInfo&& info) {
  std::lock_guard<std::mutex> lock(tasksMutex_);
  tasks.push_back(std::move(info));
}

std::shared_ptr<SchedulerTask> ZelScheduler::addTask(std::function<ZelSt()>&& function,
                                                     const PosixThread::Attr& task_attr,
                                                     unsigned task_interval) {
  // Without init there is no tick length to divide by.
  if (!initialized.load() || interval == 0) {
    throw std::logic_error("[norvak::Scheduler] addTask: Scheduler not initialized");
  }
  refuseFromTask();
  if (!function) {
    throw std::invalid_argument("[norvak::Scheduler] addTask: Task function is empty");
  }
  const unsigned divider = task_interval / interval;
  const unsigned remainder = task_interval % interval;
  if (task_interval < interval) {
    throw std::invalid_argument(
        "[norvak::Scheduler] addTask: Task interval should be greater than scheduler interval [" +
        std::to_string(interval) + " ms]");
  }
  // A stop or start under way walks or changes the task threads.
  const std::lock_guard<std::mutex> control(controlMutex_);
  for (const auto& info : tasks) {
    if (info.name == task_attr.name) {
      throw std::invalid_argument("[norvak::Scheduler] addTask: Task with the same name [" +
                                  task_attr.name + "] already exists");
    }
  }
  if (remainder != 0) {
    log::warn(
        "[norvak::Scheduler] Period should be N times of scheduler period, the input period {} "
        "ms is considered as {} ms",
        task_interval, divider * interval);
  }
  auto task =
      std::make_shared<SchedulerTask>(std::move(function), task_attr, SchedulerTask::Periodic);
  if (started.load() && Failed(task->start())) {
    throw std::runtime_error("[norvak::Scheduler] Failed to start periodic task after adding it");
  }
  append({task, task_attr.name, task_attr.priority, task_attr.cpuAffinity, divider, divider});
  return task;
}

std::shared_ptr<SchedulerTask> ZelScheduler::addTask(std::function<ZelSt()>&& function,
                                                     const std::string& name,
                                                     unsigned task_interval) {
  return addTask(std::move(function), PosixThread::Attr{name, 1, -1}, task_interval);
}

std::shared_ptr<SchedulerTask> ZelScheduler::addTask(std::function<void()>&& function,
                                                     const std::string& name,
                                                     unsigned task_interval, int priority,
                                                     int cpuAffinity) {
  std::function<ZelSt()> wrapped;
  // An empty function stays empty, so that it is refused like any other.
  if (function) {
    wrapped = [fn = std::move(function)]() {
      fn();
      return ZelOk();
    };
  }
  return addTask(std::move(wrapped), PosixThread::Attr{name, priority, cpuAffinity}, task_interval);
}

std::shared_ptr<SchedulerTask> ZelScheduler::addTask(std::function<ZelSt()>&& function,
                                                     const PosixThread::Attr& task_attr) {
  refuseFromTask();
  if (!function) {
    throw std::invalid_argument("[norvak::Scheduler] addTask: Task function is empty");
  }
  auto task =
      std::make_shared<SchedulerTask>(std::move(function), task_attr, SchedulerTask::NoPeriod);
  if (Failed(task->start())) {
    throw std::runtime_error("[norvak::Scheduler] Failed to start non-period task after adding it");
  }
  append({task, task_attr.name, task_attr.priority, task_attr.cpuAffinity, 0, 0});
  return task;
}

std::shared_ptr<SchedulerTask> ZelScheduler::addTask(std::function<ZelSt()>&& function,
                                                     const std::string& name) {
  return addTask(std::move(function), PosixThread::Attr{name, 1, -1});
}

void ZelScheduler::printStatistics() const {
  if (!started.load()) log::warn("Scheduler not started yet");
  if (timer) timer->printStatistics("");
  for (const auto& info : tasks) {
    const auto type = info.task->type;
    if (info.task->running.load() && type != SchedulerTask::NoPeriod &&
        type != SchedulerTask::Periodic) {
      log::warn("triggerType is not supported for task [{}]", info.name);
    }
  }
}

}  // namespace scheduler
}  // namespace norvak
