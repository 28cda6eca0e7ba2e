// The joint-torque-sensor calibration of the simulated robot: the calibration primitive
// measures the static offsets at the posture the arm holds, procedure 110 saves them, and a
// test can make the next calibration end in a fault.
#pragma once

#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// The primitive that measures the offsets.
inline constexpr const char* kTorqueCalibrationPrimitive = "caliJointStaticTorqueChannelOffset";

// Called when a primitive starts on `group`: the calibration primitive records the group's
// posture, and puts the robot into a fault state when a failure was asked for.
void OnPrimitiveStarted(SimState& state, const SimJointGroup& group);

// Procedure 110: saves the measured offsets. Refused with arguments or in a fault state.
bool SaveTorqueCalibration(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                           oxa_msgs::msg::RPCReply& reply, SimClock::time_point now);

}  // namespace norvak::sim
