#include "scheduler/scheduler_timer_internal.h"

#include "base/cancellation_held_off.h"
#include "base/clock.h"
#include "scheduler/status_helpers.h"

namespace norvak {
namespace scheduler {

SchedulerTimerInternal::~SchedulerTimerInternal() {
  uninit();
}

ZelSt SchedulerTimerInternal::init() {
  base::_AdjustClockPeriod();
  const ZelSt ended = uninit();
  if (Failed(ended)) return ended;
  // The new thread anchors its schedule afresh.
  started.exchange(false);
  timerTask = std::make_unique<SchedulerTask>([this] { return timerLoop(); }, attr,
                                              SchedulerTask::NoPeriod);
  return timerTask->start();
}

ZelSt SchedulerTimerInternal::uninit() {
  if (!timerTask) return ZelOk();
  if (timerTask->running.load()) {
    const ZelSt cancelled = timerTask->triggerExit();
    if (Failed(cancelled)) return cancelled;
  }
  // Also reaps a thread that ended by itself after a failed callback.
  return timerTask->waitForExit();
}

bool SchedulerTimerInternal::isRunning() const {
  return timerTask && timerTask->running.load();
}

ZelSt SchedulerTimerInternal::timerLoop() {
  for (;;) {
    waitTimer();
    if (enabled.load()) {
      // The thread is ended in its wait, never inside a tick. The engine's tick only
      // triggers tasks and never blocks, so uninit waits for it without a grace.
      const ZelSt status = base::CallWithCancellationHeldOff(callback);
      if (Failed(status)) return status;
    }
  }
}

ZelSt SchedulerTimerInternal::waitTimer() {
  if (!started.load()) {
    loopTimer.updateCurrentTime();
    started.exchange(true);
  }
  tickStart = base::_Clock_CurrentTime();
  loopTimer.sleepInterval(interval);
  tickEnd = base::_Clock_CurrentTime();
  setCurAndCalc(tickEnd - tickStart);
  return ZelOk();
}

}  // namespace scheduler
}  // namespace norvak
