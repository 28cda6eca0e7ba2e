// The simulated robot's safety settings (procedures 100 to 103): the joint position limits,
// the normal and reduced velocity limits and the output-torque regulator, stored as set.
// The robot information (procedure 6) then reports the limits in force, narrowed by the
// client's safety margins, so that a client connecting afterwards reads back what was set.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"

namespace norvak::sim {

// Margins by which a client widens the reported limits.
inline constexpr float kSafetyPositionMargin = 0.0436332f;
inline constexpr float kSafetyVelocityMargin = 0.174533f;

struct SimSafetySettings {
  // Arm joints only; empty until set.
  std::vector<float> q_min, q_max, dq_max_normal, dq_max_reduced;
  bool torque_regulator_set = false;
  float limiting_factor = 0.0f;
  int32_t error_threshold = 0;
};

struct SimState;

// The joint limits of procedure 6 (external axes, then arm joints).
struct ReportedLimits {
  std::vector<float> q_min, q_max, dq_max, tau_max;
};
ReportedLimits ReportJointLimits(const SimState& state);

// Procedures 100 (minimums then maximums), 101 (normal), 102 (reduced) and 103 (integers
// [threshold], reals [factor]). Refused when the lists do not fit the arm.
using SimTime = std::chrono::steady_clock::time_point;
bool SetSafetyPositionLimits(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                             oxa_msgs::msg::RPCReply& reply, SimTime now);
bool SetSafetyNormalVelocityLimits(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                                   oxa_msgs::msg::RPCReply& reply, SimTime now);
bool SetSafetyReducedVelocityLimits(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                                    oxa_msgs::msg::RPCReply& reply, SimTime now);
bool SetTorqueRegulator(SimState& state, const oxa_msgs::msg::RPCRequest& request,
                        oxa_msgs::msg::RPCReply& reply, SimTime now);

}  // namespace norvak::sim
