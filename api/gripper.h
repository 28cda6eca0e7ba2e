// One gripper at a time: enable it by its device name, then initialise, grasp, move and stop
// its fingers. The gripper's ranges of width, velocity and force are read from the device's
// parameters when it is enabled; every command is checked against them and sent a small
// margin inside them. The feedback comes from the robot's real-time states.
//
// A Gripper refers only to the Robot's connection, not to the Robot itself. One Gripper must
// not be used from two threads at once.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "records/gripper.h"

namespace norvak::oxa {

class Robot;

class Gripper {
 public:
  // Fetches the device list. Throws std::runtime_error (with the Device tag) when the Robot's
  // connection cannot be reached or the list does not arrive.
  explicit Gripper(const Robot& robot);
  Gripper(const Gripper&) = delete;
  Gripper& operator=(const Gripper&) = delete;
  virtual ~Gripper();

  // Asks whether the named gripper device is enabled, enables it and reads its ranges. When
  // the enable gets no answer or is refused, or the ranges cannot be read, the gripper stays
  // not enabled, and a device that was not enabled before is disabled again (a failure to
  // disable it is logged; the exception reports the first failure); one that was enabled
  // before stays enabled. A cancellation of the calling thread (a Scheduler's Stop) that
  // lands after the enable exchange ends the call without that: the device stays on as the
  // cut left it, and this Gripper has none enabled.
  void Enable(const std::string& name);
  void Disable();
  void Init();
  // Closes the fingers with this force.
  void Grasp(double force);
  void Move(double width, double velocity, double force_limit);
  // Stops the fingers at the width of the latest feedback; needs feedback to have arrived.
  void Stop();

  // The enabled gripper's parameters; the default record when none is enabled.
  GripperParams params() const;
  // The latest feedback; no remote call.
  GripperStates states() const;

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

// JSON-like text: fixed notation with 3 decimals (left set on the stream), five lines.
std::ostream& operator<<(std::ostream& os, const GripperStates& states);

}  // namespace norvak::oxa
