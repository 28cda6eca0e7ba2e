// How the simulated robot's devices take commands (procedure 42): the typed command entries
// are read from their tagged keys, a key that names one of the device's parameters changes
// that parameter, and the gripper device moves its fingers.
#pragma once

#include <map>
#include <string>

#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// One command entry as it arrived: its kind (from the key's tag) and its value.
struct DeviceCommandEntry {
  enum class Kind { kBool, kInt, kDouble };
  Kind kind = Kind::kInt;
  int32_t int_value = 0;
  float real_value = 0.0f;
  double value() const { return kind == Kind::kDouble ? real_value : int_value; }
};

// Runs a device command request: long strings [device], strings = tagged keys, integers and
// reals aligned with the keys. False (refused) for an unknown or disabled device, misaligned
// lists, a key without a known tag, or a value of another kind than the parameter it names.
bool RunDeviceCommand(SimState& state, const oxa_msgs::msg::RPCRequest& request);

// The gripper's reaction to its commands: "isInit" opens it fully, "targetWidth" moves it
// (at "targetVel"), "targetForce" alone grasps (closes and holds the force). The fingers then
// travel at a finite speed as time advances.
void ApplyGripperCommand(SimState& state, const SimDevice& gripper,
                         const std::map<std::string, DeviceCommandEntry>& entries);

}  // namespace norvak::sim
