// CPU time of a connected, idle client while the simulated robot streams both state topics
// at 1 kHz from another process. The anchor, measured in the same run against the same
// robot, is the least any client must spend: two bare readers of the same two streams on
// one participant, with empty callbacks. Reported as percent of one core over the window,
// next to the cost of a bare thread that sleeps 1 ms per cycle (the timeliness monitor's
// period), which no client with that monitor can go below. The floor is the two together;
// goal: the client within 1.5x of it. Each window also prints every thread's share of a core
// and its wake-ups per second on stderr.
//
// Run inside scripts/netns-run. The simulated robot's executable comes from the build
// (NORVAK_SIM_ROBOT_PATH) or the environment variable of the same name.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "benchmarks/client/sim_process.h"
#include "benchmarks/client/thread_usage.h"
#include "client/oxa_client.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"

namespace {

const std::vector<std::string> kLoopback{"127.0.0.1"};
constexpr auto kWindow = std::chrono::seconds(10);
// New participants announce themselves 100 times at the start; idle means after that.
constexpr auto kSettle = std::chrono::seconds(11);

// Prints each thread's share of one core and wake-ups per second over the window, busiest
// first, so that the cost can be put on the thread that spends it.
void PrintThreadUsage(const char* what, const norvak::bench::ThreadTable& before,
                      const norvak::bench::ThreadTable& after, double wall_s) {
  const auto rows = norvak::bench::Deltas(before, after);
  std::fprintf(stderr, "%s, per thread (%% of one core, wake-ups per second):\n", what);
  for (const auto& row : rows) {
    std::fprintf(stderr, "  %-7d %-16s %6.2f %% %8.1f /s\n", row.tid, row.name.c_str(),
                 100.0 * row.cpu_s / wall_s, row.wakeups / wall_s);
  }
  std::fprintf(stderr, "  total %.2f %%, %.1f wake-ups/s\n",
               100.0 * norvak::bench::TotalCpu(rows) / wall_s, [&] {
                 double sum = 0.0;
                 for (const auto& row : rows) sum += row.wakeups;
                 return sum / wall_s;
               }());
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Percent of one core that this process spends over the window; prints the share per thread.
double CpuPercentOver(std::chrono::seconds window, const char* what) {
  const auto threads0 = norvak::bench::ReadThreadUsage();
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double cpu1 = ProcessCpuSeconds();
  const auto threads1 = norvak::bench::ReadThreadUsage();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  PrintThreadUsage(what, threads0, threads1, wall);
  return 100.0 * (cpu1 - cpu0) / wall;
}

// The floor of any thread that wakes every millisecond, as the timeliness monitor must.
double SleepLoopCpuPercent() {
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const double percent = CpuPercentOver(std::chrono::seconds(5), "1 ms sleep loop");
  stop = true;
  loop.join();
  return percent;
}

double AnchorCpuPercent(const std::string& suffix, uint64_t& received) {
  namespace mw = norvak::middleware;
  mw::RealtimeUdpNode node("norvak_bench_raw_node", 10, kLoopback);
  oxa_msgs::msg::RealtimeStates rt_buffer;
  norvak_vyk_msgs::msg::AllBasicStreamData data_buffer;
  std::atomic<uint64_t> rt_count{0};
  std::atomic<uint64_t> data_count{0};
  auto rt = std::make_shared<mw::FastDDSSubscriber<oxa_msgs::msg::RealtimeStatesPubSubType>>(
      node.participant(), "norvak_oxa/rt_states/" + suffix, [&] { ++rt_count; }, &rt_buffer, 1);
  rt->InitializeRealtimeSocketProfile();
  auto data =
      std::make_shared<mw::FastDDSSubscriber<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>>(
          node.participant(), "norvak_vyk/basic_stream_data/" + suffix, [&] { ++data_count; },
          &data_buffer, 1);
  data->InitializeRealtimeSocketProfile();
  std::this_thread::sleep_for(kSettle);
  const uint64_t before = rt_count + data_count;
  const double percent = CpuPercentOver(kWindow, "anchor: two bare readers");
  received = rt_count + data_count - before;
  return percent;
}

void MeasureIdleClient(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const std::string serial = "Vorna4-" + std::to_string(900000 + getpid() % 100000);
  const std::string suffix = "Vorna4_" + serial.substr(7);
  norvak::bench::SimProcess robot(serial, {"--rate-hz", "1000"});
  for (auto _ : state) {
    uint64_t anchor_samples = 0;
    const double anchor = AnchorCpuPercent(suffix, anchor_samples);
    const double sleep_loop = SleepLoopCpuPercent();

    auto client = std::make_shared<norvak::oxa_impl::OXAClient>(kLoopback, false);
    client->Init(serial, false);
    std::this_thread::sleep_for(kSettle);
    const uint64_t count0 = client->rt_states_sub.received_count.load();
    const double percent = CpuPercentOver(kWindow, "client");
    const uint64_t states = client->rt_states_sub.received_count.load() - count0;
    const bool connected = client->connected.load();
    client.reset();

    const double floor = anchor + sleep_loop;
    state.counters["client_cpu_pct"] = percent;
    state.counters["anchor_cpu_pct"] = anchor;
    state.counters["vs_anchor"] = anchor > 0 ? percent / anchor : 0.0;
    state.counters["sleep_loop_1ms_pct"] = sleep_loop;
    state.counters["floor_pct"] = floor;
    state.counters["vs_floor"] = floor > 0 ? percent / floor : 0.0;
    state.counters["rt_states_per_s"] = static_cast<double>(states) / kWindow.count();
    state.counters["anchor_samples_per_s"] = static_cast<double>(anchor_samples) / kWindow.count();
    state.counters["connected"] = connected ? 1 : 0;
  }
}
void BM_IdleClientCpu(benchmark::State& state) {
  try {
    MeasureIdleClient(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_IdleClientCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
