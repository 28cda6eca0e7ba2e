// Cost of reading the latest states, the way the robot interface reads them on every call:
// the data-stream conversion into per-group records and the real-time state getters. The
// anchor is the bare work underneath: locking a mutex and copying the raw sample.
#include <chrono>
#include <map>
#include <mutex>

#include <benchmark/benchmark.h>

#include "client/realtime_states_sub.h"
#include "client/vyk_data_stream.h"

namespace {

using norvak::oxa_impl::RealtimeStatesSub;
using norvak::oxa_impl::VYKDataStream;

// One ARMS group of 7 joints, as the robot streams it.
norvak_vyk_msgs::msg::AllBasicStreamData SevenJointSample() {
  norvak_vyk_msgs::msg::AllBasicStreamData s;
  s.joint_groups = {2};
  norvak_vyk_msgs::msg::BasicJointData j;
  for (auto* seq :
       {&j.link_position, &j.motor_position, &j.link_velocity, &j.motor_velocity, &j.torque,
        &j.torque_dot, &j.torque_ext, &j.torque_interact, &j.torque_des, &j.temperature}) {
    seq->assign(7, 0.25f);
  }
  s.joint_data.push_back(j);
  norvak_vyk_msgs::msg::BasicCartesianData c{};
  c.tcp_pose = {0.4f, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f};
  c.tcp_wrench_local = {1, 2, 3, 0.1f, 0.2f, 0.3f};
  s.cartesian_data.push_back(c);
  return s;
}

double g_anchor_ns = 0.0;

// Time per iteration measured around the whole loop, for the ratio counters.
class PerIteration {
 public:
  PerIteration() : start_(std::chrono::steady_clock::now()) {}
  double ns(const benchmark::State& state) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(state.iterations());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void BM_Anchor_LockedRawSampleCopy(benchmark::State& state) {
  const auto sample = SevenJointSample();
  std::mutex mutex;
  norvak_vyk_msgs::msg::AllBasicStreamData copy;
  PerIteration clock;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    copy = sample;
    benchmark::DoNotOptimize(copy);
  }
  g_anchor_ns = clock.ns(state);
}
BENCHMARK(BM_Anchor_LockedRawSampleCopy);

void BM_GetRobotStates(benchmark::State& state) {
  VYKDataStream stream;
  stream.sample_buffer = SevenJointSample();
  stream.SubCallback();
  PerIteration clock;
  for (auto _ : state) {
    auto states = stream.GetRobotStates();
    benchmark::DoNotOptimize(states);
  }
  const double ns = clock.ns(state);
  state.counters["us_per_read"] = ns / 1000.0;
  state.counters["goal_us"] = 2.0;
  if (g_anchor_ns > 0) state.counters["vs_anchor"] = ns / g_anchor_ns;
}
BENCHMARK(BM_GetRobotStates);

void BM_RealtimeStateGetters(benchmark::State& state) {
  RealtimeStatesSub sub;
  sub.sample_buffer.system_status.ctrl_mode = 3;
  sub.SubCallback();
  PerIteration clock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sub.CurrExtCtrlMode());
    benchmark::DoNotOptimize(sub.ProgramRunning());
    benchmark::DoNotOptimize(sub.GripperStates());
  }
  const double ns = clock.ns(state);
  state.counters["us_per_read"] = ns / 1000.0;
  if (g_anchor_ns > 0) state.counters["vs_anchor"] = ns / g_anchor_ns;
}
BENCHMARK(BM_RealtimeStateGetters);

// The listener's side: one sample copied under the lock.
void BM_DataStreamListenerCopy(benchmark::State& state) {
  VYKDataStream stream;
  stream.sample_buffer = SevenJointSample();
  PerIteration clock;
  for (auto _ : state) stream.SubCallback();
  const double ns = clock.ns(state);
  if (g_anchor_ns > 0) state.counters["vs_anchor"] = ns / g_anchor_ns;
}
BENCHMARK(BM_DataStreamListenerCopy);

}  // namespace

BENCHMARK_MAIN();
