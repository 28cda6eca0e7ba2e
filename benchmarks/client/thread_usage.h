// Per-thread CPU accounting of the benchmark's own process, read from /proc: the exact run
// time of each thread (schedstat, not the tick-sampled times of stat, which miss threads that
// run briefly) and its voluntary context switches, that is how often it blocked and was woken.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norvak::bench {

struct ThreadUsage {
  std::string name;
  double cpu_s = 0.0;
  unsigned long long wakeups = 0;
};

using ThreadTable = std::map<int, ThreadUsage>;

inline ThreadTable ReadThreadUsage() {
  ThreadTable threads;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    ThreadUsage usage;
    std::ifstream comm(base + "/comm");
    if (!std::getline(comm, usage.name)) continue;
    std::ifstream schedstat(base + "/schedstat");
    unsigned long long run_ns = 0;
    if (!(schedstat >> run_ns)) continue;
    usage.cpu_s = static_cast<double>(run_ns) * 1e-9;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        usage.wakeups = std::strtoull(line.c_str() + 24, nullptr, 10);
      }
    }
    threads[std::atoi(entry->d_name)] = usage;
  }
  closedir(dir);
  return threads;
}

// The threads that exist in `after` but not in `before`: those started in between.
inline std::set<int> NewThreads(const ThreadTable& before, const ThreadTable& after) {
  std::set<int> tids;
  for (const auto& [tid, usage] : after) {
    if (before.count(tid) == 0) tids.insert(tid);
  }
  return tids;
}

// One thread's use between two readings.
struct ThreadDelta {
  int tid = 0;
  std::string name;
  double cpu_s = 0.0;
  double wakeups = 0.0;
};

// Threads of `only` (all threads when empty) that ran or woke between the readings, busiest
// first.
inline std::vector<ThreadDelta> Deltas(const ThreadTable& before, const ThreadTable& after,
                                       const std::set<int>& only = {}) {
  std::vector<ThreadDelta> rows;
  for (const auto& [tid, usage] : after) {
    const auto it = before.find(tid);
    if (it == before.end() || (!only.empty() && only.count(tid) == 0)) continue;
    ThreadDelta d{tid, usage.name, usage.cpu_s - it->second.cpu_s,
                  static_cast<double>(usage.wakeups - it->second.wakeups)};
    if (d.cpu_s > 0.0 || d.wakeups > 0.0) rows.push_back(d);
  }
  std::sort(rows.begin(), rows.end(),
            [](const ThreadDelta& a, const ThreadDelta& b) { return a.cpu_s > b.cpu_s; });
  return rows;
}

inline double TotalCpu(const std::vector<ThreadDelta>& rows) {
  double sum = 0.0;
  for (const auto& row : rows) sum += row.cpu_s;
  return sum;
}

}  // namespace norvak::bench
