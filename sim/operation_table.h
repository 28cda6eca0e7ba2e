// The robot's answers on the operation channel: one handler per procedure id.
#pragma once

#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Fills `reply` for `request` and applies the procedure to `state`. The reply echoes the
// id; `success` is false for an unknown id or arguments the robot refuses.
void HandleOperation(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                     oxa_msgs::msg::RPCReply& reply, SimClock::time_point now);

}  // namespace norvak::sim
