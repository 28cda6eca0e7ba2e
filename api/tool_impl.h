// Tool's private implementation, shared by its sources.
#pragma once

#include <cstdint>
#include <string>

#include "api/accessory.h"
#include "api/tool.h"

namespace norvak::oxa {

class Tool::Impl : public accessory::Frame {
 public:
  static constexpr const char* kClass = "Tool";
  static constexpr const char* kThing = "tool";
  static constexpr const char* kFlange = "Flange";
  static constexpr std::uint16_t kListId = 36;
  static constexpr std::uint16_t kAddId = 30;
  static constexpr std::uint16_t kUpdateId = 31;
  static constexpr std::uint16_t kRemoveId = 32;
  static constexpr std::uint16_t kSwitchId = 33;

  explicit Impl(accessory::RobotLink link) : Frame(kClass, std::move(link)) {}

  // Sends one change of the tool table and waits once the robot took it.
  void SendChange(const char* op, std::uint16_t id, const std::string& name,
                  const ToolParams& params) const;
};

}  // namespace norvak::oxa
