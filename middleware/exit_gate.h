// The exit gate (base/exit_gate.h), installed also for the DDS library's singletons.
#pragma once

#include "base/exit_gate.h"

namespace norvak {
namespace middleware {

class ExitGate : public base::ExitGate {
 public:
  // Installs the gate (the logger's side) and registers, once per process, the handler once
  // more after the DDS participant factory exists, so it runs before the factory is
  // destroyed. Called after a participant was created.
  static void Install();
};

}  // namespace middleware
}  // namespace norvak
