// A user program built against the installed package: the name tables, and a robot whose
// serial number is refused before any connection is tried.
#include <iostream>
#include <norvakoxa/api/model.h>
#include "api/robot.h"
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
