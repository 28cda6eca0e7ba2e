// How the simulated robot moves: timed joint moves, motion commands, and the end of plans
// and primitives as time passes.
#pragma once

#include <string>
#include <vector>

#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Starts a move of `group` from where it is to `target` lasting `seconds` (0: at once).
void StartMove(SimJointGroup& group, const std::vector<double>& target, SimClock::time_point now,
               double seconds);

// The joint target of a primitive whose "target" parameter is a joint position text: the arm's
// values first (seven of them for an arm of up to seven joints), then the external axes'
// values, in degrees. `target` gets it in radians in joint-list order (external axes first),
// clamped to the joint limits. False when the parameters hold no such target.
bool PrimitiveJointTarget(const SimState& state, const std::string& params,
                          std::vector<double>* target);

// Stops every group where it is.
void StopAllMotion(SimState& state);

// Advances moves, plans, primitives and the gripper to `now`.
void AdvanceState(SimState& state, SimClock::time_point now);

// Applies one motion-command sample in the current control mode: joint positions follow
// position commands (at once in real-time modes, as a timed move otherwise).
void ApplyMotionCommands(SimState& state, const oxa_msgs::msg::MotionCommands& commands,
                         SimClock::time_point now);

}  // namespace norvak::sim
