#pragma once

#include <vector>

namespace norvak::oxa {

// Joint safety limits, one entry per joint: radians and radians per second.
struct SafetyLimits {
  std::vector<double> q_min;
  std::vector<double> q_max;
  std::vector<double> dq_max_normal;
  std::vector<double> dq_max_reduced;
};

}  // namespace norvak::oxa
