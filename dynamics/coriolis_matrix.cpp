#include "dynamics/coriolis_matrix.h"

namespace norvak::dynamics {

void CoriolisMatrix(const MultiBody& mb, MultiBodyState& st, Eigen::MatrixXd& c) {
  st.CheckFits(mb);
  c.resize(mb.dof(), mb.dof());
  c.setZero();
  auto& w = st.work;
  for (int b = 1; b < mb.num_bodies(); ++b) {
    const Body& body = mb.body(b);
    // A body with zero mass and zero inertia adds nothing to any entry, so it is skipped.
    if (body.mass == 0.0 && body.inertia.isZero(0.0)) continue;
    // The movable joints that move body b.
    int k_count = 0;
    // Walks from b up to the root but stops before body 0, so chain holds b's own joint first.
    for (int j = b; j > 0; j = mb.parent(j)) {
      if (mb.q_index(j) >= 0) w.chain[k_count++] = j;
    }
    if (k_count == 0) continue;
    const std::vector<int>& support = w.chain;
    const Eigen::Matrix3d& r = st.rotation[b];
    const Eigen::Vector3d com = st.position[b] + r * body.com;
    const Eigen::Vector3d& omega = st.angular_velocity[b];
    // The centre of mass moves with the origin's velocity plus omega x its offset from the origin.
    const Eigen::Vector3d com_velocity = st.linear_velocity[b] + omega.cross(com - st.position[b]);
    const Eigen::Matrix3d inertia = r * body.inertia * r.transpose();
    for (int k = 0; k < k_count; ++k) {
      const int j = support[k];
      const Eigen::Vector3d& a = st.axis[j];
      const Eigen::Vector3d da = st.angular_velocity[j].cross(a);
      auto jac = w.jac_col[k].head<3>();
      auto jac_w = w.jac_col[k].tail<3>();
      auto pair = w.pair_col[k].head<3>();
      auto pair_w = w.pair_col[k].tail<3>();
      if (mb.joint(j).type == JointType::kRevolute) {
        const Eigen::Vector3d lever = com - st.position[j];
        jac = a.cross(lever);
        jac_w = a;
        // This is m times the derivative of a x lever: the axis turns as da, and the lever changes
        // at the centre-of-mass velocity minus the joint origin's velocity.
        pair = body.mass * (da.cross(lever) + a.cross(com_velocity - st.linear_velocity[j]));
        pair_w = inertia * da + omega.cross(inertia * a);
      } else {
        jac = a;
        jac_w.setZero();
        pair = body.mass * da;
        pair_w.setZero();
      }
    }
    for (int col = 0; col < k_count; ++col) {
      const int qc = mb.q_index(support[col]);
      const Eigen::Matrix<double, 6, 1>& right = w.pair_col[col];
      for (int row = 0; row < k_count; ++row) {
        // Entries add up over bodies, because each body below a pair of joints adds to the same
        // pair of entries.
        c(mb.q_index(support[row]), qc) += w.jac_col[row].dot(right);
      }
    }
  }
}

}  // namespace norvak::dynamics
