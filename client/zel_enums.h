// Coded states whose numbers are fixed by the robot's software. The client core passes them on
// without interpreting them; the robot interface derives its public modes and statuses from them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace zel {

// Fixed underlying types match the wire widths, so any code the robot sends is a valid value of
// the type (possibly one without a name), never undefined behaviour.

/// The robot's control mode: the public modes 0 to 11 plus the robot's own recovery mode.
enum class ExtCtrlMode : std::uint16_t {
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
  NRT_SUPER_PRIMITIVE = 11,
  AUTO_RECOVERY = 12,
};

/// The robot's system state, as reported in the data stream.
enum class SystemState : std::uint16_t {
  UNKNOWN = 0,
  INIT = 1,
  STOPPED_MANUAL = 2,
  STOPPED_AUTO = 3,
  STOPPED_EXTERNAL_AUTO = 4,
  WORKING_EXTERNAL_AUTO = 5,
  WORKING_MANUAL_EXECUTE = 6,
  WORKING_AUTO_EXECUTE = 7,
  REWIND_EXTERNAL_AUTO = 8,
  REWIND_MANUAL = 9,
  REWIND_AUTO = 10,
  FREEDRIVE_MANUAL = 11,
  FREEDRIVE_AUTO = 12,
  FAULT_MANUAL = 13,
  FAULT_AUTO = 14,
  FAULT_EXTERNAL_AUTO = 15,
  RECOVERY_MANUAL = 16,
  RECOVERY_AUTO = 17,
  RECOVERY_EXTERNAL_AUTO = 18,
};

/// The state of the robot's safety board, as reported in the data stream (not consecutive).
enum class SafetyBoardState : std::int16_t {
  UNKNOWN = -1,
  STARTUP = 0,
  SYNC = 8,
  RECOVERY = 9,
  REDUCED = 10,
  NORMAL = 12,
  TRANSITION = 14,
  RELEASE_BRAKE = 24,
  CAT_0_STOP = 40,
  CAT_1_STOP = 72,
  CAT_2_STOP = 136,
};

/// Names of the control modes, indexed by the ExtCtrlMode value (13 entries).
extern const std::array<std::string, 13> kExtCtrlModeNames;

/// The same names in a table that is never destroyed, for the library's calls: a call under
/// way while the program exits may read it after the static objects are gone.
const std::array<std::string, 13>& ExtCtrlModeNames();

/// Names of the system states; a value without a name has no entry.
extern const std::unordered_map<SystemState, std::string> kSystemStateNames;

/// Names of the safety-board states; a value without a name has no entry.
extern const std::map<SafetyBoardState, std::string> kSafetyBoardStateNames;

}  // namespace zel
