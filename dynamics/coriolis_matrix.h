// Coriolis matrix C(q, qd): the sum over bodies of
//   m Jv' dJv + Jw' (I dJw + [w]x I Jw),
// with Jv the world Jacobian of the body's centre of mass, Jw its angular Jacobian, dJv and
// dJw their time derivatives, I its inertia about the centre of mass in world axes and w its
// angular velocity. Then C qd equals the Coriolis and centrifugal torques and dM/dt - 2C is
// skew-symmetric. Reads the last ForwardKinematics and ForwardVelocity.
#pragma once

#include <Eigen/Core>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

// Resizes c to dof x dof.
void CoriolisMatrix(const MultiBody& mb, MultiBodyState& state, Eigen::MatrixXd& c);

}  // namespace norvak::dynamics
