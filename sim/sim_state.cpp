#include "sim/sim_state.h"

namespace norvak::sim {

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
