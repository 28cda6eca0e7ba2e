#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/zel_status.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_subscriber.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "records/robot_data.h"

namespace norvak {
namespace oxa_impl {

// Collects the robot's event log: one RobotEvent per received message, oldest first, each
// also echoed to the process log at the event's level.
class VYKLogEvent {
 public:
  VYKLogEvent() = default;
  VYKLogEvent(const VYKLogEvent&) = delete;
  VYKLogEvent& operator=(const VYKLogEvent&) = delete;
  virtual ~VYKLogEvent();

  ZelSt Init(const norvak::middleware::DefaultNode& node, const std::string& suffix);

  // Runs on the listener thread after each message was taken into sample_buffer.
  void SubCallback();

  // A copy of every event received so far, in order of arrival.
  std::vector<norvak::oxa::RobotEvent> GetEvents();

  norvak_vyk_msgs::msg::EventLog sample_buffer;
  std::shared_ptr<norvak::middleware::FastDDSSubscriber<norvak_vyk_msgs::msg::EventLogPubSubType>>
      subscriber;
  std::vector<norvak::oxa::RobotEvent> event_list;
  std::mutex event_list_mutex;
};

}  // namespace oxa_impl
}  // namespace norvak
