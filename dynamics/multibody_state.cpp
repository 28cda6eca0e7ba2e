/*
 * Sizes every per-body and per-coordinate buffer of a state from the model's body count and dof,
 * then runs both kinematics passes so the derived poses and velocities match the zero
 * configuration. Later, CheckFits compares a handful of those sizes against a model before a query
 * relies on the buffers.
 */
#include "dynamics/multibody_state.h"

#include <stdexcept>

#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"

namespace norvak::dynamics {

MultiBodyState::MultiBodyState(const MultiBody& mb, const Eigen::Vector3d& g)
    : q(Eigen::VectorXd::Zero(mb.dof())), qd(Eigen::VectorXd::Zero(mb.dof())), gravity(g) {
  const size_t n = mb.num_bodies();
  rotation.assign(n, Eigen::Matrix3d::Identity());
  position.assign(n, Eigen::Vector3d::Zero());
  axis.assign(n, Eigen::Vector3d::Zero());
  angular_velocity.assign(n, Eigen::Vector3d::Zero());
  linear_velocity.assign(n, Eigen::Vector3d::Zero());
  work.mass.assign(n, 0.0);
  work.inertia.assign(n, Eigen::Matrix3d::Zero());
  // The seven per-body vector buffers share one length and a zero fill, so one loop sets them all.
  for (auto* v : {&work.moment, &work.vel_w, &work.vel_v, &work.acc_w, &work.acc_v, &work.force_n,
                  &work.force_f}) {
    v->assign(n, Eigen::Vector3d::Zero());
  }
  work.jac_col.assign(mb.dof(), Eigen::Matrix<double, 6, 1>::Zero());
  work.pair_col.assign(mb.dof(), Eigen::Matrix<double, 6, 1>::Zero());
  work.chain.assign(mb.dof(), 0);
  // Both passes run last, once every buffer they may write already has its final size.
  ForwardKinematics(mb, *this);
  ForwardVelocity(mb, *this);
}

void MultiBodyState::CheckFits(const MultiBody& mb) const {
  // Only these six sizes are compared, so a state built for a different model with the same body
  // count and dof passes.
  if (rotation.size() != static_cast<size_t>(mb.num_bodies()) || q.size() != mb.dof() ||
      qd.size() != mb.dof() || work.jac_col.size() != static_cast<size_t>(mb.dof()) ||
      work.chain.size() != static_cast<size_t>(mb.dof()) ||
      work.mass.size() != static_cast<size_t>(mb.num_bodies())) {
    throw std::invalid_argument("multibody state was not made for this multibody");
  }
}

}  // namespace norvak::dynamics
