// Geometric Jacobian of a body's origin: 6 x dof, in the world frame, linear velocity of the
// origin in rows 0-2 above angular velocity in rows 3-5, so [v; w] = J qd. Columns of joints
// that do not move the body are zero. Reads the poses of the last ForwardKinematics.
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Resizes jac to 6 x dof (no allocation when it already has that size). Throws
// std::out_of_range for a body the model does not have.
void Jacobian(const MultiBody& mb, const MultiBodyState& state, int body, Eigen::MatrixXd& jac);

}  // namespace norvak::dynamics
