// Gravity torques g(q): the joint torques (forces for prismatic joints) that hold the
// bodies still against state.gravity, i.e. the bias torques at zero velocity. Joint i bears
// the weight of its whole subtree: g_i = -a_i . ((h - m p_i) x gravity) for a revolute
// joint at p_i with axis a_i, subtree mass m and first moment h; -a_i . (m gravity) for a
// prismatic one. Ignores qd. Reads the last ForwardKinematics.
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Resizes tau to dof.
void GravityTorques(const MultiBody& mb, MultiBodyState& state, Eigen::VectorXd& tau);

}  // namespace norvak::dynamics
