/*
 * Gets each subtree's mass and first moment from the world-inertia helpers. It then projects the
 * weight of the subtree below each movable joint onto that joint's axis; fixed joints get no
 * entry.
 */
#include "dynamics/gravity_torques.h"

#include "dynamics/world_inertia.h"

namespace norvak::dynamics {

void GravityTorques(const MultiBody& mb, MultiBodyState& st, Eigen::VectorXd& tau) {
  st.CheckFits(mb);
  ComputeWorldInertia(mb, st, false);
  AccumulateSubtrees(mb, st, false);
  const auto& w = st.work;
  tau.resize(mb.dof());
  for (int i = 1; i < mb.num_bodies(); ++i) {
    const int qi = mb.q_index(i);
    if (qi < 0) continue;
    const Eigen::Vector3d& a = st.axis[i];
    if (mb.joint(i).type == JointType::kRevolute) {
      tau[qi] = -a.dot((w.moment[i] - w.mass[i] * st.position[i]).cross(st.gravity));
    } else {
      tau[qi] = -a.dot(w.mass[i] * st.gravity);
    }
  }
}

}  // namespace norvak::dynamics
