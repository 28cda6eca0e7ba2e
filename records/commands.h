/*
 * Plain command records with no behaviour: joint commands hold vectors whose length the caller
 * sets, Cartesian ones hold fixed arrays sized by kPoseSize and kCartDoF and zero-initialised;
 * only the booleans and the non-real-time Cartesian limits have non-zero defaults.
 */
#pragma once

#include <array>
#include <vector>

#include "records/enums.h"

namespace norvak::oxa {

// Motion-command records; every list has one entry per joint of the robot.

struct RtJointTorqueCmd {
  std::vector<double> tau_d;
  bool enable_gravity_comp = true;
  bool enable_soft_limits = true;
};

struct RtJointPositionCmd {
  std::vector<double> q_d;
  std::vector<double> dq_d;
  std::vector<double> ddq_d;
};

struct NrtJointPositionCmd {
  std::vector<double> q_d;
  std::vector<double> dq_d;
  std::vector<double> dq_max;
  std::vector<double> ddq_max;
};

struct RtCartesianCmd {
  // Seven entries as kPoseSize lays out: position x, y, z, then quaternion qw, qx, qy, qz.
  std::array<double, kPoseSize> pose_d{};
  std::array<double, kCartDoF> wrench_d{};
  std::array<double, kCartDoF> twist_d{};
  std::array<double, kCartDoF> acc_d{};
};

struct NrtCartesianCmd {
  std::array<double, kPoseSize> pose_d{};
  std::array<double, kCartDoF> wrench_d{};
  std::array<double, kCartDoF> twist_d{};
  double max_linear_vel = 0.5;
  double max_angular_vel = 1.0;
  double max_linear_acc = 2.0;
  double max_angular_acc = 5.0;
};

}  // namespace norvak::oxa
