#include "sim/motion.h"

#include <algorithm>
#include <cmath>

namespace norvak::sim {

void StartMove(SimJointGroup& group, const std::vector<double>& target, SimClock::time_point now,
               double seconds) {
  if (target.size() != group.q.size()) return;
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
    group.dq[j] = (target[j] - group.q[j]) / seconds;
  }
}

void StopAllMotion(SimState& state) {
  for (auto& group : state.groups) {
    group.moving = false;
    group.dq.assign(group.q.size(), 0.0);
  }
}

void AdvanceState(SimState& state, SimClock::time_point now) {
  for (auto& group : state.groups) {
    if (!group.moving) continue;
    const double t = std::chrono::duration<double>(now - group.move_start).count();
    if (t >= group.move_seconds) {
      group.q = group.move_to;
      group.dq.assign(group.q.size(), 0.0);
      group.moving = false;
      continue;
    }
    const double f = std::max(0.0, t / group.move_seconds);
    for (std::size_t j = 0; j < group.q.size(); ++j) {
      group.q[j] = group.move_from[j] + f * (group.move_to[j] - group.move_from[j]);
    }
  }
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
    const double dt =
        state.last_advance == SimClock::time_point{}
            ? 0.0
            : std::min(0.1, std::chrono::duration<double>(now - state.last_advance).count());
    const float step =
        static_cast<float>(std::max(0.001, static_cast<double>(state.gripper_speed)) * dt);
    const float gap = state.gripper_target - state.gripper_width;
    if (std::fabs(gap) <= step) {
      state.gripper_width = state.gripper_target;
      state.gripper_moving = false;
      state.gripper_force = state.gripper_grasp_force;
    } else {
      state.gripper_width += gap > 0 ? step : -step;
    }
  }
  state.last_advance = now;
}

void ApplyMotionCommands(SimState& state, const oxa_msgs::msg::MotionCommands& commands,
                         SimClock::time_point now) {
  const uint16_t mode = state.ctrl_mode;
  const bool realtime = mode == code::kModeRtJointPosition || mode == code::kModeRtJointImpedance;
  const bool timed = mode == code::kModeNrtJointPosition || mode == code::kModeNrtJointImpedance ||
                     mode == code::kModeAutoRecovery;
  if (!realtime && !timed) return;
  const std::size_t n = std::min(commands.joint_groups.size(), commands.joint_commands.size());
  for (std::size_t i = 0; i < n; ++i) {
    SimJointGroup* group = state.FindGroup(commands.joint_groups[i]);
    const auto& command = commands.joint_commands[i];
    if (group == nullptr || command.q_d.size() != group->q.size()) continue;
    std::vector<double> target(command.q_d.begin(), command.q_d.end());
    if (realtime) {
      group->moving = false;
      group->q = target;
      if (command.dq_d.size() == target.size()) {
        group->dq.assign(command.dq_d.begin(), command.dq_d.end());
      } else {
        group->dq.assign(target.size(), 0.0);
      }
      continue;
    }
    // A non-real-time target: the slowest joint at its velocity limit sets the duration,
    // capped by the configured move time.
    double seconds = 0.0;
    for (std::size_t j = 0; j < target.size(); ++j) {
      const double limit = j < command.max_vel.size() && command.max_vel[j] > 0.0f
                               ? command.max_vel[j]
                               : static_cast<double>(state.dq_max[j]);
      seconds = std::max(seconds, std::fabs(target[j] - group->q[j]) / limit);
    }
    seconds = std::min(seconds, std::chrono::duration<double>(state.move_duration).count());
    if (group->moving && group->move_to == target) continue;  // same target streamed again
    StartMove(*group, target, now, seconds);
  }
}

}  // namespace norvak::sim
