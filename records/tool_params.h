#pragma once

#include <array>

#include "records/enums.h"

namespace norvak::oxa {

// A tool's parameters in SI units; value-initialised, every field is zero.
struct ToolParams {
  double mass = 0.0;
  std::array<double, 3> CoM{};      // centre of mass in the flange frame
  std::array<double, 6> inertia{};  // about the centre of mass: Ixx, Iyy, Izz, Ixy, Ixz, Iyz
  std::array<double, kPoseSize> tcp_location{};  // TCP pose in the flange frame
};

}  // namespace norvak::oxa
