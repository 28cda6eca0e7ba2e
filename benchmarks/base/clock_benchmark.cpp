// The scheduler reads the clock and records a statistics sample on every period; both
// must stay close to a bare steady_clock read. Each benchmark times its subject and the
// anchor in the same run and reports ratio = subject / anchor.
#include <chrono>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/time_statistics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

template <typename Subject, typename Anchor>
void RunAgainstAnchor(benchmark::State& state, Subject subject, Anchor anchor) {
  double subject_ns = 0.0;
  double anchor_ns = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) subject(i);
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) anchor(i);
    auto t2 = Clock::now();
    subject_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    anchor_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["subject_ns"] = subject_ns / calls;
  state.counters["anchor_ns"] = anchor_ns / calls;
  state.counters["ratio"] = subject_ns / anchor_ns;
}

void BM_ClockCurrentTime_vs_SteadyNow(benchmark::State& state) {
  RunAgainstAnchor(
      state, [](int) { benchmark::DoNotOptimize(norvak::base::_Clock_CurrentTime()); },
      [](int) { benchmark::DoNotOptimize(Clock::now()); });
}
BENCHMARK(BM_ClockCurrentTime_vs_SteadyNow);

// One sample per period: a clock read plus setCurAndCalc, against the clock read alone.
void BM_PeriodSample_vs_SteadyNow(benchmark::State& state) {
  norvak::base::ZelTimeStatistics stat("period");
  double last = norvak::base::_Clock_CurrentTime();
  RunAgainstAnchor(
      state,
      [&](int) {
        const double now = norvak::base::_Clock_CurrentTime();
        stat.setCurAndCalc(now - last);
        last = now;
      },
      [](int) { benchmark::DoNotOptimize(Clock::now()); });
  benchmark::DoNotOptimize(stat.avg);
}
BENCHMARK(BM_PeriodSample_vs_SteadyNow);

}  // namespace

BENCHMARK_MAIN();
