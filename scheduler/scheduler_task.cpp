#include "scheduler/scheduler_task.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/loop_timer.h"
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
  if (type == Periodic) {
    {
      std::lock_guard<std::mutex> lock(leftMutex_);
      left_ = false;
    }
    // Triggers that came while the task had no thread (or was ending) are not run late, back
    // to back: the first run waits for the first trigger after this start.
    const ZelSt discarded = semaphore.discardPosts();
    if (Failed(discarded)) {
      running.exchange(false);
      return discarded;
    }
  }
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
    // Woken by triggerExit: leave without a run.
    if (state.load() != Running) break;
    const double now = base::_Clock_CurrentTime();
    const double latency = now - latencyStat.triggerTime.load();
    latencyStat.wakeTime = now;
    latencyStat.latency = latency;
    if (latency < -0.000001) log::warn("Current latency is negative: {}", latency);
    latencyStat.setCurAndCalc(latency);

    timeCostStat.startTime = base::_Clock_CurrentTime();
    // Cancellation stays possible here, but the owner cancels only a run that outlasts the
    // grace after triggerExit; any shorter run returns and the loop ends by itself.
    const ZelSt ran = function();
    timeCostStat.endTime = base::_Clock_CurrentTime();
    timeCostStat.setCurAndCalc(timeCostStat.endTime - timeCostStat.startTime);
    if (ran.code != kZelOk) {
      result = ZelFault();
      break;
    }
  }
  // Announced before `running` clears: start waits for that, so a stale announcement
  // never reaches the next thread's waitForExit.
  announceLeft();
  running.exchange(false);
  return result;
}

ZelSt SchedulerTask::trigger(double now) {
  if (type == NoPeriod) {
    log::error("[Scheduler] Periodic task is not allowed under current configuration");
    return ZelFault();
  }
  // Nothing would take the post now, and a later start would find it pending. A task whose
  // semaphore never opened still fails every trigger.
  if (semaphore.isOpen() && (state.load() != Running || !running.load())) return ZelOk();
  latencyStat.triggerTime.store(now);
  return semaphore.post();
}

ZelSt SchedulerTask::triggerExit() {
  if (type != Periodic) {
    cancel();
    return ZelOk();
  }
  state.exchange(Exit);
  // Wakes a thread waiting for a trigger, which then finds Exit and leaves. A thread inside
  // a run finds Exit when the run returns; the post is then dropped by the next start.
  if (hasThread()) semaphore.post();
  return ZelOk();
}

ZelSt SchedulerTask::waitForExit() {
  cutRunAfter(std::chrono::steady_clock::now() + kExitGrace);
  return reap();
}

ZelSt SchedulerTask::reap() {
  const ZelSt status = join();
  if (Failed(status)) return status;
  running.exchange(false);
  return ZelOk();
}

void SchedulerTask::cutRunAfter(std::chrono::steady_clock::time_point graceEnd) {
  if (type != Periodic || !hasThread() || leftBy(graceEnd)) return;
  log::warn(
      "[norvak::Scheduler] Task [{}] is still in its run after the grace of {} ms: it is "
      "cancelled at its next cancellation point",
      attr.name, kExitGrace.count());
  cancel();
}

void SchedulerTask::announceLeft() {
  std::lock_guard<std::mutex> lock(leftMutex_);
  left_ = true;
  leftChanged_.notify_all();
}

bool SchedulerTask::leftBy(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(leftMutex_);
  return leftChanged_.wait_until(lock, deadline, [this] { return left_; });
}

void SchedulerTask::waitForRunning() {
  if (!running.load()) base::LoopTimer::usleep(100);
}

}  // namespace scheduler
}  // namespace norvak
