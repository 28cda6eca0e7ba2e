// The scheduler's failure test.
#pragma once

#include "base/zel_status.h"

namespace norvak {
namespace scheduler {

// The scheduler counts every code from 300000 up as a failure.
inline bool Failed(const ZelSt& status) {
  return status.code > 299999;
}

}  // namespace scheduler
}  // namespace norvak
