/*
 * Engages or releases joint-group brakes only when every named group exists and stands still. All
 * groups are checked before any is changed, so a refused request leaves every brake as it was.
 */
#include "sim/brakes.h"

#include <cmath>

namespace norvak::sim {

namespace {

// A group stands still when it is not flagged moving and every current and held velocity is within
// 1e-9 of zero.
bool StandsStill(const SimJointGroup& group) {
  if (group.moving) return false;
  for (const auto* velocities : {&group.dq, &group.held_dq}) {
    for (double v : *velocities) {
      if (std::fabs(v) > 1e-9) return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyBrakes(SimState& state, const oxa_msgs::msg::RPCRequest& request) {
  if (request.int_args.size() != 1 || (request.int_args[0] != 0 && request.int_args[0] != 1)) {
    return false;
  }
  for (uint16_t id : request.joint_groups) {
    const SimJointGroup* group = state.FindGroup(id);
    if (group == nullptr || !StandsStill(*group)) return false;
  }
  // Reached only after the loop above passed every group.
  for (uint16_t id : request.joint_groups) state.brakes_engaged[id] = request.int_args[0] == 1;
  return true;
}

}  // namespace norvak::sim
