// What the simulated robot keeps about motion commands, the settings it was given, and its
// count of late real-time commands. Plain records held in SimState.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvak::sim {

// Control-mode codes the motion model distinguishes (the robot's own numbering).
namespace motion_code {
inline constexpr uint16_t kRtJointTorque = 2;
inline constexpr uint16_t kRtJointImpedance = 3;
inline constexpr uint16_t kNrtJointImpedance = 4;
inline constexpr uint16_t kRtJointPosition = 5;
inline constexpr uint16_t kNrtJointPosition = 6;
inline constexpr uint16_t kRtCartesian = 9;
inline constexpr uint16_t kNrtCartesian = 10;
inline constexpr uint16_t kNrtSuperPrimitive = 11;
inline constexpr uint16_t kAutoRecovery = 12;
}  // namespace motion_code

// The command a joint group is following, and what the engine computed for it last.
struct SimGroupMotion {
  // Real-time joint target, approached at most at the joint velocity limits.
  bool tracking_joints = false;
  std::vector<double> joint_target;
  // Cartesian TCP target (x, y, z, qw, qx, qy, qz), reached by resolved-rate steps.
  bool tracking_tcp = false;
  std::array<double, 7> tcp_target{};
  std::array<double, 6> tcp_feedforward{};  // real-time twist_d, world frame
  double max_linear_vel = 0.0;
  double max_angular_vel = 0.0;
  // Last torque command (torque mode) and whether gravity is compensated on top of it.
  std::vector<double> tau_command;
  bool gravity_compensated = true;

  // Engine results at the group's current joints (valid once `computed`).
  bool computed = false;
  std::array<float, 7> flange_pose{};
  std::array<float, 7> tcp_pose{};
  std::array<float, 6> tcp_twist{};
  std::vector<double> gravity;  // joint torques that hold the arm against gravity
};

// Settings the robot was given, per joint group where they belong to one. Values are those
// received (32-bit floats widened).
struct SimGroupSettings {
  std::vector<double> joint_stiffness, joint_damping;          // 71
  std::vector<double> max_contact_torque;                      // 76
  std::vector<double> joint_inertia_scale;                     // 75
  std::vector<double> cartesian_stiffness, cartesian_damping;  // 70
  std::vector<double> max_contact_wrench;                      // 72
  std::vector<double> null_space_posture;                      // 73
  std::vector<double> null_space_objectives;                   // 74
  std::vector<int32_t> force_control_axes;                     // 80
  std::vector<double> force_control_max_linear_vel;            // 80
  std::string force_control_root;                              // 81
  std::vector<double> force_control_frame;                     // 81
  bool passive_force_control = false;                          // 82
};

struct SimSettings {
  std::map<uint16_t, SimGroupSettings> groups;
  bool external_axes_locked = false;    // 13
  bool synced_with_positioner = false;  // 14
};

// The robot's count of late real-time commands: in a real-time mode, once the first command
// has arrived, every control cycle (1 ms) beyond the first that passes without a new
// command counts one.
struct SimTimeliness {
  bool armed = false;
  uint16_t mode = 0;
  std::chrono::steady_clock::time_point last_arrival{};
  uint64_t counted = 0;  // cycles counted since last_arrival
};

class SimKinematics;

// The engine model of the arm, built from the robot's URDF when first needed and again when
// the URDF changes; a URDF the engine refuses is remembered so that it is tried once.
struct SimKinematicsSlot {
  std::shared_ptr<SimKinematics> model;
  std::string refused_urdf;
};

}  // namespace norvak::sim
