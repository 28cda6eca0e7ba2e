/*
 * Default flag handling for timers: enable and disable only set the atomic enabled flag, which
 * isEnabled reads; nothing starts or stops.
 */
#include "scheduler/scheduler_timer.h"

#include "scheduler/status_helpers.h"

namespace norvak {
namespace scheduler {

ZelSt SchedulerTimer::enable() {
  enabled.exchange(true);
  return ZelOk();
}

bool SchedulerTimer::isEnabled() const {
  return enabled.load();
}

ZelSt SchedulerTimer::disable() {
  enabled.exchange(false);
  return ZelOk();
}

}  // namespace scheduler
}  // namespace norvak
