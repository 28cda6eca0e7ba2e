/*
 * Simulates the joint-torque-sensor calibration. When the calibration primitive starts,
 * OnPrimitiveStarted records the group and posture, or, if a failure was armed through fail_next,
 * clears them and sets the fault system state. SaveTorqueCalibration copies the recorded values
 * into the saved ones and counts the save.
 */
#include "sim/torque_calibration.h"

namespace norvak::sim {

namespace {
constexpr uint16_t kSystemFaultExternalAuto = 15;
}  // namespace

void OnPrimitiveStarted(SimState& s, const SimJointGroup& group) {
  if (group.primitive_name != kTorqueCalibrationPrimitive) return;
  SimTorqueCalibration& cal = s.torque_calibration;
  cal.measured_group = group.group;
  cal.measured_posture = group.q;
  if (cal.fail_next) {
    cal.fail_next = false;
    // Cleared so that a later accepted save stores group 0 and an empty posture, not the posture
    // of the failed run.
    cal.measured_group = 0;
    cal.measured_posture.clear();
    s.system_state = kSystemFaultExternalAuto;
  }
}

bool SaveTorqueCalibration(SimState& s, const oxa_msgs::msg::RPCRequest& r,
                           oxa_msgs::msg::RPCReply&, SimClock::time_point) {
  if (!r.joint_groups.empty() || !r.long_string_args.empty() || !r.int_args.empty() ||
      !r.float_args.empty() || !r.string_args.empty()) {
    return false;
  }
  // Checked after the argument check and before anything changes, so a refused save leaves the
  // save count and the saved values as they were.
  if (s.system_state >= code::kSystemFaultFirst && s.system_state <= code::kSystemFaultLast) {
    return false;
  }
  SimTorqueCalibration& cal = s.torque_calibration;
  ++cal.saves;
  cal.saved_group = cal.measured_group;
  cal.saved_posture = cal.measured_posture;
  return true;
}

}  // namespace norvak::sim
