#pragma once

#include <cstddef>

namespace norvak::oxa {

// Which part of a multi-arm system an operation or a sample refers to. There is no value 1.
enum class JointGroup : int {
  UNKNOWN = 0,
  ARMS = 2,
  ARM_1 = 3,
  ARM_2 = 4,
  FIRST = ARMS,
  LAST = ARM_2,
};

// Control modes a user can request; "RT" modes stream one command per control cycle.
enum class Mode : int {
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
};

// Whether the robot can take commands, and if not, why.
enum class OperationalStatus : int {
  UNKNOWN = 0,
  READY = 1,
  BOOTING = 2,
  ESTOP_NOT_RELEASED = 3,
  NOT_ENABLED = 4,
  RELEASING_BRAKE = 5,
  MINOR_FAULT = 6,
  CRITICAL_FAULT = 7,
  IN_REDUCED_STATE = 8,
  IN_RECOVERY_STATE = 9,
  IN_MANUAL_MODE = 10,
  IN_AUTO_MODE = 11,
};

// Reference of a Cartesian frame argument.
enum class CoordType : int {
  WORLD = 0,
  TCP = 1,
};

// Entries of a Cartesian twist, wrench, acceleration or stiffness vector (linear part first).
constexpr std::size_t kCartDoF = 6;
// Joints of one serial arm.
constexpr std::size_t kSerialJointDoF = 7;
// Entries of a pose vector: x, y, z, qw, qx, qy, qz.
constexpr std::size_t kPoseSize = 7;
// Digital input and output ports of the robot.
constexpr std::size_t kIOPorts = 24;
// External axes at most.
constexpr std::size_t kMaxExtAxes = 6;

}  // namespace norvak::oxa
