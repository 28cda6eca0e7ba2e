// The robot's answers on the data-query channel: primitive states (2), plan
// information (3) and manipulability (8).
#pragma once

#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Fills `reply` for `request`; an unknown id gets success false.
void HandleQuery(const SimState& state, const norvak_vyk_msgs::msg::RPCRequest& request,
                 norvak_vyk_msgs::msg::RPCReply& reply, SimClock::time_point now);

}  // namespace norvak::sim
