#pragma once

#include <string>

namespace norvak::oxa {

// Parameters of the enabled gripper, in the device's units.
struct GripperParams {
  std::string name;
  double min_width = 0.0;
  double max_width = 0.0;
  double min_vel = 0.0;
  double max_vel = 0.0;
  double min_force = 0.0;
  double max_force = 0.0;
};

// The gripper's latest feedback.
struct GripperStates {
  double width = 0.0;
  double force = 0.0;
  bool is_moving = false;
};

}  // namespace norvak::oxa
