// Statistics of one task's run time, with the start and end of the run being measured.
#pragma once

#include <string>

#include "base/time_statistics.h"

namespace norvak {
namespace base {

class PeriodStat : public ZelTimeStatistics {
 public:
  explicit PeriodStat(const std::string& name) : ZelTimeStatistics(name) {}
  ~PeriodStat() override = default;

  // Seconds as _Clock_CurrentTime gives them; the owner fills both.
  double startTime = 0.0;
  double endTime = 0.0;
};

}  // namespace base
}  // namespace norvak
