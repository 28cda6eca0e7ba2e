/*
 * Tracks a timer whose ticks come from its owner: init and uninit only set started, enable and
 * disable set enabled and running together, and onTimerSignal runs the callback only while
 * enabled, then records the time between ticks.
 */
#include "scheduler/scheduler_timer_external.h"

#include "base/clock.h"
#include "base/log.h"
#include "scheduler/status_helpers.h"

namespace norvak {
namespace scheduler {

SchedulerTimerExternal::~SchedulerTimerExternal() {
  if (started.load()) uninit();
}

ZelSt SchedulerTimerExternal::init() {
  started.exchange(true);
  return ZelOk();
}

ZelSt SchedulerTimerExternal::uninit() {
  started.exchange(false);
  return ZelOk();
}

ZelSt SchedulerTimerExternal::enable() {
  enabled.exchange(true);
  running.exchange(true);
  return ZelOk();
}

ZelSt SchedulerTimerExternal::disable() {
  enabled.exchange(false);
  running.exchange(false);
  return ZelOk();
}

bool SchedulerTimerExternal::isRunning() const {
  return running.load();
}

void SchedulerTimerExternal::onTimerSignal() {
  if (!enabled.load()) return;
  // A failed callback is only logged; the tick is still measured.
  if (callback().code != kZelOk) base::log::warn("[ExternalTimer] m_onTimer() failed");
  // The first tick only sets the reference time, so gaps are recorded from the second tick on.
  if (firstSignal) {
    lastSignalTime = base::_Clock_CurrentTime();
    firstSignal = false;
    return;
  }
  currentSignalTime = base::_Clock_CurrentTime();
  setCurAndCalc(currentSignalTime - lastSignalTime);
  lastSignalTime = currentSignalTime;
}

}  // namespace scheduler
}  // namespace norvak
