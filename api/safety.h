// The joint safety limits that the robot enforces: read the model's default limits and the
// limits reported by the robot, read the safety inputs, and change the position and velocity
// limits and the joint output-torque regulator. Building a Safety needs the safety access
// code (a build setting); the default limits of the robot's model bound the new limits.
//
// A Safety keeps a pointer to the Robot it was built from and calls it (mode, information):
// the Robot must outlive the Safety in C++ (the Python module keeps the Robot alive for it).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "records/safety_limits.h"

namespace norvak::oxa {

class Robot;

class Safety {
 public:
  // Throws std::invalid_argument when the password is not the access code, and
  // std::logic_error when the robot's model has no default limits.
  Safety(const Robot& robot, const std::string& password);
  Safety(const Safety&) = delete;
  Safety& operator=(const Safety&) = delete;
  virtual ~Safety();

  // The default limits of the robot's model, in radians and radians per second.
  SafetyLimits default_limits() const;
  // The limits the robot reported at connection, widened by the safety margins; the
  // velocity limits fill dq_max_reduced in the reduced safety state, else dq_max_normal.
  SafetyLimits current_limits() const;
  // The robot's eight safety inputs from the latest data sample.
  std::array<bool, 8> safety_inputs() const;

  // The setters need IDLE mode and one value per manipulator joint, finite and within the
  // model's defaults (each position limit is checked against the default interval only, so a
  // minimum above its maximum is sent as given), and velocities must be at least 0.872665 rad/s.
  void SetJointPositionLimits(const std::vector<double>& min_positions,
                              const std::vector<double>& max_positions);
  void SetJointVelocityNormalLimits(const std::vector<double>& max_velocities);
  void SetJointVelocityReducedLimits(const std::vector<double>& max_velocities);
  // limiting_factor > 0 and finite in single precision; error_threshold not 0, sent as the
  // same 32 bits in the robot's signed integer list (a value above 2147483647 arrives as a
  // negative integer).
  void SetJointOutputTorqueRegulator(double limiting_factor, unsigned int error_threshold);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
