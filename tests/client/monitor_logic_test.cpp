// The cycle arithmetic of the connection and timeliness monitors, stepped by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection_monitor.h"
#include "client/stream_watch.h"
#include "client/timeliness_monitor.h"

namespace norvak::oxa_impl {
namespace {

using Change = ConnectionTracker::Change;

TEST(ConnectionTrackerTest, NeverHeardStaysDisconnectedWithoutChange) {
  ConnectionTracker tracker;
  for (int cycle = 0; cycle < 100; ++cycle) {
    EXPECT_EQ(tracker.Update(0), Change::kNone);
    EXPECT_FALSE(tracker.connected());
  }
}

TEST(ConnectionTrackerTest, ConnectsOnFirstStateAndDropsOnTwentyFirstSilentCycle) {
  ConnectionTracker tracker;
  EXPECT_EQ(tracker.Update(1), Change::kConnected);
  for (int silent = 1; silent <= 20; ++silent) {
    EXPECT_EQ(tracker.Update(1), Change::kNone) << "silent cycle " << silent;
    EXPECT_TRUE(tracker.connected());
  }
  EXPECT_EQ(tracker.Update(1), Change::kDisconnected);
  EXPECT_FALSE(tracker.connected());
  // Stays down without repeating the change, and comes back on the next new state.
  EXPECT_EQ(tracker.Update(1), Change::kNone);
  EXPECT_EQ(tracker.Update(2), Change::kConnected);
  EXPECT_TRUE(tracker.connected());
}

TEST(ConnectionTrackerTest, SteadyStreamStaysConnectedAndAnyNewCounterValueCounts) {
  ConnectionTracker tracker;
  EXPECT_EQ(tracker.Update(5), Change::kConnected);
  // A counter that moves at all (even by wrapping to a smaller value) is a new state.
  for (uint64_t counter : {6u, 100u, 3u, 4u}) EXPECT_EQ(tracker.Update(counter), Change::kNone);
  EXPECT_TRUE(tracker.connected());
}

// A stream is silent once its counter has not moved for the limit, counted from the last look
// that saw it move (or from the start).
TEST(StreamWatchTest, SilentOnceTheCounterStaysForTheLimit) {
  using namespace std::chrono_literals;
  std::atomic<uint64_t> counter{5};
  StreamWatch never(counter, 1h);
  StreamWatch at_once(counter, 0ms);
  StreamWatch short_limit(counter, 20ms);
  EXPECT_FALSE(never.Silent());
  EXPECT_TRUE(at_once.Silent());
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(short_limit.Silent());

  // A new sample: not silent at the look that sees it, whatever the limit; silent again once
  // the limit has passed without another.
  counter.store(6);
  EXPECT_FALSE(at_once.Silent());
  EXPECT_FALSE(short_limit.Silent());
  EXPECT_TRUE(at_once.Silent());
  counter.store(6);  // the same value again is no new sample
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(short_limit.Silent());
  EXPECT_FALSE(never.Silent());
}

constexpr int64_t kMs = 1000000;

struct WindowCase {
  const char* name;
  double limit_percent;
  std::vector<uint64_t> counts;  // one sample per millisecond
  bool expected;
};

class TimelinessWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TimelinessWindowTest, FlagFollowsGrowthAgainstLimit) {
  const WindowCase& c = GetParam();
  std::deque<TimelinessSample> history;
  bool flag = false;
  for (size_t i = 0; i < c.counts.size(); ++i) {
    flag = UpdateTimelinessWindow(history, static_cast<int64_t>(i) * kMs, c.counts[i],
                                  c.limit_percent);
  }
  EXPECT_EQ(flag, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimelinessWindowTest,
    ::testing::Values(WindowCase{"growth20_default_limit", 2.0, {0, 10, 20}, false},
                      WindowCase{"growth21_default_limit", 2.0, {0, 10, 21}, true},
                      WindowCase{"limit0_growth1", 0.0, {7, 8}, true},
                      WindowCase{"limit0_no_growth", 0.0, {7, 7, 7}, false},
                      WindowCase{"limit100_growth1000", 100.0, {0, 1000}, false},
                      WindowCase{"limit100_growth1001", 100.0, {0, 1001}, true},
                      WindowCase{"count_restart_wraps", 2.0, {1000, 0}, true},
                      WindowCase{
                          "crosses_32bit_boundary", 2.0, {0xFFFFFFF0ull, 0x100000004ull}, false},
                      WindowCase{"single_sample", 0.0, {123}, false}),
    [](const auto& info) { return info.param.name; });

TEST(TimelinessWindowTest, OldSamplesLeaveAfterOneSecondExactlyOneSecondStays) {
  std::deque<TimelinessSample> history;
  EXPECT_FALSE(UpdateTimelinessWindow(history, 0, 0, 2.0));
  // The sample at t=0 is exactly one second old at t=1 s: it stays, growth 50.
  EXPECT_TRUE(UpdateTimelinessWindow(history, 1000 * kMs, 50, 2.0));
  EXPECT_EQ(history.size(), 2u);
  // One nanosecond later it leaves; the window then holds no growth.
  EXPECT_FALSE(UpdateTimelinessWindow(history, 1000 * kMs + 1, 50, 2.0));
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(history.front().time_ns, 1000 * kMs);
}

TEST(TimelinessWindowTest, RestartedCountClearsOnceOlderSamplesLeave) {
  std::deque<TimelinessSample> history;
  UpdateTimelinessWindow(history, 0, 1000, 2.0);
  EXPECT_TRUE(UpdateTimelinessWindow(history, 10 * kMs, 0, 2.0));
  EXPECT_TRUE(UpdateTimelinessWindow(history, 1000 * kMs, 0, 2.0));
  EXPECT_FALSE(UpdateTimelinessWindow(history, 1000 * kMs + 1, 0, 2.0));
}

}  // namespace
}  // namespace norvak::oxa_impl
