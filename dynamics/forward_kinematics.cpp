/*
 * Computes each body's world rotation, origin and joint axis in body order. A parent's index is
 * smaller than its child's, so the parent's pose is already written when the child reads it.
 * LinkPose only repackages these cached results.
 */
#include "dynamics/forward_kinematics.h"

#include <cmath>
#include <stdexcept>

namespace norvak::dynamics {

void ForwardKinematics(const MultiBody& mb, MultiBodyState& st) {
  st.CheckFits(mb);
  const int n = mb.num_bodies();
  if (n == 0) return;
  // The root's pose is its fixed joint's origin alone.
  st.rotation[0] = mb.joint(0).origin.linear();
  st.position[0] = mb.joint(0).origin.translation();
  st.axis[0].setZero();
  for (int i = 1; i < n; ++i) {
    const int p = mb.parent(i);
    const MultiBody::Placement& place = mb.placement(i);
    const Eigen::Matrix3d& parent_rotation = st.rotation[p];
    st.position[i] = st.position[p] + parent_rotation * place.translation;
    st.axis[i] = parent_rotation * place.axis;
    switch (mb.joint(i).type) {
      case JointType::kRevolute: {
        const double q = st.q[mb.q_index(i)];
        // This is Rodrigues' rotation by q, already premultiplied by the joint origin rotation,
        // built from the parts MakePlacement stored.
        const Eigen::Matrix3d local =
            place.fixed_part + std::cos(q) * place.cos_part + std::sin(q) * place.sin_part;
        st.rotation[i].noalias() = parent_rotation * local;
        break;
      }
      case JointType::kPrismatic:
        st.rotation[i].noalias() = parent_rotation * place.cos_part;
        // The slide runs along the world axis, so q = 0.5 moves the origin half a metre along it.
        st.position[i] += st.axis[i] * st.q[mb.q_index(i)];
        break;
      case JointType::kFixed:
        st.rotation[i].noalias() = parent_rotation * place.cos_part;
        // A fixed joint has no axis, so its axis is stored as zero.
        st.axis[i].setZero();
        break;
    }
  }
}

Eigen::Isometry3d LinkPose(const MultiBody& mb, const MultiBodyState& st, int body) {
  st.CheckFits(mb);
  if (body < 0 || body >= mb.num_bodies()) throw std::out_of_range("no such body");
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = st.rotation[body];
  pose.translation() = st.position[body];
  return pose;
}

}  // namespace norvak::dynamics
