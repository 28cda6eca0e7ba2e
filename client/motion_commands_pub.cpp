#include "client/motion_commands_pub.h"

#include "middleware/log.h"

#include "base/loop_timer.h"

namespace norvak {
namespace oxa_impl {

namespace {
// Never destroyed: a constructor under way when the program exits still reads it.
constexpr const char* kMotionCommandsTopicPrefix = "norvak_oxa/motion_commands/";
}  // namespace

ZelSt MotionCommandsPub::Init(const norvak::middleware::RealtimeUdpNode& node,
                              const std::string& suffix) {
  const std::string topic = kMotionCommandsTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating publisher on topic: {}", topic);
  auto pub = std::make_shared<
      norvak::middleware::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType>>(
      node.participant(), topic);
  // Synchronous: a write returns only once the sample is with the transport.
  pub->InitializeRealtimeSocketProfile(true);
  base::LoopTimer::msleep(100);
  publisher = std::move(pub);
  return ZelOk();
}

void MotionCommandsPub::SetJointCommands(const std::vector<oxa_msgs::msg::JointCommands>& commands,
                                         const std::vector<uint16_t>& joint_groups,
                                         uint64_t sequence_num) {
  sample.sequence_num = sequence_num;
  sample.joint_groups = joint_groups;
  sample.joint_commands = commands;
}

void MotionCommandsPub::SetCartesianCommands(
    const std::vector<oxa_msgs::msg::CartesianCommands>& commands,
    const std::vector<uint16_t>& joint_groups, uint64_t sequence_num) {
  sample.sequence_num = sequence_num;
  sample.joint_groups = joint_groups;
  sample.cartesian_commands = commands;
}

void MotionCommandsPub::Clear() {
  sample.sequence_num = 0;
  // Swapping with empty vectors releases the storage, not only the elements.
  std::vector<uint16_t>().swap(sample.joint_groups);
  std::vector<oxa_msgs::msg::JointCommands>().swap(sample.joint_commands);
  std::vector<oxa_msgs::msg::CartesianCommands>().swap(sample.cartesian_commands);
}

ZelSt MotionCommandsPub::Publish() {
  // No writer (lite client, or Init never ran): nothing can be sent.
  if (!publisher || publisher->writer() == nullptr) return ZelFault();
  if (publisher->Write(sample) != norvak::middleware::compat::kRetOk) {
    middleware::log::error("[norvak::oxa::Robot] Failed to publish motion commands message");
    return ZelFault();
  }
  return ZelOk();
}

}  // namespace oxa_impl
}  // namespace norvak
