#include "sim/stream_samples.h"

#include <array>
#include <cmath>

namespace norvak::sim {

namespace {

template <class T>
void Assign(std::vector<float>& out, const std::vector<T>& in) {
  out.assign(in.begin(), in.end());
}

// Pose of the active tool's centre point: the flange pose composed with the tool's
// tcp_location (both x, y, z, qw, qx, qy, qz). The flange itself has an identity location.
std::array<float, 7> TcpPose(const SimState& state) {
  const std::array<float, 7>& f = state.flange_pose;
  std::array<float, 7> t{0, 0, 0, 1, 0, 0, 0};
  for (const auto& tool : state.tools) {
    if (tool.name == state.active_tool) t = tool.tcp_location;
  }
  // A tool stored without an orientation (all-zero quaternion) keeps the flange's.
  if (t[3] == 0.0f && t[4] == 0.0f && t[5] == 0.0f && t[6] == 0.0f) t[3] = 1.0f;
  const double fw = f[3], fx = f[4], fy = f[5], fz = f[6];
  const double tw = t[3], tx = t[4], ty = t[5], tz = t[6];
  // Flange rotation applied to the tool's offset: v + 2 w (q x v) + 2 q x (q x v).
  const double vx = t[0], vy = t[1], vz = t[2];
  const double cx = fy * vz - fz * vy, cy = fz * vx - fx * vz, cz = fx * vy - fy * vx;
  const double ox = vx + 2 * (fw * cx + fy * cz - fz * cy);
  const double oy = vy + 2 * (fw * cy + fz * cx - fx * cz);
  const double oz = vz + 2 * (fw * cz + fx * cy - fy * cx);
  return {static_cast<float>(f[0] + ox),
          static_cast<float>(f[1] + oy),
          static_cast<float>(f[2] + oz),
          static_cast<float>(fw * tw - fx * tx - fy * ty - fz * tz),
          static_cast<float>(fw * tx + fx * tw + fy * tz - fz * ty),
          static_cast<float>(fw * ty - fx * tz + fy * tw + fz * tx),
          static_cast<float>(fw * tz + fx * ty - fy * tx + fz * tw)};
}

}  // namespace

void FillRealtimeStates(const SimState& state, oxa_msgs::msg::RealtimeStates& sample) {
  sample.system_status.program_running = state.program_running();
  sample.system_status.timeliness_failures = state.timeliness_failures;
  sample.system_status.ctrl_mode = state.ctrl_mode;
  sample.gripper_states.width = state.gripper_width;
  sample.gripper_states.force = state.gripper_force;
  sample.gripper_states.is_moving = state.gripper_moving;
}

void FillBasicData(const SimState& state, std::chrono::system_clock::time_point wall_time,
                   norvak_vyk_msgs::msg::AllBasicStreamData& sample) {
  sample.system_status.system_state = state.system_state;
  sample.system_status.safety_state = state.safety_state;
  sample.system_status.safety_inputs = state.safety_inputs;
  sample.system_status.digital_inputs = state.digital_inputs;
  const std::size_t groups = state.groups.size();
  const std::array<float, 7> tcp_pose = TcpPose(state);
  sample.joint_groups.resize(groups);
  sample.joint_data.resize(groups);
  sample.cartesian_data.resize(groups);
  for (std::size_t i = 0; i < groups; ++i) {
    const SimJointGroup& group = state.groups[i];
    const std::size_t n = group.q.size();
    const std::vector<double>& dq = group.held_dq.size() == n ? group.held_dq : group.dq;
    sample.joint_groups[i] = group.group;
    auto& joints = sample.joint_data[i];
    Assign(joints.link_position, group.q);
    Assign(joints.motor_position, group.q);
    Assign(joints.link_velocity, dq);
    Assign(joints.motor_velocity, dq);
    // Torques of the arm holding itself against gravity, from the engine at these joints;
    // in torque mode the desired torques are the command (plus gravity when compensated).
    const SimGroupMotion& motion = group.motion;
    joints.torque.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      // Without the engine: a load on the arm's first four joints (after the external axes).
      const bool loaded = j >= state.dof_e && j - state.dof_e < 4;
      joints.torque[j] = motion.computed && j < motion.gravity.size()
                             ? static_cast<float>(motion.gravity[j])
                             : static_cast<float>(loaded ? 12.0 * std::sin(group.q[j] + 0.3) : 0.8);
    }
    joints.torque_des = joints.torque;
    if (motion.tau_command.size() == n) {
      for (std::size_t j = 0; j < n; ++j) {
        joints.torque_des[j] = static_cast<float>(
            motion.tau_command[j] + (motion.gravity_compensated ? joints.torque[j] : 0.0f));
      }
    }
    joints.torque_dot.assign(n, 0.0f);
    joints.torque_ext.assign(n, 0.0f);
    joints.torque_interact.assign(n, 0.0f);
    joints.temperature.assign(n, 36.5f);
    // One (x, y, z) triple per link, for forces and positions alike.
    joints.link_contact_force.assign(3 * n, 0.0f);
    joints.link_contact_pos.assign(3 * n, 0.0f);
    auto& cart = sample.cartesian_data[i];
    if (motion.computed) {
      cart.flange_pose = motion.flange_pose;
      cart.tcp_pose = motion.tcp_pose;
      cart.tcp_twist = motion.tcp_twist;
    } else {
      cart.flange_pose = state.flange_pose;
      cart.tcp_pose = tcp_pose;
      cart.tcp_twist = {};
    }
    cart.tcp_wrench_local = {};
    cart.raw_tcp_wrench_local = {};
    cart.raw_ft_sensor = {};
  }
  if (state.frozen_server_time) {
    sample.server_time.sec = state.frozen_server_time->first;
    sample.server_time.nanosec = state.frozen_server_time->second;
  } else {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall_time.time_since_epoch()).count();
    sample.server_time.sec = static_cast<int32_t>(ns / 1000000000);
    sample.server_time.nanosec = static_cast<uint32_t>(ns % 1000000000);
  }
}

}  // namespace norvak::sim
