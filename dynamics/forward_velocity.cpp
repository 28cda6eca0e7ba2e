/*
 * Propagates world angular velocity and origin velocity from the resting root down the tree in
 * body order. It uses the positions and axes from the last ForwardKinematics.
 */
#include "dynamics/forward_velocity.h"

namespace norvak::dynamics {

void ForwardVelocity(const MultiBody& mb, MultiBodyState& st) {
  st.CheckFits(mb);
  const int n = mb.num_bodies();
  if (n == 0) return;
  st.angular_velocity[0].setZero();
  st.linear_velocity[0].setZero();
  for (int i = 1; i < n; ++i) {
    const int p = mb.parent(i);
    const Eigen::Vector3d& wp = st.angular_velocity[p];
    st.angular_velocity[i] = wp;
    // The parent carries the child's origin rigidly before the child's own joint adds any rate.
    st.linear_velocity[i] = st.linear_velocity[p] + wp.cross(st.position[i] - st.position[p]);
    const int qi = mb.q_index(i);
    if (qi < 0) continue;
    if (mb.joint(i).type == JointType::kRevolute) {
      st.angular_velocity[i] += st.axis[i] * st.qd[qi];
    } else {
      st.linear_velocity[i] += st.axis[i] * st.qd[qi];
    }
  }
}

}  // namespace norvak::dynamics
