// A timer that ticks every `interval` milliseconds on a thread of its own, on a fixed,
// drift-free schedule.
#pragma once

#include <memory>

#include "base/loop_timer.h"
#include "scheduler/posix_thread.h"
#include "scheduler/scheduler_task.h"
#include "scheduler/scheduler_timer.h"

namespace norvak {
namespace scheduler {

class SchedulerTimerInternal : public SchedulerTimer {
 public:
  SchedulerTimerInternal(const std::string& stat_name, std::function<ZelSt()> callback,
                         const PosixThread::Attr& attr, unsigned interval)
      : SchedulerTimer(stat_name, std::move(callback)), attr(attr), interval(interval) {}
  // Ends the timer thread: it runs on this object's members.
  ~SchedulerTimerInternal() override;

  // Starts the timer thread; a thread started by an earlier init is ended first.
  ZelSt init() override;
  // Cancels and joins the timer thread.
  ZelSt uninit() override;
  bool isRunning() const override;
  void onTimerSignal() override {}

  ZelSt timerLoop();
  ZelSt waitTimer();

  PosixThread::Attr attr;
  std::unique_ptr<SchedulerTask> timerTask;
  unsigned interval;
  base::LoopTimer loopTimer;
};

}  // namespace scheduler
}  // namespace norvak
