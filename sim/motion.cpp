/*
 * Moves the simulated robot's joint groups as time passes and as motion commands arrive.
 * ApplyMotionCommands turns each command sample into one of three kinds of group state: a timed
 * straight joint move, a real-time joint target, or a Cartesian TCP target. It also records torque
 * commands and restarts the late-command count. AdvanceState is then called with the current time.
 * It steps whichever kind each group holds, evaluates the kinematics model for poses, twist and
 * gravity torques, and ends plans, primitives and gripper travel whose time is up. The kinematics
 * model is cached in SimState and rebuilt only when the URDF text changes.
 */
#include "sim/motion.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "sim/param_text.h"
#include "sim/payload_identification.h"
#include "sim/robot_faults.h"
#include "sim/sim_kinematics.h"

namespace norvak::sim {

namespace {

namespace mc = motion_code;

// The robot's control cycle: a real-time mode expects one command per cycle.
constexpr SimClock::duration kControlPeriod = std::chrono::milliseconds(1);
// Longest step of a resolved-rate TCP motion; longer intervals are split.
constexpr double kMaxSubstep = 0.002;
// Caps the substep count, so intervals longer than 0.2 s use longer substeps: dt = 0.5 gives
// ceil(250) = 250, capped to 100, so h = 0.005.
constexpr int kMaxSubsteps = 100;
// Gain of the TCP pose error (1/s) and the speed limits of real-time Cartesian targets.
constexpr double kTcpGain = 20.0;
constexpr double kRtLinearVel = 1.0;
constexpr double kRtAngularVel = 2.0;
// Below these errors a TCP target counts as reached.
constexpr double kTcpReachedLinear = 1e-5;
constexpr double kTcpReachedAngular = 1e-4;

// Only these four modes expect a command every control cycle and arm the late-command count.
bool IsRealtimeMode(uint16_t mode) {
  return mode == mc::kRtJointTorque || mode == mc::kRtJointImpedance ||
         mode == mc::kRtJointPosition || mode == mc::kRtCartesian;
}

double Seconds(SimClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The engine model for the robot's current URDF; when the URDF is refused, the last usable
// model (or none).
SimKinematics* Kinematics(SimState& state) {
  // The model is reused while its URDF text equals the state's. A URDF that fails to build (any
  // exception) is stored in refused_urdf so it is not rebuilt on every call. In that case the
  // previous model, possibly built for an older URDF, or null, is returned.
  SimKinematicsSlot& slot = state.kinematics;
  if (slot.model && slot.model->urdf() == state.urdf) return slot.model.get();
  if (state.urdf != slot.refused_urdf) {
    try {
      slot.model = std::make_shared<SimKinematics>(state.urdf);
      return slot.model.get();
    } catch (...) {
      slot.refused_urdf = state.urdf;
    }
  }
  return slot.model.get();
}

// Runs before every evaluation, so a tool switch or edit takes effect at the next AdvanceState.
// When the active tool's name is not in the tool list, a flange tool with zero offset and identity
// rotation (w = 1) is mounted.
void MountActiveTool(SimState& state, SimKinematics& kin) {
  const oxa_msgs::msg::ToolParams* tool = state.FindTool(state.active_tool);
  if (tool != nullptr) {
    kin.SetTool(*tool);
  } else {
    oxa_msgs::msg::ToolParams flange;
    flange.name = "Flange";
    flange.tcp_location = {0, 0, 0, 1, 0, 0, 0};
    kin.SetTool(flange);
  }
}

// A joint with no limit entry passes through unclamped.
double Clamp(const SimState& state, std::size_t j, double q) {
  if (j >= state.q_min.size() || j >= state.q_max.size()) return q;
  return std::clamp(q, static_cast<double>(state.q_min[j]), static_cast<double>(state.q_max[j]));
}

// A joint with no velocity-limit entry gets 1.0.
double VelocityLimit(const SimState& state, std::size_t j) {
  return j < state.dq_max.size() ? static_cast<double>(state.dq_max[j]) : 1.0;
}

template <class Container>
bool AllFinite(const Container& values) {
  // The lambda takes float, so the command fields checked here are float containers.
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// A command holding NaN or infinity is ignored: followed, it would leave the joints at NaN.
bool Finite(const oxa_msgs::msg::JointCommands& c) {
  return AllFinite(c.tau_d) && AllFinite(c.q_d) && AllFinite(c.dq_d) && AllFinite(c.ddq_d) &&
         AllFinite(c.max_vel) && AllFinite(c.max_acc);
}

bool Finite(const oxa_msgs::msg::CartesianCommands& c) {
  return AllFinite(c.pose_d) && AllFinite(c.wrench_d) && AllFinite(c.twist_d) &&
         AllFinite(c.acc_d) && std::isfinite(c.max_linear_vel) &&
         std::isfinite(c.max_angular_vel) && std::isfinite(c.max_linear_acc) &&
         std::isfinite(c.max_angular_acc);
}

void ClearTargets(SimJointGroup& group) {
  group.motion.tracking_joints = false;
  group.motion.tracking_tcp = false;
  group.motion.tau_command.clear();
  group.motion.gravity_compensated = true;
}

// Counts the control cycles that passed without a real-time command, beyond the first.
void CountLateCycles(SimState& state, SimClock::time_point now) {
  // counted holds the late cycles already added since last_arrival, so repeated calls add only the
  // difference. For example, a call at last_arrival + 3.5 ms gives 3 cycles and 2 late; a later
  // call at + 5.2 ms adds 4 - 2 = 2 more.
  SimTimeliness& t = state.timeliness;
  if (!t.armed) return;
  // Changing mode disarms the count until a command arrives in the new mode.
  if (state.ctrl_mode != t.mode) {
    t.armed = false;
    return;
  }
  if (now <= t.last_arrival) return;
  const auto cycles = static_cast<uint64_t>((now - t.last_arrival) / kControlPeriod);
  const uint64_t late = cycles > 1 ? cycles - 1 : 0;
  if (late > t.counted) {
    state.timeliness_failures += late - t.counted;
    t.counted = late;
  }
}

// Real-time joint target: each joint moves towards it at most at its velocity limit.
void StepJoints(const SimState& state, SimJointGroup& group, double dt) {
  // A zero dt happens on the first advance or when time did not move forward; nothing moves then.
  if (dt <= 0.0) return;
  const auto& target = group.motion.joint_target;
  // Joints past the end of the target keep their position and velocity.
  for (std::size_t j = 0; j < group.q.size() && j < target.size(); ++j) {
    const double max_step = VelocityLimit(state, j) * dt;
    const double step = std::clamp(target[j] - group.q[j], -max_step, max_step);
    // Within one step of the target the joint lands on it exactly. For example, with a limit of 1
    // rad/s, dt = 0.01 and a gap of 0.5, the joint moves 0.01 and dq = 1. With a gap of 0.004, it
    // snaps and dq = 0.4.
    group.q[j] = std::fabs(target[j] - group.q[j]) <= max_step ? target[j] : group.q[j] + step;
    // Because step equals the clamped gap, dq is the velocity actually travelled, including on the
    // snapping step.
    group.dq[j] = step / dt;
  }
}

// Resolved-rate motion of the TCP towards its target, in steps of at most kMaxSubstep.
void StepTcp(const SimState& state, SimJointGroup& group, SimKinematics& kin, double dt) {
  if (dt <= 0.0) return;
  const SimGroupMotion& m = group.motion;
  // ceil keeps each substep at or below kMaxSubstep: dt = 0.005 gives 3 substeps of about 0.00167
  // s.
  const int substeps = std::min(kMaxSubsteps, static_cast<int>(std::ceil(dt / kMaxSubstep)));
  const double h = dt / substeps;
  const Eigen::Vector3d target_pos(m.tcp_target[0], m.tcp_target[1], m.tcp_target[2]);
  // Eigen's constructor takes w, x, y, z, which matches the stored (qw, qx, qy, qz) order.
  Eigen::Quaterniond target_rot(m.tcp_target[3], m.tcp_target[4], m.tcp_target[5], m.tcp_target[6]);
  // An all-zero quaternion means a position-only target; the orientation error then stays zero.
  const bool has_rotation = target_rot.norm() > 1e-9;
  if (has_rotation) target_rot.normalize();
  Eigen::Matrix<double, 6, 1> feedforward;
  for (int i = 0; i < 6; ++i) feedforward[i] = m.tcp_feedforward[i];
  Eigen::VectorXd dq;
  for (int step = 0; step < substeps; ++step) {
    // The model is updated each substep, so the Jacobian and pose follow the joints moved by the
    // previous substep.
    kin.Update(group.q, group.dq, state.dof_e);
    const Eigen::Isometry3d tcp = kin.TcpPose();
    Eigen::Vector3d e_pos = target_pos - tcp.translation();
    Eigen::Vector3d e_rot = Eigen::Vector3d::Zero();
    if (has_rotation) {
      // Target rotation times the transposed current rotation is the remaining rotation in the
      // world frame; angle times axis gives it as a rotation vector.
      const Eigen::AngleAxisd err(target_rot.toRotationMatrix() * tcp.rotation().transpose());
      e_rot = err.angle() * err.axis();
    }
    // A feedforward twist keeps the TCP moving even at zero error, so the early stop applies only
    // without one.
    if (e_pos.norm() < kTcpReachedLinear && e_rot.norm() < kTcpReachedAngular &&
        feedforward.isZero()) {
      // Zeroes every joint velocity of the group, external axes included.
      std::fill(group.dq.begin(), group.dq.end(), 0.0);
      return;
    }
    Eigen::Vector3d v = feedforward.head<3>() + kTcpGain * e_pos;
    Eigen::Vector3d w = feedforward.tail<3>() + kTcpGain * e_rot;
    // Capping the norm keeps the direction of the linear velocity and limits only its speed.
    if (v.norm() > m.max_linear_vel) v *= m.max_linear_vel / v.norm();
    if (w.norm() > m.max_angular_vel) w *= m.max_angular_vel / w.norm();
    Eigen::Matrix<double, 6, 1> twist;
    twist << v, w;
    kin.TcpJointVelocities(twist, dq);
    // The engine's joints are the arm's, which follow the external axes; the axes hold.
    const std::size_t first = state.dof_e;
    double scale = 1.0;
    for (int j = 0; j < dq.size(); ++j) {
      // scale starts at 1, so it only ever slows the motion. Dividing all joint velocities by the
      // largest ratio to their limit keeps the TCP direction. For example, a joint asking 3 rad/s
      // against a limit of 1.5 halves every joint.
      scale = std::max(scale, std::fabs(dq[j]) / VelocityLimit(state, first + j));
    }
    for (int j = 0; j < dq.size() && first + j < group.q.size(); ++j) {
      const std::size_t i = first + j;
      const double before = group.q[i];
      // Clamping to the joint limits can shorten the step; dq is then recomputed from the distance
      // actually moved.
      group.q[i] = Clamp(state, i, before + dq[j] / scale * h);
      group.dq[i] = (group.q[i] - before) / h;
    }
  }
}

// The engine's poses, twist and gravity torques at the group's joints (the arm's, after the
// `first` external axes; the axes carry no gravity torque).
void Evaluate(SimJointGroup& group, SimKinematics& kin, std::size_t first) {
  const std::size_t n = group.q.size();
  // held_dq is used in place of dq only when it has one entry per joint.
  const std::vector<double>& dq = group.held_dq.size() == n ? group.held_dq : group.dq;
  kin.Update(group.q, dq, first);
  SimGroupMotion& m = group.motion;
  m.flange_pose = SimKinematics::PoseVector(kin.FlangePose());
  m.tcp_pose = SimKinematics::PoseVector(kin.TcpPose());
  const Eigen::Matrix<double, 6, 1> twist = kin.TcpTwist();
  for (int i = 0; i < 6; ++i) m.tcp_twist[i] = static_cast<float>(twist[i]);
  // The vector is reset to zeros each evaluation, so external axes and any joints the model does
  // not cover report zero gravity torque.
  m.gravity.assign(n, 0.0);
  for (std::size_t j = 0; first + j < n && static_cast<Eigen::Index>(j) < kin.Gravity().size();
       ++j) {
    m.gravity[first + j] = kin.Gravity()[j];
  }
  // Marks the engine fields as valid for readers of the motion record.
  m.computed = true;
}

}  // namespace

// Only the first "target" entry is considered; when it is too short the result is false, and later
// entries are not tried.
bool PrimitiveJointTarget(const SimState& state, const std::string& params,
                          std::vector<double>* target) {
  constexpr double kDegToRad = 3.141592653589793 / 180.0;
  constexpr std::size_t kArmValues = 7;  // a joint position's arm part
  for (const auto& [key, value] : SplitNamedList(params)) {
    if (key != "target") continue;
    const std::vector<double> numbers = ParseNumbers(value);
    const std::size_t arm = state.arm_joints();
    const std::size_t axes = state.dof_e;
    // The axes' values start after at least seven arm slots. With a 6-joint arm and 2 axes,
    // axes_from = 7 and 9 numbers are needed; the target becomes numbers[7], numbers[8], then
    // numbers[0..5].
    const std::size_t axes_from = std::max(kArmValues, arm);
    if (numbers.size() < (axes == 0 ? arm : axes_from + axes)) return false;
    target->clear();
    for (std::size_t k = 0; k < axes; ++k) target->push_back(numbers[axes_from + k]);
    target->insert(target->end(), numbers.begin(), numbers.begin() + arm);
    for (std::size_t j = 0; j < target->size(); ++j) {
      (*target)[j] = Clamp(state, j, (*target)[j] * kDegToRad);
    }
    return true;
  }
  return false;
}

void StartMove(SimJointGroup& group, const std::vector<double>& target, SimClock::time_point now,
               double seconds) {
  // A target with a different joint count is ignored and leaves the group as it was.
  if (target.size() != group.q.size()) return;
  // A timed move replaces any real-time joint, TCP or torque target.
  ClearTargets(group);
  if (seconds <= 0.0) {
    group.q = target;
    group.dq.assign(group.q.size(), 0.0);
    group.moving = false;
    return;
  }
  group.move_from = group.q;
  group.move_to = target;
  group.move_start = now;
  group.move_seconds = seconds;
  group.moving = true;
  for (std::size_t j = 0; j < group.q.size(); ++j) {
    // dq holds the constant velocity of the straight move until AdvanceState ends it.
    group.dq[j] = (target[j] - group.q[j]) / seconds;
  }
}

void StopAllMotion(SimState& state) {
  for (auto& group : state.groups) {
    group.moving = false;
    ClearTargets(group);
    group.dq.assign(group.q.size(), 0.0);
  }
  // Disarming keeps the idle time after a stop from counting as late real-time cycles.
  state.timeliness.armed = false;
}

void AdvanceState(SimState& state, SimClock::time_point now) {
  // dt is zero on the first call (last_advance still at its default) and when now is not later
  // than the last advance.
  const double dt = state.last_advance == SimClock::time_point{} || now <= state.last_advance
                        ? 0.0
                        : Seconds(now - state.last_advance);
  SimKinematics* kin = Kinematics(state);
  if (kin != nullptr) MountActiveTool(state, *kin);
  for (auto& group : state.groups) {
    // A timed move takes precedence over any tracking target in the same group.
    if (group.moving) {
      const double t = Seconds(now - group.move_start);
      if (t >= group.move_seconds) {
        group.q = group.move_to;
        group.dq.assign(group.q.size(), 0.0);
        group.moving = false;
      } else {
        // The lower bound of 0 holds a group at its start pose when now is before move_start.
        const double f = std::max(0.0, t / group.move_seconds);
        for (std::size_t j = 0; j < group.q.size(); ++j) {
          group.q[j] = group.move_from[j] + f * (group.move_to[j] - group.move_from[j]);
        }
      }
    } else if (group.motion.tracking_joints) {
      StepJoints(state, group, dt);
    } else if (group.motion.tracking_tcp && kin != nullptr) {
      StepTcp(state, group, *kin, dt);
    }
    // Every group is evaluated after its motion step, whether or not it moved.
    if (kin != nullptr) Evaluate(group, *kin, state.dof_e);
  }
  CountLateCycles(state, now);
  AdvanceFaultClear(state, now);
  AdvancePayloadIdentification(state, now);
  // A paused plan does not end; PausePlan keeps its remaining time and ResumePlan moves plan_end
  // forward.
  if (state.plan_running && !state.plan_paused && now >= state.plan_end) {
    state.plan_running = false;
  }
  if (state.primitive_running && now >= state.primitive_end) {
    state.primitive_running = false;
    for (auto& group : state.groups) {
      if (!group.primitive_name.empty()) group.primitive_reached = true;
    }
  }
  if (state.gripper_moving) {
    // The fingers travel at the commanded speed; a grasp ends holding its force.
    const double gdt = std::min(0.1, dt);
    const float step =
        static_cast<float>(std::max(0.001, static_cast<double>(state.gripper_speed)) * gdt);
    const float gap = state.gripper_target - state.gripper_width;
    if (std::fabs(gap) <= step) {
      state.gripper_width = state.gripper_target;
      state.gripper_moving = false;
      state.gripper_force = state.gripper_grasp_force;
    } else {
      state.gripper_width += gap > 0 ? step : -step;
    }
  }
  // last_advance only moves forward, so an earlier now cannot produce a negative dt on the next
  // call.
  if (now > state.last_advance) state.last_advance = now;
}

void ApplyMotionCommands(SimState& state, const oxa_msgs::msg::MotionCommands& commands,
                         SimClock::time_point now) {
  const uint16_t mode = state.ctrl_mode;
  if (IsRealtimeMode(mode)) {
    // Late cycles up to this arrival are counted before the arrival time is reset; otherwise the
    // gap before this command would be lost.
    CountLateCycles(state, now);
    state.timeliness.armed = true;
    state.timeliness.mode = mode;
    state.timeliness.last_arrival = now;
    state.timeliness.counted = 0;
  }
  const bool joint_mode = mode == mc::kRtJointPosition || mode == mc::kRtJointImpedance ||
                          mode == mc::kNrtJointPosition || mode == mc::kNrtJointImpedance ||
                          mode == mc::kAutoRecovery || mode == mc::kRtJointTorque;
  const bool cartesian_mode =
      mode == mc::kRtCartesian || mode == mc::kNrtCartesian || mode == mc::kNrtSuperPrimitive;
  for (std::size_t i = 0; i < commands.joint_groups.size(); ++i) {
    SimJointGroup* group = state.FindGroup(commands.joint_groups[i]);
    if (group == nullptr) continue;
    SimGroupMotion& m = group->motion;
    // Cartesian commands pair with groups by the same index as joint_groups; a non-finite command
    // is dropped and the group keeps its previous target.
    if (cartesian_mode && i < commands.cartesian_commands.size()) {
      const auto& command = commands.cartesian_commands[i];
      if (!Finite(command)) continue;
      group->moving = false;
      m.tracking_joints = false;
      m.tracking_tcp = true;
      std::copy(command.pose_d.begin(), command.pose_d.end(), m.tcp_target.begin());
      const bool realtime = mode == mc::kRtCartesian;
      // Only real-time Cartesian commands carry a feedforward twist; the limits there are the
      // fixed real-time ones.
      for (int k = 0; k < 6; ++k) m.tcp_feedforward[k] = realtime ? command.twist_d[k] : 0.0;
      m.max_linear_vel =
          realtime || !(command.max_linear_vel > 0.0f) ? kRtLinearVel : command.max_linear_vel;
      m.max_angular_vel =
          realtime || !(command.max_angular_vel > 0.0f) ? kRtAngularVel : command.max_angular_vel;
      continue;
    }
    // In Cartesian modes joint_mode is false, so a group without a Cartesian command is left
    // unchanged.
    if (!joint_mode || i >= commands.joint_commands.size()) continue;
    const auto& command = commands.joint_commands[i];
    if (!Finite(command)) continue;
    if (mode == mc::kRtJointTorque) {
      // A torque command is stored but moves no joint; it must have one value per joint.
      if (command.tau_d.size() != group->q.size()) continue;
      m.tau_command.assign(command.tau_d.begin(), command.tau_d.end());
      m.gravity_compensated = !command.disable_gravity_comp;
      continue;
    }
    if (command.q_d.size() != group->q.size()) continue;
    std::vector<double> target(command.q_d.begin(), command.q_d.end());
    for (std::size_t j = 0; j < target.size(); ++j) target[j] = Clamp(state, j, target[j]);
    if (mode == mc::kRtJointPosition || mode == mc::kRtJointImpedance) {
      group->moving = false;
      m.tracking_tcp = false;
      m.tracking_joints = true;
      m.joint_target = std::move(target);
      continue;
    }
    // A non-real-time target: a straight move in joint space whose slowest joint runs at its
    // velocity limit (the command's, at most the robot's).
    if (group->moving && group->move_to == target) continue;  // same target streamed again
    double seconds = 0.0;
    for (std::size_t j = 0; j < target.size(); ++j) {
      double limit = VelocityLimit(state, j);
      if (j < command.max_vel.size() && command.max_vel[j] > 0.0f) {
        limit = std::min(limit, static_cast<double>(command.max_vel[j]));
      }
      // The slowest joint sets the duration. For example, 0.5 rad to travel with a robot limit of
      // 2 and a command limit of 1 gives 0.5 s. A target equal to the current position gives 0,
      // and StartMove then jumps.
      seconds = std::max(seconds, std::fabs(target[j] - group->q[j]) / limit);
    }
    if (mode == mc::kAutoRecovery) {
      // Recovery moves are short in the simulation whatever their speed.
      seconds = std::min(seconds, Seconds(state.move_duration));
    }
    StartMove(*group, target, now, seconds);
  }
}

}  // namespace norvak::sim
