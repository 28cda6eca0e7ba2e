// A timer without a thread: its owner calls onTimerSignal once per tick.
#pragma once

#include <atomic>

#include "scheduler/scheduler_timer.h"

namespace norvak {
namespace scheduler {

class SchedulerTimerExternal : public SchedulerTimer {
 public:
  SchedulerTimerExternal(const std::string& stat_name, std::function<ZelSt()> callback)
      : SchedulerTimer(stat_name, std::move(callback)) {}
  ~SchedulerTimerExternal() override;

  ZelSt init() override;
  ZelSt uninit() override;
  ZelSt enable() override;
  ZelSt disable() override;
  bool isRunning() const override;
  // One tick: calls the callback when enabled, and measures the time since the last tick.
  void onTimerSignal() override;

  std::atomic<bool> running{false};
  bool firstSignal = true;
  double lastSignalTime = 0.0;
  double currentSignalTime = 0.0;
};

}  // namespace scheduler
}  // namespace norvak
