/*
 * Fills the workspace's per-body mass, first moment and, optionally, inertia about the world
 * origin from the current poses. AccumulateSubtrees then folds each child into its parent so every
 * entry covers its whole subtree. It expects ComputeWorldInertia to have run with the same
 * with_rotational flag.
 */
#include "dynamics/world_inertia.h"

namespace norvak::dynamics {

void ComputeWorldInertia(const MultiBody& mb, MultiBodyState& st, bool with_rotational) {
  auto& w = st.work;
  for (int i = 0; i < mb.num_bodies(); ++i) {
    const Body& body = mb.body(i);
    // Shortcut for massless bodies when only mass and moment are wanted.
    if (body.mass == 0.0 && !with_rotational) {
      w.mass[i] = 0.0;
      w.moment[i].setZero();
      continue;
    }
    const Eigen::Matrix3d& r = st.rotation[i];
    const Eigen::Vector3d c = st.position[i] + r * body.com;
    w.mass[i] = body.mass;
    w.moment[i] = body.mass * c;
    if (with_rotational) {
      w.inertia[i].noalias() = r * body.inertia * r.transpose();
      // Parallel-axis shift to the world origin adds m(|c|^2 I - c c^T). Example: m = 2, c = (1,
      // 0, 0) adds 2 to the yy and zz entries and nothing to xx.
      w.inertia[i] -= body.mass * c * c.transpose();
      w.inertia[i].diagonal().array() += body.mass * c.squaredNorm();
    }
  }
}

void AccumulateSubtrees(const MultiBody& mb, MultiBodyState& st, bool with_rotational) {
  auto& w = st.work;
  // Going from the last body down relies on each parent having a smaller index than its child, so
  // a child's subtree is complete before it is added. Body 0 has no parent and is not visited.
  for (int i = mb.num_bodies() - 1; i > 0; --i) {
    const int p = mb.parent(i);
    w.mass[p] += w.mass[i];
    w.moment[p] += w.moment[i];
    if (with_rotational) w.inertia[p] += w.inertia[i];
  }
}

}  // namespace norvak::dynamics
