/*
 * Edits the joint data the simulated robot reports. AddExternalAxes prepends axis limits and
 * zeroed joint values, and SetJointLimitValue overwrites one entry of the chosen limit list.
 */
#include "sim/robot_info.h"

#include <vector>

namespace norvak::sim {

namespace {

// Limits of a linear external axis (a track): metres, metres per second, newtons.
constexpr float kAxisQMin = -1.5f;
constexpr float kAxisQMax = 1.5f;
constexpr float kAxisDqMax = 0.8f;
constexpr float kAxisTauMax = 400.0f;

}  // namespace

void AddExternalAxes(SimState& state, std::size_t axes) {
  state.dof_e = axes;
  // Inserting at the front keeps the arm joints last: with 2 axes on a 7-joint arm each list has 9
  // entries, and indices 0 and 1 are the axes.
  state.q_min.insert(state.q_min.begin(), axes, kAxisQMin);
  state.q_max.insert(state.q_max.begin(), axes, kAxisQMax);
  state.dq_max.insert(state.dq_max.begin(), axes, kAxisDqMax);
  state.tau_max.insert(state.tau_max.begin(), axes, kAxisTauMax);
  for (SimJointGroup& group : state.groups) {
    group.q.insert(group.q.begin(), axes, 0.0);
    group.dq.insert(group.dq.begin(), axes, 0.0);
  }
}

void SetJointLimitValue(SimState& state, SimRobot::JointLimit limit, std::size_t joint,
                        float value) {
  std::vector<float>* list = nullptr;
  switch (limit) {
    case SimRobot::JointLimit::kQMin:
      list = &state.q_min;
      break;
    case SimRobot::JointLimit::kQMax:
      list = &state.q_max;
      break;
    case SimRobot::JointLimit::kDqMax:
      list = &state.dq_max;
      break;
    case SimRobot::JointLimit::kTauMax:
      list = &state.tau_max;
      break;
  }
  // An enum value outside the switch leaves list null, so nothing changes.
  if (list != nullptr && joint < list->size()) (*list)[joint] = value;
}

}  // namespace norvak::sim
