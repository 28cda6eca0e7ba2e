// Time derivative of Jacobian(): d/dt of the 6 x dof world-frame Jacobian of a body's
// origin, linear rows first, at the current positions and velocities, so that the origin's
// acceleration is [dv; dw] = J qdd + dJ qd. Reads the last ForwardKinematics and
// ForwardVelocity.
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Resizes djac to 6 x dof. Throws std::out_of_range for a body the model does not have.
void JacobianDerivative(const MultiBody& mb, const MultiBodyState& state, int body,
                        Eigen::MatrixXd& djac);

}  // namespace norvak::dynamics
