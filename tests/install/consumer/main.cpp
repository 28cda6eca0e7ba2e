// A user program built against the installed package: every public header compiles from the
// prefix alone, the name tables link, and a robot whose serial number is refused before any
// connection is tried.
#include <iostream>
#include <norvakoxa/api/model.h>
#include "api/device.h"
#include "api/file_io.h"
#include "api/gripper.h"
#include "api/maintenance.h"
#include "api/robot.h"
#include "api/safety.h"
#include "api/tool.h"
#include "api/work_coord.h"
#if __has_include("scheduler/scheduler.h")  // installed when the build has the scheduler
#include "scheduler/scheduler.h"
#endif
int main() {
  using norvak::oxa::Mode;
  std::cout << norvak::oxa::kModeNames.at(Mode::IDLE) << ": " << static_cast<int>(Mode::IDLE)
            << "\n";
  try {
    norvak::oxa::Robot robot("not a serial number", {"127.0.0.1"}, false);
  } catch (const std::invalid_argument& e) {
    std::cout << e.what() << "\n";
    return 0;
  }
  return 1;
}
