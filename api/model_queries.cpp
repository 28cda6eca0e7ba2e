// The local kinematics and dynamics queries: each one call of the engine on the model's
// state. The engine already works with gravity as the free-fall acceleration, gives
// Jacobians with their linear rows first and link poses in the world frame.
#include <cmath>
#include <stdexcept>

#include "api/model_impl.h"
#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/jacobian_derivative.h"
#include "dynamics/mass_matrix.h"

namespace norvak::oxa {

namespace dyn = norvak::dynamics;

namespace {

bool AllFinite(const std::vector<double>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

void Model::Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
  Impl& m = *pimpl_;
  const auto dof = static_cast<std::size_t>(m.mb.dof());
  if (positions.size() != dof) {
    throw std::invalid_argument(
        "[norvak::oxa::Model::Update] Size of input vector [positions] does not match robot DoF");
  }
  if (velocities.size() != dof) {
    throw std::invalid_argument(
        "[norvak::oxa::Model::Update] Size of input vector [velocities] does not match robot DoF");
  }
  // Checked whole before anything is written, so a refused update changes nothing.
  if (!AllFinite(positions)) {
    throw std::invalid_argument(
        "[norvak::oxa::Model::Update] Input vector [positions] holds a value that is not finite");
  }
  if (!AllFinite(velocities)) {
    throw std::invalid_argument(
        "[norvak::oxa::Model::Update] Input vector [velocities] holds a value that is not finite");
  }
  // The engine numbers the coordinates in joint order, as the model does.
  m.state->q = Eigen::Map<const Eigen::VectorXd>(positions.data(), positions.size());
  m.state->qd = Eigen::Map<const Eigen::VectorXd>(velocities.data(), velocities.size());
  dyn::ForwardKinematics(m.mb, *m.state);
  dyn::ForwardVelocity(m.mb, *m.state);
}

Eigen::MatrixXd Model::M() {
  Eigen::MatrixXd result;
  dyn::MassMatrix(pimpl_->mb, *pimpl_->state, result);
  return result;
}

Eigen::MatrixXd Model::C() {
  Eigen::MatrixXd result;
  dyn::CoriolisMatrix(pimpl_->mb, *pimpl_->state, result);
  return result;
}

Eigen::VectorXd Model::g() {
  Eigen::VectorXd result;
  dyn::GravityTorques(pimpl_->mb, *pimpl_->state, result);
  return result;
}

Eigen::VectorXd Model::c() {
  Eigen::VectorXd result;
  dyn::CoriolisTorques(pimpl_->mb, *pimpl_->state, result);
  return result;
}

Eigen::MatrixXd Model::J(const std::string& link) {
  const int body = pimpl_->LinkIndex(link, "J");
  Eigen::MatrixXd result;
  dyn::Jacobian(pimpl_->mb, *pimpl_->state, body, result);
  return result;
}

Eigen::MatrixXd Model::dJ(const std::string& link) {
  const int body = pimpl_->LinkIndex(link, "dJ");
  Eigen::MatrixXd result;
  dyn::JacobianDerivative(pimpl_->mb, *pimpl_->state, body, result);
  return result;
}

Eigen::Isometry3d Model::T(const std::string& link) {
  const Impl& m = *pimpl_;
  const int body = m.LinkIndex(link, "T");
  // The pose of the last forward kinematics; the state is always the one made for mb.
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = m.state->rotation[body];
  pose.translation() = m.state->position[body];
  return pose;
}

std::vector<std::string> Model::link_names() const {
  return pimpl_->mb.link_names();
}

std::vector<std::string> Model::joint_names() const {
  return pimpl_->mb.joint_names();
}

}  // namespace norvak::oxa
