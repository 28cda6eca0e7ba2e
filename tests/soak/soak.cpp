// Soak run against the simulated robot in a process of its own: one client stays connected
// and makes remote calls and reads both streams without pause, a second client connects and
// disconnects over and over. Fails on the first failed call, on a lost connection, and when
// the resident memory of either process grows by more than a bound after the warm-up.
//
//   norvak_soak [--seconds S] [--warmup S] [--rss-bound-mb MB] [--no-rss] [--rate-hz HZ]
//               [--sim PATH]
//
// CTest runs it for 60 s; run it by hand for minutes or hours with --seconds (inside
// scripts/netns-run, like every program that opens a DDS participant).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/oxa_client.h"
#include "records/robot_data.h"
#include "soak/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvak::oxa_impl::OXAClient;
const std::vector<std::string> kLoopback{"127.0.0.1"};
constexpr int kOk = 100000;
constexpr uint64_t kWarmupReconnections = 15;

struct Options {
  double seconds = 60.0;
  double warmup = -1.0;  // negative: a third of the run, at most 60 s
  double rss_bound_mb = 4.0;
  bool check_rss = true;
  std::string rate_hz = "1000";
  std::string sim = NORVAK_SIM_ROBOT_EXE;
};

void Usage() {
  std::fprintf(stderr,
               "usage: norvak_soak [--seconds S] [--warmup S] [--rss-bound-mb MB] [--no-rss]\n"
               "                   [--rate-hz HZ] [--sim PATH]\n"
               "  --seconds       length of the run (default 60)\n"
               "  --warmup        seconds before the memory baseline, and at least 15\n"
               "                  reconnections (default: a third of\n"
               "                  the run, at most 60)\n"
               "  --rss-bound-mb  allowed growth of either process after the warm-up (default 4)\n"
               "  --no-rss        no memory check (sanitizer builds, whose allocators grow)\n"
               "  --rate-hz       stream rate of the simulated robot (default 1000)\n"
               "  --sim           the simulated robot executable\n");
}

bool ParsePositive(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0' && *out > 0.0;
}

// The first failure wins; every worker stops once one is recorded.
class Verdict {
 public:
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (failed_.exchange(true)) return;
    first_ = what;
  }
  bool failed() const { return failed_.load(); }
  std::string first() const {
    std::lock_guard<std::mutex> lock(mu_);
    return first_;
  }

 private:
  mutable std::mutex mu_;
  std::atomic<bool> failed_{false};
  std::string first_;
};

