#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cancellation_held_off.h"
#include "base/zel_status.h"
#include "client/motion_commands_pub.h"
#include "client/operations_rpc.h"
#include "client/realtime_states_sub.h"
#include "client/timeliness_monitor.h"
#include "client/vyk_data_rpc.h"
#include "client/vyk_data_stream.h"
#include "client/vyk_log_event.h"
#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/std_msgs/msg/Bool.h"

namespace norvak {
namespace oxa_impl {

// The client core of one robot connection: the two DDS participants, the services that
// talk to the robot, the heartbeat and the connection and timeliness monitors. Members are
// public because the robot interface, the accessories and the model use the services and
// flags directly. Declaration order matters: endpoints are destroyed before participants.
class OXAClient {
 public:
  OXAClient(const std::vector<std::string>& allow_list, bool verbose);
  OXAClient(const OXAClient&) = delete;
  OXAClient& operator=(const OXAClient&) = delete;
  virtual ~OXAClient();

  // Opens the channels for the robot with this serial number and, unless lite, starts the
  // monitors and waits up to 2 s for the robot. Throws std::runtime_error on failure. The
  // set-up runs whole; a cancellation of the calling thread acts in the wait for the robot.
  void Init(const std::string& serial, bool lite);
  ZelSt InitMiddleware(const std::string& serial, bool lite);

  void MonitorConnection(const RealtimeStatesSub& rt_states);
  void MonitorTimeliness(RealtimeStatesSub& rt_states);

 private:
  // Made first and destroyed last: the members are made and torn down with cancellation held
  // off (whoever ends the client, a cancelled thread or one unwinding an exception), since
  // acting on a cancellation inside a destructor would end the process.
  base::CancellationHeldOffForMembers members_held_off_;

 public:
  norvak::middleware::DefaultNode default_node;
  norvak::middleware::RealtimeUdpNode rt_udp_node;
  VYKDataRpc vyk_data_rpc;
  VYKDataStream vyk_data_stream;
  VYKLogEvent vyk_log_event;
  RealtimeStatesSub rt_states_sub;
  MotionCommandsPub motion_commands_pub;
  OperationsRPC operations_rpc;
  std::thread connection_monitor;
  std::thread timeliness_monitor;
  std::atomic<bool> connected{false};
  std::atomic<bool> timeliness_limit_reached{false};
  std::atomic<bool> stop{false};
  std::shared_ptr<norvak::middleware::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>
      heartbeat_pub;
  bool verbose;
  std::atomic<double> timeliness_limit_percent{2.0};
  std::deque<TimelinessSample> failure_history;
};

// The topic suffix of a serial number: every '-' becomes '_'.
std::string TopicSuffix(const std::string& serial);

}  // namespace oxa_impl
}  // namespace norvak
