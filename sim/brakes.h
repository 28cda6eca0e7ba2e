// The brakes of the simulated robot's joint groups (procedure 9).
#pragma once

#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Engages (int argument 1) or releases (0) the brakes of the request's joint groups. Refused
// for an unknown group or one whose joints are moving; no group is changed then.
bool ApplyBrakes(SimState& state, const oxa_msgs::msg::RPCRequest& request);

}  // namespace norvak::sim