// The connected client: a round of remote calls on both channels and a read of both
// streams, again and again.
void CallLoop(OXAClient& client, const std::atomic<bool>& stop, Verdict& verdict,
              std::atomic<uint64_t>& calls) {
  std::string first_version;
  for (uint64_t round = 0; !stop.load() && !verdict.failed(); ++round) {
    const auto fail = [&](const std::string& what) {
      verdict.Fail("call round " + std::to_string(round) + ": " + what);
    };
    std::string version;
    if (client.operations_rpc.RequestServerVersion(version).code != kOk) return fail("version");
    if (first_version.empty()) first_version = version;
    if (version != first_version) return fail("version changed to [" + version + "]");
    norvak::oxa::RobotInfo info;
    if (client.operations_rpc.RequestRobotInfo(info).code != kOk || info.DoF == 0) {
      return fail("robot information");
    }
    std::vector<std::string> plans;
    if (client.operations_rpc.RequestStringList(23, plans).code != kOk || plans.empty()) {
      return fail("plan list");
    }
    if (client.operations_rpc.SwitchCtrlMode(zel::ExtCtrlMode::IDLE).code != kOk) {
      return fail("switch to IDLE");
    }
    norvak::oxa::PlanInfo plan;
    if (client.vyk_data_rpc.RequestPlanInfo(plan).code != kOk) return fail("plan information");
    std::vector<std::string> pt_states;
    if (client.vyk_data_rpc.RequestPtStates(pt_states).code != kOk) return fail("primitive states");
    calls += 6;
    if (client.rt_states_sub.CurrExtCtrlMode() == zel::ExtCtrlMode::UNKNOWN) {
      return fail("no control mode in the real-time states");
    }
    const auto states = client.vyk_data_stream.GetRobotStates();
    if (states.empty() || states.begin()->second.q.size() != info.DoF) {
      return fail("robot states of the data stream");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The second client: connects, waits for both streams, disconnects, again and again. It
// makes no remote call: replies carry no caller, so every client of a robot sees them all,
// and a call of its own could take the reply meant for the first client.
// After each cycle it measures this process's memory, always at the same point (no second
// client alive) and with the allocator's free memory handed back, so that the reading
// follows the memory in use rather than where the cycle stood or what malloc kept cached.
void ReconnectLoop(const std::string& serial, const std::atomic<bool>& stop, Verdict& verdict,
                   std::atomic<uint64_t>& cycles, std::atomic<uint64_t>& rss_between_cycles,
                   std::atomic<int64_t>& slowest_connect_ms) {
  for (uint64_t cycle = 0; !stop.load() && !verdict.failed(); ++cycle) {
    const std::string where = "reconnect cycle " + std::to_string(cycle) + ": ";
    try {
      const auto start = Clock::now();
      OXAClient client(kLoopback, false);
      client.Init(serial, false);  // returns once the real-time states arrive
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (ms > slowest_connect_ms.load()) slowest_connect_ms = ms;
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (!client.vyk_data_stream.SampleReceived() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!client.vyk_data_stream.SampleReceived()) return verdict.Fail(where + "no robot data");
      if (!client.connected.load()) return verdict.Fail(where + "connection lost");
    } catch (const std::exception& e) {
      return verdict.Fail(where + e.what());
    }
    malloc_trim(0);
    rss_between_cycles = norvak::soak::ResidentBytes(getpid());
    ++cycles;
  }
}

double Mb(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Resident memory of one process, once a second after the warm-up. Its growth is the rise
// of the floor: the lowest reading of the last ten seconds against the lowest of the first
// ten, so that a leak counts and a passing peak (a reconnection's buffers) does not.
class MemoryTrack {
 public:
  void Add(uint64_t bytes) { samples_.push_back(bytes); }
  std::size_t size() const { return samples_.size(); }
  double FirstMb() const { return Mb(Floor(samples_.begin())); }
  double LastMb() const { return Mb(Floor(samples_.end() - Window())); }
  double GrowthMb() const { return std::max(0.0, LastMb() - FirstMb()); }

 private:
  std::size_t Window() const {
    return std::max<std::size_t>(1, std::min<std::size_t>(10, samples_.size() / 3));
  }
  uint64_t Floor(std::vector<uint64_t>::const_iterator from) const {
    return *std::min_element(from, from + static_cast<std::ptrdiff_t>(Window()));
  }
  std::vector<uint64_t> samples_;
};

int Run(const Options& options) {
  const std::string serial = "Vorna4-" + std::to_string(900000 + getpid() % 100000);
  norvak::soak::ChildProcess sim({options.sim, "--serial", serial, "--rate-hz", options.rate_hz});
  const std::string ready = sim.ReadLine(std::chrono::seconds(30));
  if (ready.rfind("ready", 0) != 0) {
    std::fprintf(stderr, "soak: the simulated robot did not start [%s]\n", ready.c_str());
    return 1;
  }

  Verdict verdict;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0}, cycles{0}, rss_between_cycles{0};
  std::atomic<int64_t> slowest_connect_ms{0};
  auto client = std::make_unique<OXAClient>(kLoopback, false);
  try {
    client->Init(serial, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
  std::thread caller([&] { CallLoop(*client, stop, verdict, calls); });
  std::thread reconnector([&] {
    ReconnectLoop(serial, stop, verdict, cycles, rss_between_cycles, slowest_connect_ms);
  });

  // Once a second: the connection, the stream and both processes' memory.
  const double warmup =
      options.warmup >= 0.0 ? options.warmup : std::min(60.0, options.seconds / 3.0);
  const auto start = Clock::now();
  uint64_t last_received = client->rt_states_sub.received_count.load();
  MemoryTrack client_memory, sim_memory;
  double warm_at = 0.0;
  for (int tick = 1; !verdict.failed(); ++tick) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!sim.Running()) verdict.Fail("the simulated robot exited");
    if (!client->connected.load()) verdict.Fail("the connected client lost the connection");
    const uint64_t received = client->rt_states_sub.received_count.load();
    if (received == last_received) verdict.Fail("no real-time states for a second");
    last_received = received;
    const uint64_t self = rss_between_cycles.load();
    const uint64_t sim_rss = norvak::soak::ResidentBytes(sim.pid());
    // The client's memory levels off after about a dozen reconnections (allocator arenas and
    // cached thread stacks); a slow machine gets until two thirds of the run for them.
    const bool warm = elapsed >= warmup && (cycles.load() >= kWarmupReconnections ||
                                            elapsed >= options.seconds * 2.0 / 3.0);
    if (warm && self != 0) {
      if (client_memory.size() == 0) warm_at = elapsed;
      client_memory.Add(self);
      sim_memory.Add(sim_rss);
    }
    if (tick % 10 == 0) {
      std::printf("soak %5.0f s: %llu calls, %llu reconnections, rss client %.1f MB, sim %.1f MB\n",
                  elapsed, static_cast<unsigned long long>(calls.load()),
                  static_cast<unsigned long long>(cycles.load()), Mb(self), Mb(sim_rss));
      std::fflush(stdout);
    }
    if (elapsed >= options.seconds) break;
  }
  stop = true;
  caller.join();
  reconnector.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  client.reset();
  const int sim_exit = sim.Stop(std::chrono::seconds(20));

  std::printf(
      "soak: %.0f s, %llu calls (%.0f per second), %llu reconnections (slowest %lld ms from "
      "construction to connected)\n",
      elapsed, static_cast<unsigned long long>(calls.load()), calls.load() / elapsed,
      static_cast<unsigned long long>(cycles.load()),
      static_cast<long long>(slowest_connect_ms.load()));
  const bool measured = client_memory.size() >= 2;
  if (measured) {
    std::printf(
        "soak: rss growth after the %.0f s warm-up: client %.2f MB (%.1f -> %.1f), "
        "sim %.2f MB (%.1f -> %.1f)\n",
        warm_at, client_memory.GrowthMb(), client_memory.FirstMb(), client_memory.LastMb(),
        sim_memory.GrowthMb(), sim_memory.FirstMb(), sim_memory.LastMb());
  }
  if (!verdict.failed() && sim_exit != 0) {
    verdict.Fail("the simulated robot ended with " + std::to_string(sim_exit));
  }
  if (!verdict.failed() && options.check_rss) {
    if (!measured) {
      verdict.Fail("no memory readings after the warm-up");
    } else if (client_memory.GrowthMb() > options.rss_bound_mb ||
               sim_memory.GrowthMb() > options.rss_bound_mb) {
      verdict.Fail("resident memory grew beyond " + std::to_string(options.rss_bound_mb) + " MB");
    }
  }
  if (verdict.failed()) {
    std::printf("soak FAILED: %s\n", verdict.first().c_str());
    return 1;
  }
  std::printf("soak passed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    double value = 0.0;
    if (arg == "--seconds" && has_value && ParsePositive(argv[i + 1], &value)) {
      options.seconds = value;
      ++i;
    } else if (arg == "--warmup" && has_value && ParsePositive(argv[i + 1], &value)) {
      options.warmup = value;
      ++i;
    } else if (arg == "--rss-bound-mb" && has_value && ParsePositive(argv[i + 1], &value)) {
      options.rss_bound_mb = value;
      ++i;
    } else if (arg == "--rate-hz" && has_value && ParsePositive(argv[i + 1], &value)) {
      options.rate_hz = argv[++i];
    } else if (arg == "--sim" && has_value) {
      options.sim = argv[++i];
    } else if (arg == "--no-rss") {
      options.check_rss = false;
    } else {
      Usage();
      return 2;
    }
  }
  spdlog::set_level(spdlog::level::warn);
  return Run(options);
}
