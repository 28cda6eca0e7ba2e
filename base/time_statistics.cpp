/*
 * Updates running statistics per sample in setCurAndCalc: the latest value, the extremes with the
 * sample number that set each, the sum, the count and the mean.
 */
#include "base/time_statistics.h"

namespace norvak {
namespace base {

ZelTimeStatistics::ZelTimeStatistics(const std::string& name) : name(name) {}

void ZelTimeStatistics::setCurAndCalc(double x) {
  cur = x;
  ++count;
  // Strict comparisons: ties keep the earlier sample's index.
  if (x > max) {
    max = x;
    // count was already incremented, so the first sample has index 1.
    maxIndex = static_cast<int64_t>(count);
  }
  if (x < min) {
    min = x;
    minIndex = static_cast<int64_t>(count);
  }
  total += x;
  avg = total / static_cast<double>(count);
}

void ZelTimeStatistics::reset() {
  // Copying from a fresh object keeps reset matched to the member initialisers.
  const ZelTimeStatistics fresh{std::string()};
  name.clear();
  cur = fresh.cur;
  max = fresh.max;
  min = fresh.min;
  avg = fresh.avg;
  total = fresh.total;
  count = fresh.count;
  maxIndex = fresh.maxIndex;
  minIndex = fresh.minIndex;
}

void ZelTimeStatistics::printStatistics(const std::string& /*prefix*/) const {}

}  // namespace base
}  // namespace norvak
