#include "scheduler/scheduler_task.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/loop_timer.h"
#include "scheduler/cancellation_held_off.h"
#include "scheduler/status_helpers.h"
#include "scheduler/unique_semaphore_name.h"

namespace norvak {
namespace scheduler {

namespace log = base::log;

SchedulerTask::SchedulerTask(std::function<ZelSt()> fn, const PosixThread::Attr& thread_attr,
                             Type task_type)
    : PosixThread(thread_attr),
      function(std::move(fn)),
      type(task_type),
      latencyStat(thread_attr.name + "][latency"),
      timeCostStat(thread_attr.name + "][timeCost") {
  // A failure is logged by init; such a task refuses to start (see start).
  semaphore.init(UniqueSemaphoreName(thread_attr.name));
}

SchedulerTask::SchedulerTask(std::function<ZelSt()> fn, const std::string& name, Type task_type)
    : SchedulerTask(std::move(fn), PosixThread::Attr{name, 1, -1}, task_type) {}

SchedulerTask::~SchedulerTask() {
  if (!hasThread()) return;
  state.exchange(Exit);
  triggerExit();
  waitForExit();
}

ZelSt SchedulerTask::start() {
  if (running.load()) return ZelOk();
  if (!function) {
    log::error("[norvak::Scheduler] Task [{}] has no function to run", attr.name);
    return ZelFault();
  }
  std::function<ZelSt()> body;
  switch (type) {
    case NoPeriod:
      body = [this] { return noPeriodicTask(); };
      break;
    case Periodic:
      // Without its semaphore a periodic task could never be woken.
      if (!semaphore.isOpen()) {
        log::error("[norvak::Scheduler] Task [{}] has no semaphore to wait on", attr.name);
        return ZelFault();
      }
      body = [this] { return periodicTask(); };
      break;
    default:
      log::error("[Scheduler] Task trigger type [{}] is not supported", static_cast<int>(type));
      return ZelFault();
  }
  state.exchange(Running);
  // Marked before the thread exists, so that a quick second start never makes a second thread.
  running.exchange(true);
  const ZelSt status = create(std::move(body));
  if (Failed(status)) {
    running.exchange(false);
    return status;
  }
  waitForRunning();
  return ZelOk();
}

ZelSt SchedulerTask::noPeriodicTask() {
  running.exchange(true);
  const ZelSt status = function();
  running.exchange(false);
  return status.code == kZelOk ? ZelOk() : ZelFault();
}

ZelSt SchedulerTask::periodicTask() {
  running.exchange(true);
  ZelSt result = ZelOk();
  while (state.load() == Running) {
    const ZelSt woken = semaphore.wait();
    if (Failed(woken)) {
      result = woken;
      break;
    }
    const double now = base::_Clock_CurrentTime();
    const double latency = now - latencyStat.triggerTime.load();
    latencyStat.wakeTime = now;
    latencyStat.latency = latency;
    if (latency < -0.000001) log::warn("Current latency is negative: {}", latency);
    latencyStat.setCurAndCalc(latency);

    timeCostStat.startTime = base::_Clock_CurrentTime();
    // The thread is ended only in its wait for a trigger, never inside a run: a cancel
    // from the owner waits until the function returns.
    const ZelSt ran = CallWithCancellationHeldOff(function);
    timeCostStat.endTime = base::_Clock_CurrentTime();
    timeCostStat.setCurAndCalc(timeCostStat.endTime - timeCostStat.startTime);
    if (ran.code != kZelOk) {
      result = ZelFault();
      break;
    }
  }
  running.exchange(false);
  return result;
}

ZelSt SchedulerTask::trigger(double now) {
  if (type == NoPeriod) {
    log::error("[Scheduler] Periodic task is not allowed under current configuration");
    return ZelFault();
  }
  latencyStat.triggerTime.store(now);
  return semaphore.post();
}

ZelSt SchedulerTask::triggerExit() {
  cancel();
  return ZelOk();
}

ZelSt SchedulerTask::waitForExit() {
  const ZelSt status = join();
  if (Failed(status)) return status;
  running.exchange(false);
  return ZelOk();
}

void SchedulerTask::waitForRunning() {
  if (!running.load()) base::LoopTimer::usleep(100);
}

}  // namespace scheduler
}  // namespace norvak
