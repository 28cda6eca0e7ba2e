// Connection time: from constructing a Robot to its constructor returning connected (the
// robot's states arrived, its version and information fetched), over many reconnections to
// the simulated robot, which runs in a second process (a copy of this program). Three cases:
//   idle       nothing else started by the benchmark (the anchor);
//   busy       one busy-looping process per core beside it;
//   scheduler  a Scheduler in this program running real-time tasks: a 1 kHz task computing
//              200 us at the highest task priority on each CPU from 2 up (at most four) and a
//              2 ms task computing 500 us on any CPU (needs SCHED_FIFO rights and memory
//              locking, else the case is skipped).
// Reported per case: median, p99 and max in ms, failed constructions, and p99 / idle p99.
// The constructor's fixed pauses of the start-up sequence (participants, endpoints) are part
// of every figure; `min_ms` shows that floor. Goal: p99 under 500 ms above that floor in each
// case, no failure.
//
// Run inside scripts/netns-run (loopback only); NORVAK_BENCH_RECONNECTIONS sets the count
// per case (default 200):
//   scripts/netns-run build/benchmarks/api/connect_benchmark
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/robot.h"
#include "middleware/peer_process.h"
#include "scheduler/scheduler.h"
#include "sim/sim_robot.h"

namespace {

using norvak::bench::Clock;
using norvak::bench::Percentile;
using norvak::oxa::Robot;

const std::vector<std::string> kLoopback{"127.0.0.1"};
std::string g_serial;
double g_idle_p99_ms = 0.0;

// Serves as the robot until SIGTERM.
int RunRobot(const std::string& serial) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  norvak::sim::SimRobotOptions options;
  options.serial = serial;
  norvak::sim::SimRobot robot(options);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

int Reconnections() {
  const char* text = std::getenv("NORVAK_BENCH_RECONNECTIONS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 200;
}

// Constructs and destroys a Robot again and again; reports the construction times.
void MeasureConnections(benchmark::State& state, bool anchor) {
  std::vector<double> ms;
  int failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < Reconnections(); ++i) {
      const auto start = Clock::now();
      try {
        Robot robot(g_serial, kLoopback, false);
        const auto end = Clock::now();
        if (!robot.connected()) ++failures;
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      } catch (const std::exception& e) {
        ++failures;
        std::fprintf(stderr, "connection %d: %s\n", i, e.what());
      }
    }
  }
  const double p99 = Percentile(ms, 0.99);
  if (anchor) g_idle_p99_ms = p99;
  state.counters["connections"] = static_cast<double>(ms.size());
  state.counters["failures"] = failures;
  state.counters["min_ms"] = ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end());
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
  state.counters["p99_vs_idle"] = g_idle_p99_ms > 0.0 ? p99 / g_idle_p99_ms : 0.0;
}

void BM_Connect_Idle(benchmark::State& state) {
  MeasureConnections(state, true);
}
BENCHMARK(BM_Connect_Idle)->Iterations(1)->Unit(benchmark::kSecond);

// One spinning process per core, each ending by itself after 20 minutes at the latest.
class BusyLoops {
 public:
  BusyLoops() {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cpus; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(1200);
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

void BM_Connect_BesideBusyLoops(benchmark::State& state) {
  BusyLoops busy;
  MeasureConnections(state, false);
}
BENCHMARK(BM_Connect_BesideBusyLoops)->Iterations(1)->Unit(benchmark::kSecond);

void Work(std::chrono::microseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
  }
}

void BM_Connect_BesideRealtimeTasks(benchmark::State& state) {
  std::unique_ptr<norvak::oxa::Scheduler> scheduler;
  try {
    scheduler = std::make_unique<norvak::oxa::Scheduler>();
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    for (int cpu = 2; cpu < cpus && cpu < 6; ++cpu) {
      scheduler->AddTask([] { Work(std::chrono::microseconds(200)); },
                         "control_" + std::to_string(cpu), 1, scheduler->max_priority(), cpu);
    }
    scheduler->AddTask([] { Work(std::chrono::microseconds(500)); }, "planner", 2,
                       scheduler->max_priority() - 1, -1);
    scheduler->Start();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  MeasureConnections(state, false);
  scheduler->Stop();
}
BENCHMARK(BM_Connect_BesideRealtimeTasks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]).rfind("robot:", 0) == 0) {
    return RunRobot(argv[1] + 6);
  }
  g_serial = norvak::sim::UniqueSerial();
  const pid_t peer = norvak::bench::SpawnSelf("robot:" + g_serial);
  if (peer == 0) return 1;
  // The robot's process needs a moment to start; the constructor waits 2 s per attempt.
  bool ready = false;
  for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
    try {
      Robot robot(g_serial, kLoopback, false);
      ready = robot.connected();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connecting: %s\n", e.what());
    }
  }
  const int rc = norvak::bench::RunBenchmarksIfReady(ready, &argc, argv);
  norvak::bench::StopPeer(peer);
  return rc;
}
