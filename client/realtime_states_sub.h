#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/zel_status.h"
#include "client/zel_enums.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "records/gripper.h"

namespace norvak {
namespace oxa_impl {

// Keeps the latest real-time states sample of the robot. The receive counter is the
// connection monitor's evidence that the robot is alive.
class RealtimeStatesSub {
 public:
  RealtimeStatesSub() = default;
  RealtimeStatesSub(const RealtimeStatesSub&) = delete;
  RealtimeStatesSub& operator=(const RealtimeStatesSub&) = delete;
  virtual ~RealtimeStatesSub();

  ZelSt Init(const norvak::middleware::RealtimeUdpNode& node, const std::string& suffix);

  // Runs on the listener thread after each sample was taken into sample_buffer.
  void SubCallback();

  uint64_t TimelinessFailures();
  norvak::oxa::GripperStates GripperStates();
  bool ProgramRunning();
  zel::ExtCtrlMode CurrExtCtrlMode();

  oxa_msgs::msg::RealtimeStates sample_buffer;
  oxa_msgs::msg::RealtimeStates latest_sample{};
  std::shared_ptr<norvak::middleware::FastDDSSubscriber<oxa_msgs::msg::RealtimeStatesPubSubType>>
      subscriber;
  std::mutex sample_mutex;
  std::atomic<uint64_t> received_count{0};
};

}  // namespace oxa_impl
}  // namespace norvak
