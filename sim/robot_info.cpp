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
  for (std::size_t i = 0; i < axes; ++i) {
    state.q_min.push_back(kAxisQMin);
    state.q_max.push_back(kAxisQMax);
    state.dq_max.push_back(kAxisDqMax);
    state.tau_max.push_back(kAxisTauMax);
  }
  for (SimJointGroup& group : state.groups) {
    group.q.resize(group.q.size() + axes, 0.0);
    group.dq.resize(group.dq.size() + axes, 0.0);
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
  if (list != nullptr && joint < list->size()) (*list)[joint] = value;
}

}  // namespace norvak::sim
