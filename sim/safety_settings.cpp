/*
 * Stores the safety settings taken from operation requests and derives the joint limits that are
 * reported to clients. Each of the four setters checks its argument counts against the arm joint
 * count and copies the values into safety_settings, or returns false to refuse the request.
 * ReportJointLimits starts from the robot's own limits and overlays the stored arm values,
 * tightened by the margins.
 */
#include "sim/safety_settings.h"

#include <algorithm>

#include "sim/sim_state.h"

namespace norvak::sim {

namespace {

// Overwrites the arm joints' entries of `limits` (those after the `first` external axes) with
// `set` moved inwards by `shift`.
void Overlay(std::vector<float>& limits, const std::vector<float>& set, float shift,
             std::size_t first) {
  // The loop stops at whichever list ends first. An unset (empty) list therefore leaves the base
  // limits, and extra values past the arm are dropped.
  for (std::size_t i = 0; i < set.size() && first + i < limits.size(); ++i) {
    limits[first + i] = set[i] + shift;
  }
}

}  // namespace

ReportedLimits ReportJointLimits(const SimState& s) {
  ReportedLimits limits{s.q_min, s.q_max, s.dq_max, s.tau_max};
  const auto& safety = s.safety_settings;
  // Minimums move up by the margin and maximums move down; for example, a stored q_min of -2.0 is
  // reported as about -1.956.
  Overlay(limits.q_min, safety.q_min, kSafetyPositionMargin, s.dof_e);
  Overlay(limits.q_max, safety.q_max, -kSafetyPositionMargin, s.dof_e);
  // The velocity limit in force: the reduced one in the reduced safety state.
  const bool reduced = s.safety_state == code::kSafetyReduced;
  Overlay(limits.dq_max, reduced ? safety.dq_max_reduced : safety.dq_max_normal,
          -kSafetyVelocityMargin, s.dof_e);
  return limits;
}

bool SetSafetyPositionLimits(SimState& s, const oxa_msgs::msg::RPCRequest& r,
                             oxa_msgs::msg::RPCReply&, SimTime) {
  const std::size_t n = s.arm_joints();
  // The request carries all minimums followed by all maximums, so 7 arm joints need exactly 14
  // reals.
  if (n == 0 || r.float_args.size() != 2 * n) return false;
  s.safety_settings.q_min.assign(r.float_args.begin(), r.float_args.begin() + n);
  s.safety_settings.q_max.assign(r.float_args.begin() + n, r.float_args.end());
  return true;
}

bool SetSafetyNormalVelocityLimits(SimState& s, const oxa_msgs::msg::RPCRequest& r,
                                   oxa_msgs::msg::RPCReply&, SimTime) {
  if (s.arm_joints() == 0 || r.float_args.size() != s.arm_joints()) return false;
  s.safety_settings.dq_max_normal.assign(r.float_args.begin(), r.float_args.end());
  return true;
}

bool SetSafetyReducedVelocityLimits(SimState& s, const oxa_msgs::msg::RPCRequest& r,
                                    oxa_msgs::msg::RPCReply&, SimTime) {
  if (s.arm_joints() == 0 || r.float_args.size() != s.arm_joints()) return false;
  s.safety_settings.dq_max_reduced.assign(r.float_args.begin(), r.float_args.end());
  return true;
}

bool SetTorqueRegulator(SimState& s, const oxa_msgs::msg::RPCRequest& r, oxa_msgs::msg::RPCReply&,
                        SimTime) {
  if (r.int_args.size() != 1 || r.float_args.size() != 1) return false;
  s.safety_settings.torque_regulator_set = true;
  s.safety_settings.limiting_factor = r.float_args[0];
  s.safety_settings.error_threshold = r.int_args[0];
  return true;
}

}  // namespace norvak::sim
