// Wake-up latency of a 1 ms periodic task at SCHED_FIFO priority over 10 s, against a plain
// std::thread loop with sleep_until at the same priority and CPU as the anchor.
//
// Lateness is measured against each loop's 1 ms grid. The plain loop knows its deadlines;
// the scheduler's grid belongs to its timer thread, so it is estimated as the earliest
// wake-up offset over the run, for both loops alike (the "_us" figures); the plain loop's
// lateness against its true deadlines is reported as well ("loop_exact_").
// Run with the task and the loop on CPU 2, then on any CPU. Needs root (SCHED_FIFO, memory
// locking) and CPUs 1 and 2.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "scheduler/zel_scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvak::scheduler::PosixThread;
using norvak::scheduler::SchedulerTask;
using norvak::scheduler::ZelScheduler;

constexpr int kSamples = 10000;  // 10 s at 1 ms
constexpr int kWarmUp = 100;     // start-up samples left out
constexpr int kPriority = 98;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Summary {
  double median_us = 0, p99_us = 0, max_us = 0;
};

Summary Summarise(std::vector<double> latencies_us) {
  std::sort(latencies_us.begin(), latencies_us.end());
  const size_t n = latencies_us.size();
  if (n == 0) return {};
  return {latencies_us[n / 2], latencies_us[std::min(n - 1, n * 99 / 100)], latencies_us[n - 1]};
}

// Lateness of each wake-up against a 1 ms grid placed at the earliest wake-up offset.
std::vector<double> AgainstEstimatedGrid(const std::vector<int64_t>& wakes) {
  int64_t offset = INT64_MAX;
  for (size_t k = 0; k < wakes.size(); ++k) {
    offset = std::min(offset, wakes[k] - static_cast<int64_t>(k) * 1000000);
  }
  std::vector<double> out;
  out.reserve(wakes.size());
  for (size_t k = 0; k < wakes.size(); ++k) {
    out.push_back((wakes[k] - static_cast<int64_t>(k) * 1000000 - offset) / 1000.0);
  }
  return out;
}

bool SetRealtime(int priority, int cpu) {
  sched_param param{};
  param.sched_priority = priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return false;
  if (cpu < 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The anchor: a plain thread sleeping until each deadline.
bool RunPlainLoop(int cpu, std::vector<int64_t>& wakes, std::vector<double>& exact_us) {
  bool ok = true;
  std::thread loop([&] {
    if (!SetRealtime(kPriority, cpu) || mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
      ok = false;
      return;
    }
    auto deadline = Clock::now();
    for (int k = 0; k < kSamples + kWarmUp; ++k) {
      deadline += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(deadline);
      const auto now = Clock::now();
      if (k < kWarmUp) continue;
      wakes.push_back(NowNs());
      exact_us.push_back(std::chrono::duration<double, std::micro>(now - deadline).count());
    }
  });
  loop.join();
  return ok;
}

// The scheduler as the public class sets it up: a 1 ms timer at the highest FIFO priority
// on CPU 1, and one task every 1 ms.
bool RunScheduler(int cpu, std::vector<int64_t>& wakes, std::vector<double>& trigger_to_wake_us) {
  ZelScheduler engine;
  if (engine.init(ZelScheduler::Attr{sched_get_priority_max(SCHED_FIFO), 1}, 1).code != kZelOk) {
    return false;
  }
  std::vector<int64_t> all_wakes(kSamples + kWarmUp);
  std::vector<double> all_latencies(kSamples + kWarmUp);
  std::atomic<int> count{0};
  std::shared_ptr<SchedulerTask> task;
  task = engine.addTask(
      [&]() -> ZelSt {
        const int i = count.load(std::memory_order_relaxed);
        if (i < kSamples + kWarmUp) {
          all_wakes[i] = NowNs();
          all_latencies[i] = task->latencyStat.latency * 1e6;
          count.store(i + 1, std::memory_order_release);
        }
        return _MakeZelState(kZelOk);
      },
      PosixThread::Attr{"latency", kPriority, cpu}, 1);
  if (engine.start().code != kZelOk) return false;
  while (count.load(std::memory_order_acquire) < kSamples + kWarmUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  engine.stop();
  wakes.assign(all_wakes.begin() + kWarmUp, all_wakes.end());
  trigger_to_wake_us.assign(all_latencies.begin() + kWarmUp, all_latencies.end());
  return true;
}

// Argument: the CPU of the task and of the plain loop (-1: any).
void BM_WakeupLatency1ms(benchmark::State& state) {
  const int cpu = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> loop_wakes, sched_wakes;
    std::vector<double> loop_exact, trigger_to_wake;
    loop_wakes.reserve(kSamples);
    loop_exact.reserve(kSamples);
    if (!RunPlainLoop(cpu, loop_wakes, loop_exact)) {
      state.SkipWithError("needs SCHED_FIFO rights, memory locking and the CPU");
      return;
    }
    if (!RunScheduler(cpu, sched_wakes, trigger_to_wake)) {
      state.SkipWithError("the scheduler could not start (rights, CPU 1, the CPU)");
      return;
    }
    const Summary loop = Summarise(AgainstEstimatedGrid(loop_wakes));
    const Summary exact = Summarise(loop_exact);
    const Summary sched = Summarise(AgainstEstimatedGrid(sched_wakes));
    const Summary handoff = Summarise(trigger_to_wake);
    state.counters["sched_median_us"] = sched.median_us;
    state.counters["sched_p99_us"] = sched.p99_us;
    state.counters["sched_max_us"] = sched.max_us;
    state.counters["loop_median_us"] = loop.median_us;
    state.counters["loop_p99_us"] = loop.p99_us;
    state.counters["loop_max_us"] = loop.max_us;
    state.counters["loop_exact_median_us"] = exact.median_us;
    state.counters["loop_exact_p99_us"] = exact.p99_us;
    state.counters["loop_exact_max_us"] = exact.max_us;
    state.counters["trigger_to_wake_median_us"] = handoff.median_us;
    state.counters["trigger_to_wake_p99_us"] = handoff.p99_us;
    state.counters["trigger_to_wake_max_us"] = handoff.max_us;
    state.counters["p99_ratio_sched_vs_loop"] = loop.p99_us > 0 ? sched.p99_us / loop.p99_us : 0;
  }
}
BENCHMARK(BM_WakeupLatency1ms)
    ->Arg(2)
    ->Arg(-1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
