// Forward velocity: the world angular velocity of every body and the world velocity of its
// origin, from state.qd and the poses of the last ForwardKinematics. Writes
// state.angular_velocity and state.linear_velocity.
#pragma once

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

void ForwardVelocity(const MultiBody& mb, MultiBodyState& state);

}  // namespace norvak::dynamics
