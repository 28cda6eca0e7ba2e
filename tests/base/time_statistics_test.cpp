/*
 * Tests the running statistics of ZelTimeStatistics and the reset of PeriodStat. Each
 * setCurAndCalc call updates the current value, count, total, average, and the extremes with their
 * indices. Indices are 1-based sample numbers, and 0 means the extreme was never set.
 */
#include <cfloat>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/period_stat.h"
#include "base/time_statistics.h"

namespace {

using norvak::base::PeriodStat;
using norvak::base::ZelTimeStatistics;

TEST(TimeStatistics, RunningFigures) {
  const struct {
    const char* label;
    std::vector<double> samples;
    double max;
    int64_t max_index;
    double min;
    int64_t min_index;
    // In the {3, 5, 5, 1} case the maximum index is 2, not 3, so only a strictly greater sample
    // replaces the maximum; the minimum 1 is at sample 4.
    double total;
  } cases[] = {
      {"ties keep the first index", {3, 5, 5, 1}, 5, 2, 1, 4, 14},
      {"first sample sets both", {2}, 2, 1, 2, 1, 2},
      // The maximum starts at the smallest positive double, not at the lowest double.
      {"only negatives leave max unset", {-1, -3, -2}, DBL_MIN, 0, -3, 2, -6},
      {"zero never becomes max", {0, 0}, DBL_MIN, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    ZelTimeStatistics st("series");
    for (double x : c.samples) st.setCurAndCalc(x);
    EXPECT_EQ(st.cur, c.samples.back()) << c.label;
    EXPECT_EQ(st.count, c.samples.size()) << c.label;
    EXPECT_EQ(st.max, c.max) << c.label;
    EXPECT_EQ(st.maxIndex, c.max_index) << c.label;
    EXPECT_EQ(st.min, c.min) << c.label;
    EXPECT_EQ(st.minIndex, c.min_index) << c.label;
    EXPECT_DOUBLE_EQ(st.total, c.total) << c.label;
    EXPECT_DOUBLE_EQ(st.avg, c.total / static_cast<double>(c.samples.size())) << c.label;
  }
}

TEST(TimeStatistics, ResetRestoresInitialValuesAndEmptiesName) {
  PeriodStat st("task");
  for (double x : {0.5, 0.25}) st.setCurAndCalc(x);
  // Besides restoring the initial figures, reset clears the name. The figures are checked against
  // a freshly built ZelTimeStatistics and against DBL_MIN and DBL_MAX.
  st.reset();
  const ZelTimeStatistics fresh("");
  EXPECT_EQ(st.name, "");
  EXPECT_EQ(st.cur, fresh.cur);
  EXPECT_EQ(st.max, 2.2250738585072014e-308);
  EXPECT_EQ(st.min, 1.7976931348623157e+308);
  EXPECT_EQ(st.avg, 0.0);
  EXPECT_EQ(st.total, 0.0);
  EXPECT_EQ(st.count, 0u);
  EXPECT_EQ(st.maxIndex, 0);
  EXPECT_EQ(st.minIndex, 0);
  // After the reset the count restarts, so the first new sample alone sets the average and gets
  // index 1.
  st.setCurAndCalc(4.0);
  EXPECT_EQ(st.avg, 4.0);
  EXPECT_EQ(st.maxIndex, 1);
}

}  // namespace
