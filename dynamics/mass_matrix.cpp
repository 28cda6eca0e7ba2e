#include "dynamics/mass_matrix.h"

#include "dynamics/world_inertia.h"

namespace norvak::dynamics {

void MassMatrix(const MultiBody& mb, MultiBodyState& st, Eigen::MatrixXd& m) {
  st.CheckFits(mb);
  ComputeWorldInertia(mb, st, true);
  AccumulateSubtrees(mb, st, true);
  auto& w = st.work;
  m.resize(mb.dof(), mb.dof());
  m.setZero();
  // Spatial axis of each movable joint at the world origin: (angular, linear).
  for (int i = 1; i < mb.num_bodies(); ++i) {
    if (mb.q_index(i) < 0) continue;
    const Eigen::Vector3d& a = st.axis[i];
    if (mb.joint(i).type == JointType::kRevolute) {
      w.vel_w[i] = a;
      w.vel_v[i] = st.position[i].cross(a);
    } else {
      w.vel_w[i].setZero();
      w.vel_v[i] = a;
    }
  }
  for (int i = 1; i < mb.num_bodies(); ++i) {
    const int qi = mb.q_index(i);
    if (qi < 0) continue;
    const Eigen::Vector3d& sw = w.vel_w[i];
    const Eigen::Vector3d& sv = w.vel_v[i];
    // Momentum of the subtree of i moving with a unit rate of joint i.
    const Eigen::Vector3d angular = w.inertia[i] * sw + w.moment[i].cross(sv);
    const Eigen::Vector3d linear = w.mass[i] * sv - w.moment[i].cross(sw);
    // Joint i and every movable joint above it.
    for (int j = i; j > 0; j = mb.parent(j)) {
      const int qj = mb.q_index(j);
      if (qj < 0) continue;
      const double value = w.vel_w[j].dot(angular) + w.vel_v[j].dot(linear);
      m(qj, qi) = value;
      m(qi, qj) = value;
    }
  }
}

}  // namespace norvak::dynamics
