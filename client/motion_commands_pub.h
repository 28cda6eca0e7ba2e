#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/zel_status.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"

namespace norvak {
namespace oxa_impl {

// Holds one motion-command sample that the robot interface fills and sends. Used from the
// caller's thread only, so it takes no lock.
class MotionCommandsPub {
 public:
  MotionCommandsPub() = default;
  MotionCommandsPub(const MotionCommandsPub&) = delete;
  MotionCommandsPub& operator=(const MotionCommandsPub&) = delete;
  virtual ~MotionCommandsPub() = default;

  ZelSt Init(const norvak::middleware::RealtimeUdpNode& node, const std::string& suffix);

  void SetJointCommands(const std::vector<oxa_msgs::msg::JointCommands>& commands,
                        const std::vector<uint16_t>& joint_groups, uint64_t sequence_num);
  void SetCartesianCommands(const std::vector<oxa_msgs::msg::CartesianCommands>& commands,
                            const std::vector<uint16_t>& joint_groups, uint64_t sequence_num);
  void Clear();

  // Writes the held sample once; 300000 when the writer refused it or no writer exists
  // (a lite client never creates one).
  ZelSt Publish();

  std::shared_ptr<norvak::middleware::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType>>
      publisher;
  oxa_msgs::msg::MotionCommands sample{};
};

}  // namespace oxa_impl
}  // namespace norvak
