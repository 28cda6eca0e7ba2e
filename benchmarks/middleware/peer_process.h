// Helpers of the two-process round-trip benchmarks: the benchmark re-runs its own binary as
// the answering peer, waits until the peer answers, and summarises the measured times.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace norvak::bench {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The q-quantile of the samples (0 for none).
inline double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// Repeats an exchange until it succeeds (discovery may take a while) or 20 s have passed.
template <typename Exchange>
bool WaitUntilAnswered(Exchange exchange) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    if (exchange()) return true;
  }
  return false;
}

// Starts this same executable with the one argument `peer_arg`; returns its pid, or 0.
inline pid_t SpawnSelf(const std::string& peer_arg) {
  char exe[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0) return 0;
  std::string arg = peer_arg;
  char* peer_argv[] = {exe, arg.data(), nullptr};
  pid_t peer = 0;
  if (posix_spawn(&peer, exe, nullptr, nullptr, peer_argv, environ) != 0) return 0;
  return peer;
}

// Runs the registered benchmarks if the peer answered; returns the exit code of the program.
inline int RunBenchmarksIfReady(bool ready, int* argc, char** argv) {
  if (!ready) {
    std::fprintf(stderr, "peer did not answer\n");
    return 1;
  }
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline void StopPeer(pid_t peer) {
  kill(peer, SIGTERM);
  int status = 0;
  waitpid(peer, &status, 0);
}

}  // namespace norvak::bench
