/*
 * Defines the name tables for the robot's coded states. ExtCtrlModeNames builds its array once on
 * the heap and never frees it, and kExtCtrlModeNames is a static copy of that array. The
 * system-state and safety-board tables are keyed maps, so a code without a name has no entry in
 * them.
 */
#include "client/zel_enums.h"

namespace zel {

const std::array<std::string, 13>& ExtCtrlModeNames() {
  // The function-local static is initialised once, even when first called from several threads,
  // and is never deleted, so it outlives static destruction at exit.
  static const auto* const names = new std::array<std::string, 13>{
      "UNKNOWN",
      "IDLE",
      "RT_JOINT_TORQUE",
      "RT_JOINT_IMPEDANCE",
      "NRT_JOINT_IMPEDANCE",
      "RT_JOINT_POSITION",
      "NRT_JOINT_POSITION",
      "NRT_PLAN_EXECUTION",
      "NRT_PRIMITIVE_EXECUTION",
      "RT_CARTESIAN_MOTION_FORCE",
      "NRT_CARTESIAN_MOTION_FORCE",
      "NRT_SUPER_PRIMITIVE",
      "AUTO_RECOVERY",
  };
  return *names;
}

// Filled from the function during static initialisation; unlike the function's array, this copy is
// destroyed at exit.
const std::array<std::string, 13> kExtCtrlModeNames = ExtCtrlModeNames();

// Hashing an enum class key relies on the standard library's std::hash for enumeration types.
const std::unordered_map<SystemState, std::string> kSystemStateNames = {
    {SystemState::UNKNOWN, "UNKNOWN"},
    {SystemState::INIT, "INIT"},
    {SystemState::STOPPED_MANUAL, "STOPPED_MANUAL"},
    {SystemState::STOPPED_AUTO, "STOPPED_AUTO"},
    {SystemState::STOPPED_EXTERNAL_AUTO, "STOPPED_EXTERNAL_AUTO"},
    {SystemState::WORKING_EXTERNAL_AUTO, "WORKING_EXTERNAL_AUTO"},
    {SystemState::WORKING_MANUAL_EXECUTE, "WORKING_MANUAL_EXECUTE"},
    {SystemState::WORKING_AUTO_EXECUTE, "WORKING_AUTO_EXECUTE"},
    {SystemState::REWIND_EXTERNAL_AUTO, "REWIND_EXTERNAL_AUTO"},
    {SystemState::REWIND_MANUAL, "REWIND_MANUAL"},
    {SystemState::REWIND_AUTO, "REWIND_AUTO"},
    {SystemState::FREEDRIVE_MANUAL, "FREEDRIVE_MANUAL"},
    {SystemState::FREEDRIVE_AUTO, "FREEDRIVE_AUTO"},
    {SystemState::FAULT_MANUAL, "FAULT_MANUAL"},
    {SystemState::FAULT_AUTO, "FAULT_AUTO"},
    {SystemState::FAULT_EXTERNAL_AUTO, "FAULT_EXTERNAL_AUTO"},
    {SystemState::RECOVERY_MANUAL, "RECOVERY_MANUAL"},
    {SystemState::RECOVERY_AUTO, "RECOVERY_AUTO"},
    {SystemState::RECOVERY_EXTERNAL_AUTO, "RECOVERY_EXTERNAL_AUTO"},
};

// std::map orders keys by their int16 values, so iteration runs UNKNOWN (-1) first and CAT_2_STOP
// (136) last.
const std::map<SafetyBoardState, std::string> kSafetyBoardStateNames = {
    {SafetyBoardState::UNKNOWN, "UNKNOWN"},
    {SafetyBoardState::STARTUP, "STARTUP"},
    {SafetyBoardState::SYNC, "SYNC"},
    {SafetyBoardState::RECOVERY, "RECOVERY"},
    {SafetyBoardState::REDUCED, "REDUCED"},
    {SafetyBoardState::NORMAL, "NORMAL"},
    {SafetyBoardState::TRANSITION, "TRANSITION"},
    {SafetyBoardState::RELEASE_BRAKE, "RELEASE_BRAKE"},
    {SafetyBoardState::CAT_0_STOP, "CAT_0_STOP"},
    {SafetyBoardState::CAT_1_STOP, "CAT_1_STOP"},
    {SafetyBoardState::CAT_2_STOP, "CAT_2_STOP"},
};

}  // namespace zel
