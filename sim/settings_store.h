// The robot's record of the settings it was given (impedance, contact limits, null space,
// force control, external axes, positioner synchronisation).
#pragma once

#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Stores the arguments of a settings request (procedures 13, 14, 70-76, 80-82) that the
// robot accepted; other ids change nothing. Returns true so that a handler can end with it.
bool RecordSetting(SimState& state, const oxa_msgs::msg::RPCRequest& request);

}  // namespace norvak::sim
