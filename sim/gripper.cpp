/*
 * Turns a gripper command map into new gripper targets in SimState; the fingers then move toward
 * gripper_target over time. Limits are read from the gripper device's own parameters, with fixed
 * fallbacks.
 */
#include <map>
#include <string>

#include "sim/devices.h"

namespace norvak::sim {

namespace {

// Falls back when the parameter is absent or does not hold exactly one real.
float ParamReal(const SimDevice& device, const std::string& name, float fallback) {
  for (const auto& param : device.params) {
    if (param.name == name && param.floats.size() == 1) return param.floats[0];
  }
  return fallback;
}

}  // namespace

void ApplyGripperCommand(SimState& s, const SimDevice& gripper,
                         const std::map<std::string, DeviceCommandEntry>& entries) {
  const auto has = [&](const char* key) { return entries.count(key) != 0; };
  // A nonzero isInit opens to maxWidth and clears both forces; a later targetWidth or targetForce
  // in the same map still overrides the target.
  if (has("isInit") && entries.at("isInit").value() != 0.0) {
    s.gripper_target = ParamReal(gripper, "maxWidth", 0.085f);
    s.gripper_force = 0.0f;
    s.gripper_grasp_force = 0.0f;
  }
  if (has("targetVel")) s.gripper_speed = static_cast<float>(entries.at("targetVel").value());
  // targetWidth wins over targetForce: with both present the force is ignored and the forces are
  // cleared.
  if (has("targetWidth")) {
    s.gripper_target = static_cast<float>(entries.at("targetWidth").value());
    s.gripper_force = 0.0f;
    s.gripper_grasp_force = 0.0f;
  } else if (has("targetForce")) {
    s.gripper_target = ParamReal(gripper, "minWidth", 0.0f);
    s.gripper_grasp_force = static_cast<float>(entries.at("targetForce").value());
  }
  // Exact comparison: after isInit on a gripper already at maxWidth, moving stays false.
  s.gripper_moving = s.gripper_target != s.gripper_width;
}

}  // namespace norvak::sim
