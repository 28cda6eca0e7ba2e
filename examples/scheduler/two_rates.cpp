// Runs two periodic tasks at different rates on real-time threads for one second, then
// prints how often each ran. Needs root (or the rights to SCHED_FIFO and to lock memory)
// and a machine with a CPU numbered 1, which the scheduler's timer thread takes.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "scheduler/scheduler.h"

int main() {
  try {
    norvak::oxa::Scheduler scheduler;
    std::printf("Task priorities: %d to %d (0: normal scheduling)\n", scheduler.min_priority(),
                scheduler.max_priority());

    std::atomic<int> control_runs{0};
    std::atomic<int> monitor_runs{0};
    // A 1 ms loop at a high real-time priority, on any CPU.
    scheduler.AddTask([&] { ++control_runs; }, "control", 1, scheduler.max_priority(), -1);
    // A 10 ms loop with normal scheduling.
    scheduler.AddTask([&] { ++monitor_runs; }, "monitor", 10, 0, -1);

    scheduler.Start();
    const int control_start = control_runs;
    const int monitor_start = monitor_runs;
    sleep(1);
    scheduler.Stop();

    std::printf("In 1 s: control ran %d times (every 1 ms), monitor %d times (every 10 ms)\n",
                control_runs - control_start, monitor_runs - monitor_start);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
