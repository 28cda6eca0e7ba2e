// Everything the simulated robot controller knows about itself: its information, its
// status, its joint groups and the data that the remote procedures read and change.
// A plain record; SimRobot guards it with one mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "sim/payload_identification.h"
#include "sim/safety_settings.h"
#include "sim/motion_state.h"

namespace norvak::sim {

using SimClock = std::chrono::steady_clock;

// Robot-side codes used by the simulation (the robot's own numbering).
namespace code {
inline constexpr uint16_t kModeIdle = 1;
inline constexpr uint16_t kModeRtJointImpedance = 3;
inline constexpr uint16_t kModeNrtJointImpedance = 4;
inline constexpr uint16_t kModeRtJointPosition = 5;
inline constexpr uint16_t kModeNrtJointPosition = 6;
inline constexpr uint16_t kModePlan = 7;
inline constexpr uint16_t kModePrimitive = 8;
inline constexpr uint16_t kModeAutoRecovery = 12;
inline constexpr uint16_t kSystemUnknown = 0;
inline constexpr uint16_t kSystemInit = 1;
inline constexpr uint16_t kSystemStoppedExternalAuto = 4;
inline constexpr uint16_t kSystemWorkingExternalAuto = 5;
inline constexpr uint16_t kSystemFaultFirst = 13;
inline constexpr uint16_t kSystemFaultLast = 15;
inline constexpr int16_t kSafetyReduced = 10;
inline constexpr int16_t kSafetyNormal = 12;
inline constexpr int16_t kSafetyCat0Stop = 40;
inline constexpr int16_t kSafetyCat1Stop = 72;
inline constexpr std::size_t kEstopInput = 7;
}  // namespace code

struct SimJointGroup {
  uint16_t group = 2;
  // Joint lists: external axes first, then the arm joints.
  std::vector<double> q;        // link positions, rad
  std::vector<double> dq;       // link velocities of the current motion, rad/s
  std::vector<double> held_dq;  // velocities forced by a test; empty: none
  // A timed move from `move_from` to `move_to` (linear in time).
  bool moving = false;
  std::vector<double> move_from;
  std::vector<double> move_to;
  SimClock::time_point move_start{};
  double move_seconds = 0.0;
  // The last primitive started on this group.
  std::string primitive_name;
  std::string primitive_params;  // its named list text
  bool primitive_reached = false;
  // The motion command it follows and the engine's results at its joints (sim/motion.cpp).
  SimGroupMotion motion;
};

struct SimDeviceParam {
  std::string name;
  // The value, in the one container that carries it; `supported` false: the robot
  // refuses to report it.
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
  bool supported = true;
};

struct SimDevice {
  std::string name;
  bool enabled = false;
  bool connected = true;
  std::vector<SimDeviceParam> params;
  // Last value received per command key ("targetWidth<double>" etc.).
  std::map<std::string, double> last_command;
};

// The joint-torque-sensor calibration: where the offsets were last measured and saved.
struct SimTorqueCalibration {
  bool fail_next = false;       // the next calibration primitive ends in a fault
  uint16_t measured_group = 0;  // 0: nothing measured yet
  std::vector<double> measured_posture;
  std::size_t saves = 0;  // results saved by procedure 110
  uint16_t saved_group = 0;
  std::vector<double> saved_posture;
};

struct SimState {
  // Robot information (procedure 6).
  std::string serial;
  std::string version;
  // Every joint list (limits, positions, velocities, torques, commands) holds the external
  // axes first, then the arm joints, as the client reads them.
  std::vector<float> q_min, q_max, dq_max, tau_max;
  std::size_t dof_e = 0;  // external axes
  bool has_ft_sensor = true;

  // Status, streamed.
  uint16_t ctrl_mode = code::kModeIdle;
  uint16_t system_state = code::kSystemStoppedExternalAuto;
  int16_t safety_state = code::kSafetyNormal;
  std::array<bool, 8> safety_inputs{};
  std::array<bool, 24> digital_inputs{};
  uint64_t timeliness_failures = 0;
  std::optional<bool> program_running_override;
  std::optional<std::pair<int32_t, uint32_t>> frozen_server_time;
  std::vector<SimJointGroup> groups;
  std::array<float, 7> flange_pose{0.55f, 0.0f, 0.45f, 0.0f, 1.0f, 0.0f, 0.0f};

  // Gripper feedback and its target.
  float gripper_width = 0.0f;
  float gripper_force = 0.0f;
  bool gripper_moving = false;
  float gripper_target = 0.0f;
  float gripper_speed = 0.05f;
  float gripper_grasp_force = 0.0f;  // held once a grasp closes
  SimClock::time_point last_advance{};

  // Plans and primitives.
  std::vector<std::string> plans;
  std::string running_plan;
  bool plan_running = false;
  bool plan_paused = false;
  SimClock::time_point plan_end{};
  SimClock::duration plan_left{};  // while paused
  bool breakpoint_mode = false;
  uint32_t velocity_scale = 100;
  bool primitive_running = false;
  SimClock::time_point primitive_end{};
  std::chrono::milliseconds plan_duration{400};
  std::chrono::milliseconds primitive_duration{400};
  std::chrono::milliseconds move_duration{300};

  // Faults: how long one takes to clear after the clear-fault request (empty: it never
  // clears), and when a requested clearing takes effect.
  std::optional<SimClock::duration> fault_clear_delay = SimClock::duration::zero();
  std::optional<SimClock::time_point> fault_clear_due;
  // Brakes engaged, by joint group.
  std::map<uint16_t, bool> brakes_engaged;

  // Stored data.
  std::map<std::string, std::string> globals;  // name -> value text
  std::vector<oxa_msgs::msg::ToolParams> tools;
  std::string active_tool = "Flange";
  oxa_msgs::msg::ToolParams payload_result;
  SimPayloadIdentification payload_identification;
  SimSafetySettings safety_settings;
  std::vector<std::pair<std::string, std::array<float, 7>>> work_coords;
  std::vector<SimDevice> devices;
  SimTorqueCalibration torque_calibration;
  std::map<std::string, std::vector<uint8_t>> files;  // trajectory and project files
  std::vector<std::string> traj_files;
  std::vector<std::string> projects;
  std::string urdf;
  std::map<std::string, std::vector<uint8_t>> meshes;  // by the name the URDF gives
  std::array<int32_t, 24> digital_outputs{};
  // Settings received (sim/settings_store.cpp), the late-command count's bookkeeping and the
  // engine model of the arm (sim/motion.cpp).
  SimSettings settings;
  SimTimeliness timeliness;
  SimKinematicsSlot kinematics;

  std::size_t joints_per_group() const { return q_max.size(); }
  // Arm joints per group; they follow the dof_e external axes in every joint list.
  std::size_t arm_joints() const { return q_max.size() >= dof_e ? q_max.size() - dof_e : 0; }
  bool program_running() const {
    if (program_running_override) return *program_running_override;
    return plan_running || primitive_running;
  }
  // Adds a trajectory file to the list, once.
  void ListTrajFile(const std::string& name);
  // Adds a project to the list, once, when both of its files (.proj, .plan) are stored.
  void ListProjectIfComplete(const std::string& project);
  SimJointGroup* FindGroup(uint16_t group);
  SimDevice* FindDevice(const std::string& name);
  oxa_msgs::msg::ToolParams* FindTool(const std::string& name);
};

}  // namespace norvak::sim
