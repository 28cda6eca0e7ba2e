// The clock of the scheduler: calls one callback on every tick once enabled. The timer is
// itself the statistics of its ticks.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "base/time_statistics.h"
#include "base/zel_status.h"

namespace norvak {
namespace scheduler {

class SchedulerTimer : public base::ZelTimeStatistics {
 public:
  SchedulerTimer(const std::string& stat_name, std::function<ZelSt()> callback)
      : ZelTimeStatistics(stat_name), callback(std::move(callback)) {}
  ~SchedulerTimer() override = default;

  virtual ZelSt init() = 0;
  virtual ZelSt uninit() = 0;
  virtual ZelSt enable();
  virtual bool isEnabled() const;
  virtual ZelSt disable();
  virtual bool isRunning() const = 0;
  virtual void onTimerSignal() = 0;

  std::function<ZelSt()> callback;
  std::atomic<bool> started{false};
  std::atomic<bool> enabled{false};
  double tickStart = 0.0;
  double tickEnd = 0.0;
};

}  // namespace scheduler
}  // namespace norvak
