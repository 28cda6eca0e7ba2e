// Cost of the Robot's status reads against the client core's own reads in the same run. A
// Robot and a bare client core are connected to one simulated robot (in-process, ARMS group
// of 7 joints); once both hold a sample the streams stop, so every read copies the same
// sample without contention from the listener threads.
//
// Anchors: `VYKDataStream::GetRobotStates` for `Robot::states()`, and the client core's raw
// getters of the values behind the flag getters for the flags. Goal: at most 1.5x the anchor,
// and `states()` under 2 us. Run inside scripts/netns-run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "api/robot.h"
#include "client/oxa_client.h"
#include "sim/sim_robot.h"

namespace {

using norvak::oxa::Robot;
using norvak::oxa_impl::OXAClient;

struct Setup {
  std::unique_ptr<norvak::sim::SimRobot> sim;
  std::unique_ptr<Robot> robot;
  std::shared_ptr<OXAClient> core;
};

Setup* g_setup = nullptr;
double g_states_anchor_ns = 0.0;
double g_flags_anchor_ns = 0.0;

double NsPerIteration(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() /
         static_cast<double>(state.iterations());
}

void BM_Anchor_CoreGetRobotStates(benchmark::State& state) {
  auto& stream = g_setup->core->vyk_data_stream;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto states = stream.GetRobotStates();
    benchmark::DoNotOptimize(states);
  }
  g_states_anchor_ns = NsPerIteration(start, state);
}

void BM_RobotStates(benchmark::State& state) {
  const Robot& robot = *g_setup->robot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto states = robot.states();
    benchmark::DoNotOptimize(states);
  }
  const double ns = NsPerIteration(start, state);
  state.counters["us_per_read"] = ns / 1000.0;
  if (g_states_anchor_ns > 0) state.counters["vs_core"] = ns / g_states_anchor_ns;
}

// The raw values behind operational_status, estop_released, fault, busy, mode and connected,
// each read as the client core offers it.
void BM_Anchor_CoreFlagReads(benchmark::State& state) {
  OXAClient& core = *g_setup->core;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(core.vyk_data_stream.GetSystemState());
    benchmark::DoNotOptimize(core.vyk_data_stream.SafetyBoardState());
    benchmark::DoNotOptimize(core.vyk_data_stream.SafetyInputs());
    benchmark::DoNotOptimize(core.vyk_data_stream.SafetyInputs());
    benchmark::DoNotOptimize(core.vyk_data_stream.GetSystemState());
    benchmark::DoNotOptimize(core.rt_states_sub.ProgramRunning());
    benchmark::DoNotOptimize(core.rt_states_sub.CurrExtCtrlMode());
    benchmark::DoNotOptimize(core.connected.load());
  }
  g_flags_anchor_ns = NsPerIteration(start, state);
}

void BM_RobotFlagGetters(benchmark::State& state) {
  const Robot& robot = *g_setup->robot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(robot.operational_status());
    benchmark::DoNotOptimize(robot.estop_released());
    benchmark::DoNotOptimize(robot.fault());
    benchmark::DoNotOptimize(robot.busy());
    benchmark::DoNotOptimize(robot.mode());
    benchmark::DoNotOptimize(robot.connected());
  }
  const double ns = NsPerIteration(start, state);
  if (g_flags_anchor_ns > 0) state.counters["vs_core"] = ns / g_flags_anchor_ns;
}

// stopped() on top of states(): the threshold test per joint.
void BM_RobotAllStopped(benchmark::State& state) {
  const Robot& robot = *g_setup->robot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(robot.all_stopped());
  const double ns = NsPerIteration(start, state);
  if (g_states_anchor_ns > 0) state.counters["vs_core_states"] = ns / g_states_anchor_ns;
}

// Each anchor runs right before the Robot read it anchors, repeated together.
BENCHMARK(BM_Anchor_CoreGetRobotStates);
BENCHMARK(BM_RobotStates);
BENCHMARK(BM_Anchor_CoreFlagReads);
BENCHMARK(BM_RobotFlagGetters);
BENCHMARK(BM_RobotAllStopped);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  spdlog::set_level(spdlog::level::warn);
  int status = 0;
  try {
    Setup setup;
    setup.sim = std::make_unique<norvak::sim::SimRobot>();
    const std::vector<std::string> loopback{"127.0.0.1"};
    setup.robot = std::make_unique<Robot>(setup.sim->serial(), loopback, false);
    setup.core = std::make_shared<OXAClient>(loopback, false);
    setup.core->Init(setup.sim->serial(), false);
    // Both hold a full sample, then the streams stop.
    for (int i = 0; i < 200 && (setup.robot->states().empty() ||
                                setup.core->vyk_data_stream.GetRobotStates().empty());
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (setup.robot->states().empty()) throw std::runtime_error("no robot data arrived");
    setup.sim->StopStream(norvak::sim::Stream::kBasicData);
    setup.sim->StopStream(norvak::sim::Stream::kRealtimeStates);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_setup = &setup;
    benchmark::RunSpecifiedBenchmarks();
    g_setup = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robot_states_benchmark: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
