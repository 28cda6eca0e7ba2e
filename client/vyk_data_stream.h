#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/zel_status.h"
#include "client/zel_enums.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "records/robot_data.h"

namespace norvak {
namespace oxa_impl {

// Keeps the newest robot data-stream sample and answers queries about it. Every query reads
// under sample_mutex, so a caller never sees a half-copied sample.
class VYKDataStream {
 public:
  VYKDataStream() = default;
  VYKDataStream(const VYKDataStream&) = delete;
  VYKDataStream& operator=(const VYKDataStream&) = delete;
  virtual ~VYKDataStream();

  ZelSt Init(const norvak::middleware::RealtimeUdpNode& node, const std::string& suffix);

  // Runs on the listener thread after each sample was taken into sample_buffer: copies it
  // as it is. A sample with invalid or repeated joint groups, mismatched counts or per-joint
  // lists of another length than the robot's joint count gives empty results and an error
  // line from the queries that need those parts.
  void SubCallback();

  // The robot's joint count (per joint group): the length every per-joint list of a sample
  // must have for GetRobotStates to take it. 0 (the start value): lengths are not checked.
  void SetJointCount(std::size_t count);

  // The status fields of the latest sample, read together.
  struct StatusSnapshot {
    bool received = false;  // false until the first sample has arrived
    zel::SystemState system_state = zel::SystemState::UNKNOWN;
    zel::SafetyBoardState safety_state = zel::SafetyBoardState::STARTUP;
    std::array<bool, 8> safety_inputs{};
  };
  StatusSnapshot GetStatusSnapshot();
  // True once a sample has arrived.
  bool SampleReceived();

  zel::SystemState GetSystemState();
  zel::SafetyBoardState SafetyBoardState();
  std::array<bool, 8> SafetyInputs();
  std::array<bool, 24> GetDigitalInput();
  std::vector<norvak::oxa::JointGroup> GetJointGroups();
  std::map<norvak::oxa::JointGroup, norvak::oxa::RobotStates> GetRobotStates();
  // GetRobotStates with whether the latest sample was refused (its states are then empty):
  // a sample that does not fit the robot tells nothing about its joints. The default sample,
  // before the first one has arrived, is not refused.
  struct RobotStatesReading {
    std::map<norvak::oxa::JointGroup, norvak::oxa::RobotStates> states;
    bool refused = false;
  };
  RobotStatesReading ReadRobotStates();
  std::map<norvak::oxa::JointGroup, std::vector<float>> GetMultiContactForces();
  std::map<norvak::oxa::JointGroup, std::vector<float>> GetMultiContactPositions();

  // Fills tcp_wrench and raw_tcp_wrench: the local wrenches rotated by the orientation of
  // tcp_pose. Touches no state of the service.
  void SetExtWrenchInWorld(norvak::oxa::RobotStates& states);

  norvak_vyk_msgs::msg::AllBasicStreamData sample_buffer;
  norvak_vyk_msgs::msg::AllBasicStreamData latest_sample{};
  bool sample_received = false;  // guarded by sample_mutex
  std::size_t joint_count = 0;   // guarded by sample_mutex
  // Samples received so far: a wait on the robot's data can tell that the stream stopped.
  std::atomic<uint64_t> received_count{0};
  std::shared_ptr<
      norvak::middleware::FastDDSSubscriber<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>>
      subscriber;
  std::mutex sample_mutex;
};

}  // namespace oxa_impl
}  // namespace norvak
