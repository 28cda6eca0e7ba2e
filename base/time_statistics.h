// Running statistics of a series of samples (durations in seconds for the scheduler).
#pragma once

#include <cstdint>
#include <string>

namespace norvak {
namespace base {

class ZelTimeStatistics {
 public:
  explicit ZelTimeStatistics(const std::string& name);
  virtual ~ZelTimeStatistics() = default;

  void setCurAndCalc(double x);
  // Back to the initial values; the name is emptied too.
  void reset();
  // Kept for the scheduler's report; writes nothing.
  void printStatistics(const std::string& prefix) const;

  std::string name;
  double cur = 0.0;
  // Starts at the smallest positive double, so samples <= 0 never become the maximum.
  double max = 2.2250738585072014e-308;
  double min = 1.7976931348623157e+308;
  double avg = 0.0;
  double total = 0.0;
  uint64_t count = 0;
  int64_t maxIndex = 0;
  int64_t minIndex = 0;
};

}  // namespace base
}  // namespace norvak
