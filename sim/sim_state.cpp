/*
 * Lookup and listing helpers of SimState: each Find scans its vector and returns a pointer to the
 * first entry with that name or group id, or nullptr when none matches. The list helpers add a
 * name only if it is absent. A returned pointer stays valid only until its vector grows.
 */
#include "sim/sim_state.h"

#include <algorithm>

namespace norvak::sim {

void SimState::ListTrajFile(const std::string& name) {
  if (std::find(traj_files.begin(), traj_files.end(), name) == traj_files.end()) {
    traj_files.push_back(name);
  }
}

void SimState::ListProjectIfComplete(const std::string& project) {
  if (files.count(project + ".proj") != 0 && files.count(project + ".plan") != 0 &&
      std::find(projects.begin(), projects.end(), project) == projects.end()) {
    projects.push_back(project);
  }
}

SimJointGroup* SimState::FindGroup(uint16_t group) {
  for (auto& g : groups) {
    if (g.group == group) return &g;
  }
  return nullptr;
}

SimDevice* SimState::FindDevice(const std::string& name) {
  for (auto& device : devices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

oxa_msgs::msg::ToolParams* SimState::FindTool(const std::string& name) {
  for (auto& tool : tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

}  // namespace norvak::sim
