// Maintenance routines run on the robot from the client side: the calibration of the static
// offsets of the joint torque sensors of one joint group.
//
// A Maintenance keeps a pointer to the Robot it was built from and calls it: the Robot must
// outlive the Maintenance.
#pragma once

#include <memory>
#include <vector>

#include "records/enums.h"

namespace norvak::oxa {

class Robot;

class Maintenance {
 public:
  // Chooses the default calibration posture of the robot's model. Throws std::runtime_error
  // when the Robot's connection cannot be reached, std::logic_error for a model without a
  // default posture.
  explicit Maintenance(const Robot& robot);
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;
  virtual ~Maintenance();

  // From IDLE: moves `group` to `cali_posture` (radians, one value per joint of the robot,
  // external axes first; empty: the model's default posture), lets the robot measure the
  // sensors' static offsets, saves the result and stops the robot (back to IDLE). Blocks for
  // the whole routine, several seconds; throws std::runtime_error, saving nothing, when the
  // robot reports a fault or the connection is lost meanwhile, and when the move or the
  // measurement is cut short: the robot leaves NRT_PRIMITIVE_EXECUTION, another primitive
  // takes the group, or the primitive ends without reaching its end (e.g. another client
  // stops the robot). After a failure past the mode switch the robot stays where that
  // left it until the caller stops it.
  void CalibrateJointTorqueSensors(JointGroup group, const std::vector<double>& cali_posture = {});

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
