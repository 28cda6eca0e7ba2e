// Short forms of the two statuses the scheduler produces, and its failure test.
#pragma once

#include "base/zel_status.h"

namespace norvak {
namespace scheduler {

inline ZelSt StatusOk() {
  return _MakeZelState(kZelOk);
}

inline ZelSt StatusFault() {
  return _MakeZelState(kZelFault);
}

// The scheduler counts every code from 300000 up as a failure.
inline bool Failed(const ZelSt& status) {
  return status.code > 299999;
}

}  // namespace scheduler
}  // namespace norvak
