// What the simulated robot reports about itself beyond the default arm: external axes with
// their limits, and single joint limits changed by a test.
#pragma once

#include <cstddef>

#include "sim/sim_robot.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Puts `axes` external axes before the arm joints: limits, and a zero position and velocity
// in every joint group, so the streams carry DoF values per group.
void AddExternalAxes(SimState& state, std::size_t axes);

// Sets one limit of one joint; a joint index past the limits is ignored.
void SetJointLimitValue(SimState& state, SimRobot::JointLimit limit, std::size_t joint,
                        float value);

}  // namespace norvak::sim
