// Bias torques by the recursive Newton-Euler algorithm with zero joint accelerations: the
// torques that keep the joints from accelerating at the current q and qd, so that the
// equation of motion reads tau = M qdd + bias. BiasTorques includes gravity by accelerating
// the base by -state.gravity; CoriolisTorques leaves gravity out and gives the Coriolis and
// centrifugal torques C qd alone. Works in world axes, each body's inertial wrench taken
// at its centre of mass. Reads the last ForwardKinematics and state.qd (not
// ForwardVelocity's results).
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Both resize tau to dof.
void BiasTorques(const MultiBody& mb, MultiBodyState& state, Eigen::VectorXd& tau);
void CoriolisTorques(const MultiBody& mb, MultiBodyState& state, Eigen::VectorXd& tau);

}  // namespace norvak::dynamics
