/*
 * Fills one column for each movable joint on the body's path to the root, using world axes and
 * positions from ForwardKinematics. All other columns stay zero.
 */
#include "dynamics/jacobian.h"

#include <stdexcept>

namespace norvak::dynamics {

void Jacobian(const MultiBody& mb, const MultiBodyState& st, int body, Eigen::MatrixXd& jac) {
  st.CheckFits(mb);
  if (body < 0 || body >= mb.num_bodies()) throw std::out_of_range("no such body");
  jac.resize(6, mb.dof());
  jac.setZero();
  const Eigen::Vector3d& origin = st.position[body];
  // Every movable joint between the body and the root moves it.
  for (int j = body; j > 0; j = mb.parent(j)) {
    const int c = mb.q_index(j);
    if (c < 0) continue;
    const Eigen::Vector3d& a = st.axis[j];
    if (mb.joint(j).type == JointType::kRevolute) {
      // A turn about the axis moves the body origin at a x (origin - joint position); for a
      // prismatic joint the angular rows stay zero.
      jac.col(c).head<3>() = a.cross(origin - st.position[j]);
      jac.col(c).tail<3>() = a;
    } else {
      jac.col(c).head<3>() = a;
    }
  }
}

}  // namespace norvak::dynamics
