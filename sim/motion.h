// How the simulated robot moves: timed joint moves, motion commands, and the end of plans
// and primitives as time passes.
#pragma once

#include <vector>

#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Starts a move of `group` from where it is to `target` lasting `seconds` (0: at once).
void StartMove(SimJointGroup& group, const std::vector<double>& target, SimClock::time_point now,
               double seconds);

// Stops every group where it is.
void StopAllMotion(SimState& state);

// Advances moves, plans, primitives and the gripper to `now`.
void AdvanceState(SimState& state, SimClock::time_point now);

// Applies one motion-command sample in the current control mode: joint positions follow
// position commands (at once in real-time modes, as a timed move otherwise).
void ApplyMotionCommands(SimState& state, const oxa_msgs::msg::MotionCommands& commands,
                         SimClock::time_point now);

}  // namespace norvak::sim
