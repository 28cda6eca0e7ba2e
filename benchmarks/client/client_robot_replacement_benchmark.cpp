// A robot that hangs (its process stopped: it answers nothing, and its readers stay matched until
// its lease runs out) is replaced by a new robot process of the same serial: the first data query
// made once the new robot says it is up must be answered. Each round: the robot answers a query;
// it hangs; a query fails; a new robot process starts; a query is made as soon as it is up; the
// hung one is killed. Counters: the rounds, the share of first queries answered and their median
// time, in ms. The anchor is the next query to the same robot (it has answered by then): its
// median time, and the ratio.
//
// Run inside scripts/netns-run.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "benchmarks/client/sim_process.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "middleware/peer_process.h"
#include "sim/sim_robot.h"

namespace {

using norvak::bench::Clock;
using norvak::bench::Percentile;
using norvak::bench::SimProcess;

constexpr int kRounds = 40;

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_FirstQueryToAReplacedRobot(benchmark::State& state) {
  const std::string serial = norvak::sim::UniqueSerial();
  std::string suffix = serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  auto robot = std::make_unique<SimProcess>(serial, std::vector<std::string>{"--rate-hz", "100"});
  norvak::middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  norvak::oxa_impl::VYKDataRpc data;
  if (data.Init(node, suffix).code != 100000) {
    state.SkipWithError("the client did not start");
    return;
  }
  std::vector<std::string> states;
  for (int i = 0; i < 20 && data.RequestPtStates(states).code != 100000; ++i) {
  }
  std::vector<double> first_ms;
  std::vector<double> anchor_ms;
  int rounds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round, ++rounds) {
      robot->Hang();
      (void)data.RequestPtStates(states);
      auto replacement =
          std::make_unique<SimProcess>(serial, std::vector<std::string>{"--rate-hz", "100"});
      const auto start = Clock::now();
      if (data.RequestPtStates(states).code == 100000) {
        first_ms.push_back(Millis(Clock::now() - start));
      }
      robot = std::move(replacement);
      const auto anchor = Clock::now();
      if (data.RequestPtStates(states).code == 100000) {
        anchor_ms.push_back(Millis(Clock::now() - anchor));
      }
    }
  }
  state.counters["rounds"] = rounds;
  state.counters["first_answered"] = static_cast<double>(first_ms.size()) / rounds;
  state.counters["first_p50_ms"] = Percentile(first_ms, 0.5);
  state.counters["anchor_p50_ms"] = Percentile(anchor_ms, 0.5);
  state.counters["first_per_anchor"] = Percentile(first_ms, 0.5) / Percentile(anchor_ms, 0.5);
}
BENCHMARK(BM_FirstQueryToAReplacedRobot)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
