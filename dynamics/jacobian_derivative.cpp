#include "dynamics/jacobian_derivative.h"

#include <stdexcept>

namespace norvak::dynamics {

void JacobianDerivative(const MultiBody& mb, const MultiBodyState& st, int body,
                        Eigen::MatrixXd& djac) {
  st.CheckFits(mb);
  if (body < 0 || body >= mb.num_bodies()) throw std::out_of_range("no such body");
  djac.resize(6, mb.dof());
  djac.setZero();
  const Eigen::Vector3d& origin = st.position[body];
  const Eigen::Vector3d& origin_velocity = st.linear_velocity[body];
  // Every movable joint between the body and the root moves it.
  for (int j = body; j > 0; j = mb.parent(j)) {
    const int c = mb.q_index(j);
    if (c < 0) continue;
    const Eigen::Vector3d& a = st.axis[j];
    // The axis is fixed in the joint's body, so it turns with that body's angular velocity.
    const Eigen::Vector3d da = st.angular_velocity[j].cross(a);
    if (mb.joint(j).type == JointType::kRevolute) {
      djac.col(c).head<3>() =
          da.cross(origin - st.position[j]) + a.cross(origin_velocity - st.linear_velocity[j]);
      djac.col(c).tail<3>() = da;
    } else {
      djac.col(c).head<3>() = da;
    }
  }
}

}  // namespace norvak::dynamics
