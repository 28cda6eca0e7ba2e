#include "dynamics/bias_torques.h"

namespace norvak::dynamics {
namespace {

// Classical Newton-Euler in world axes. Forward: angular velocity w, angular acceleration
// dw and origin acceleration a of each body, with qdd = 0 and the base accelerated by
// -gravity. Each body's inertial wrench is taken at its centre of mass, with the inertia
// applied in body axes so no world inertia matrix is formed. Backward: force f and moment n
// about each body's origin summed over its subtree; the joint bears a . n (revolute) or
// a . f (prismatic).
void NewtonEuler(const MultiBody& mb, MultiBodyState& st, bool with_gravity, Eigen::VectorXd& tau) {
  st.CheckFits(mb);
  tau.resize(mb.dof());
  const int n = mb.num_bodies();
  if (n == 0) return;
  auto& w = st.work;
  // vel_w: angular velocity, acc_w: angular acceleration, acc_v: origin acceleration,
  // force_f / force_n: subtree force and moment about the origin.
  w.vel_w[0].setZero();
  w.acc_w[0].setZero();
  w.acc_v[0] = with_gravity ? Eigen::Vector3d(-st.gravity) : Eigen::Vector3d::Zero();
  w.force_f[0].setZero();
  w.force_n[0].setZero();
  for (int i = 1; i < n; ++i) {
    const int p = mb.parent(i);
    const Eigen::Vector3d& wp = w.vel_w[p];
    const Eigen::Vector3d r = st.position[i] - st.position[p];
    w.vel_w[i] = wp;
    w.acc_w[i] = w.acc_w[p];
    w.acc_v[i] = w.acc_v[p] + w.acc_w[p].cross(r) + wp.cross(wp.cross(r));
    const int qi = mb.q_index(i);
    if (qi >= 0) {
      const Eigen::Vector3d rate = st.axis[i] * st.qd[qi];
      if (mb.joint(i).type == JointType::kRevolute) {
        w.acc_w[i] += wp.cross(rate);
        w.vel_w[i] += rate;
      } else {
        w.acc_v[i] += 2.0 * wp.cross(rate);
      }
    }
    const Body& body = mb.body(i);
    const Eigen::Matrix3d& rot = st.rotation[i];
    const Eigen::Vector3d& wi = w.vel_w[i];
    const Eigen::Vector3d& dwi = w.acc_w[i];
    const Eigen::Vector3d com = rot * body.com;
    const Eigen::Vector3d force =
        body.mass * (w.acc_v[i] + dwi.cross(com) + wi.cross(wi.cross(com)));
    const Eigen::Vector3d w_body = rot.transpose() * wi;
    const Eigen::Vector3d dw_body = rot.transpose() * dwi;
    const Eigen::Vector3d moment_body =
        body.inertia * dw_body + w_body.cross(body.inertia * w_body);
    w.force_f[i] = force;
    w.force_n[i] = rot * moment_body + com.cross(force);
  }
  for (int i = n - 1; i > 0; --i) {
    const int p = mb.parent(i);
    const int qi = mb.q_index(i);
    if (qi >= 0) {
      tau[qi] = mb.joint(i).type == JointType::kRevolute ? st.axis[i].dot(w.force_n[i])
                                                         : st.axis[i].dot(w.force_f[i]);
    }
    w.force_f[p] += w.force_f[i];
    w.force_n[p] += w.force_n[i] + (st.position[i] - st.position[p]).cross(w.force_f[i]);
  }
}

}  // namespace

void BiasTorques(const MultiBody& mb, MultiBodyState& st, Eigen::VectorXd& tau) {
  NewtonEuler(mb, st, true, tau);
}

void CoriolisTorques(const MultiBody& mb, MultiBodyState& st, Eigen::VectorXd& tau) {
  NewtonEuler(mb, st, false, tau);
}

}  // namespace norvak::dynamics
