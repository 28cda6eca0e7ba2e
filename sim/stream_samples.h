// The samples of the robot's two streams, built from its state.
#pragma once

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "sim/sim_state.h"

namespace norvak::sim {

void FillRealtimeStates(const SimState& state, oxa_msgs::msg::RealtimeStates& sample);

// `wall_time` is the robot's clock for server_time (unless the state freezes it).
void FillBasicData(const SimState& state, std::chrono::system_clock::time_point wall_time,
                   norvak_vyk_msgs::msg::AllBasicStreamData& sample);

}  // namespace norvak::sim
