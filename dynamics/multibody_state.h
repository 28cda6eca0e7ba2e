// The changing half of a multibody: joint positions and velocities, gravity, what the
// kinematics passes derive from them, and scratch space for the dynamics queries.
//
// One state belongs to one caller at a time; the MultiBody it was made for stays const, so
// several states on one model make the queries reentrant. Every buffer is sized here, so
// the queries allocate nothing. Results are in the world frame (the root's joint frame at
// the world origin). ForwardKinematics must run after q changes and ForwardVelocity after
// q or qd changes; the constructor runs both for the zero configuration.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "dynamics/multibody.h"

namespace norvak::dynamics {

class MultiBodyState {
 public:
  // Zero positions and velocities; gravity is the acceleration of free fall in the world
  // frame, (0, 0, -9.81) for a z-up world.
  explicit MultiBodyState(const MultiBody& mb,
                          const Eigen::Vector3d& gravity = Eigen::Vector3d(0.0, 0.0, -9.81));

  // Inputs, in generalized-coordinate order.
  Eigen::VectorXd q;
  Eigen::VectorXd qd;
  Eigen::Vector3d gravity;

  // Written by ForwardKinematics, per body: orientation and origin in the world, and the
  // world direction of the body's joint axis.
  std::vector<Eigen::Matrix3d> rotation;
  std::vector<Eigen::Vector3d> position;
  std::vector<Eigen::Vector3d> axis;

  // Written by ForwardVelocity, per body: angular velocity and velocity of the origin.
  std::vector<Eigen::Vector3d> angular_velocity;
  std::vector<Eigen::Vector3d> linear_velocity;

  // Scratch for the dynamics queries; its contents mean nothing between calls.
  struct Workspace {
    // Per body: mass, first moment m * c about the world origin, rotational inertia about
    // the world origin in world axes (single or composite, as the query needs).
    std::vector<double> mass;
    std::vector<Eigen::Vector3d> moment;
    std::vector<Eigen::Matrix3d> inertia;
    // Per body: the motion and force vectors of the query at hand (joint motion axes in
    // MassMatrix; velocities, accelerations and subtree wrenches in the Newton-Euler pass).
    std::vector<Eigen::Vector3d> vel_w, vel_v, acc_w, acc_v, force_n, force_f;
    // Per coordinate: a body's centre-of-mass Jacobian column (linear over angular) and
    // the column it is paired with in the Coriolis matrix.
    std::vector<Eigen::Matrix<double, 6, 1>> jac_col, pair_col;
    // Per coordinate: the bodies of the movable joints above a body.
    std::vector<int> chain;
  } work;

  // Throws std::invalid_argument unless this state was sized for mb.
  void CheckFits(const MultiBody& mb) const;
};

}  // namespace norvak::dynamics
