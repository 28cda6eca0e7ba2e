// Joint-space mass matrix M(q) by the composite rigid body algorithm, so that the kinetic
// energy is qd' M qd / 2. Works in the world frame: each subtree's inertia is summed about
// the world origin, and M(i, j) is the power of joint i's unit motion against the momentum
// of joint j's subtree moving with joint j. Reads the last ForwardKinematics.
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Resizes m to dof x dof (no allocation when it already has that size); symmetric.
void MassMatrix(const MultiBody& mb, MultiBodyState& state, Eigen::MatrixXd& m);

}  // namespace norvak::dynamics
