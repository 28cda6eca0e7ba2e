// A bare client of the simulated robot built from the middleware alone (no client core):
// both request/reply channels, the three streams it reads and the two it writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_rpc_client.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/std_msgs/msg/Bool.h"

namespace norvak::sim::testing {

namespace mw = norvak::middleware;

// Holds one client's endpoints and the state its readers fill in. Every reader callback updates
// that state under mu_ and then wakes cv_. All the waits share that one condition variable, so any
// arriving sample or event makes each waiter re-check its own condition.
class RawClient {
 public:
  using OpRpc =
      mw::FastDDSRpcClient<oxa_msgs::msg::RPCRequestPubSubType, oxa_msgs::msg::RPCReplyPubSubType>;
  using QueryRpc = mw::FastDDSRpcClient<norvak_vyk_msgs::msg::RPCRequestPubSubType,
                                        norvak_vyk_msgs::msg::RPCReplyPubSubType>;

  explicit RawClient(const std::string& serial) : suffix_(serial) {
    // Hyphens become underscores in the topic suffix, so the serial "ab-12" yields topics such as
    // "norvak_oxa/RPC/ab_12".
    for (auto& c : suffix_) c = c == '-' ? '_' : c;
    // Both request/reply channels and the event reader live on the default node's participant. The
    // two stream readers and both writers live on the real-time node's participant.
    ops_ = std::make_unique<OpRpc>(default_node_.participant(), "norvak_oxa/RPC/" + suffix_);
    queries_ = std::make_unique<QueryRpc>(default_node_.participant(),
                                          "norvak_vyk/non_stream_rpc/" + suffix_);
    // The subscriber is handed &rt_buffer_ for the incoming sample. The callback copies it out at
    // once through Take, so readers of the class only ever see rt_latest_.
    rt_sub_ = std::make_unique<mw::FastDDSSubscriber<oxa_msgs::msg::RealtimeStatesPubSubType>>(
        rt_node_.participant(), "norvak_oxa/rt_states/" + suffix_,
        [this] { Take(rt_buffer_, rt_latest_, rt_count_); }, &rt_buffer_, 1);
    rt_sub_->InitializeRealtimeSocketProfile();
    data_sub_ =
        std::make_unique<mw::FastDDSSubscriber<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>>(
            rt_node_.participant(), "norvak_vyk/basic_stream_data/" + suffix_,
            [this] { Take(data_buffer_, data_latest_, data_count_); }, &data_buffer_, 1);
    data_sub_->InitializeRealtimeSocketProfile();
    event_sub_ = std::make_unique<mw::FastDDSSubscriber<norvak_vyk_msgs::msg::EventLogPubSubType>>(
        default_node_.participant(), "norvak_vyk/robot_log/" + suffix_,
        [this] {
          {
            // The event is copied into events_ under the lock. The list only grows: nothing in
            // this class removes events.
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back(event_buffer_);
          }
          // The notification is sent after the lock is released, so woken waiters do not
          // immediately block on mu_.
          cv_.notify_all();
        },
        &event_buffer_, 1);
    event_sub_->InitializeDefaultProfile(10);
    motion_pub_ = std::make_unique<mw::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType>>(
        rt_node_.participant(), "norvak_oxa/motion_commands/" + suffix_);
    motion_pub_->InitializeRealtimeSocketProfile(true);
    heartbeat_pub_ = std::make_unique<mw::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
        rt_node_.participant(), "norvak_oxa/heartbeat/" + suffix_);
    heartbeat_pub_->InitializeRealtimeSocketProfile(false);
  }

  // One exchange on the operation channel; `received` tells whether a reply came.
  oxa_msgs::msg::RPCReply Call(oxa_msgs::msg::RPCRequest request, bool* received = nullptr,
                               double timeout_sec = 2.0) {
    oxa_msgs::msg::RPCReply reply;
    // When no reply arrives in time, `reply` stays default-constructed and is still returned.
    // Passing `received` is the only way to tell that case apart from a real reply.
    const bool ok = ops_->SendRequestAndGetReply(request, reply, timeout_sec);
    if (received != nullptr) *received = ok;
    return reply;
  }

  // This shorthand uses the 2 s default timeout and never reports whether a reply came.
  oxa_msgs::msg::RPCReply Call(uint16_t id, std::vector<int32_t> ints = {},
                               std::vector<std::string> strings = {}) {
    oxa_msgs::msg::RPCRequest request;
    request.procedure_id = id;
    request.int_args = std::move(ints);
    request.string_args = std::move(strings);
    // The request is passed by value, so the moved-in vectors travel with this copy only.
    return Call(request);
  }

  norvak_vyk_msgs::msg::RPCReply Query(uint16_t id, bool* received = nullptr,
                                       double timeout_sec = 2.0) {
    norvak_vyk_msgs::msg::RPCRequest request;
    // The query channel keys its requests by request_id where the operation channel uses
    // procedure_id.
    request.request_id = id;
    norvak_vyk_msgs::msg::RPCReply reply;
    const bool ok = queries_->SendRequestAndGetReply(request, reply, timeout_sec);
    if (received != nullptr) *received = ok;
    return reply;
  }

  bool PublishMotion(oxa_msgs::msg::MotionCommands& commands) {
    // A true result means only that Write returned kRetOk, not that the robot received the
    // command.
    return motion_pub_->Write(commands) == mw::compat::kRetOk;
  }
  bool PublishHeartbeat() {
    // The heartbeat is a default-constructed Bool; only its arrival matters here.
    std_msgs::msg::Bool beat;
    return heartbeat_pub_->Write(beat) == mw::compat::kRetOk;
  }

  uint64_t rt_count() {
    // Each accessor returns a copy taken under the lock: a snapshot that later samples do not
    // change.
    std::lock_guard<std::mutex> lock(mu_);
    return rt_count_;
  }
  uint64_t data_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_count_;
  }
  oxa_msgs::msg::RealtimeStates rt_latest() {
    std::lock_guard<std::mutex> lock(mu_);
    return rt_latest_;
  }
  norvak_vyk_msgs::msg::AllBasicStreamData data_latest() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_latest_;
  }
  std::vector<norvak_vyk_msgs::msg::EventLog> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  // Waits until `pred` holds for a newly received sample of the stream (checked under the
  // lock after each sample); false after `timeout`.
  template <class Pred>
  bool WaitRt(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock<std::mutex> lock(mu_);
    // The rt_count_ > 0 guard keeps `pred` from ever seeing the default-constructed rt_latest_
    // before any sample has arrived. wait_for re-evaluates the lambda after every wake-up on cv_,
    // including those caused by the other streams or by events.
    return cv_.wait_for(lock, timeout, [&] { return rt_count_ > 0 && pred(rt_latest_); });
  }
  template <class Pred>
  bool WaitData(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return data_count_ > 0 && pred(data_latest_); });
  }
  bool WaitRtCount(uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock<std::mutex> lock(mu_);
    // `count` is an absolute total since construction. To wait for N more samples, pass rt_count()
    // + N.
    return cv_.wait_for(lock, timeout, [&] { return rt_count_ >= count; });
  }
  // This wait has no default timeout. `count` covers every event received since construction.
  bool WaitEvents(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  template <class T>
  void Take(const T& buffer, T& latest, uint64_t& count) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      latest = buffer;
      ++count;
    }
    cv_.notify_all();
  }

  std::string suffix_;
  // These in-class initialisers run before the constructor body creates the endpoints that use the
  // nodes' participants. Both nodes are given only 127.0.0.1.
  mw::DefaultNode default_node_{"sim_test_default_node", 0, 10, {"127.0.0.1"}};
  mw::RealtimeUdpNode rt_node_{"sim_test_rt_udp_node", 10, {"127.0.0.1"}};

  std::mutex mu_;
  std::condition_variable cv_;
  oxa_msgs::msg::RealtimeStates rt_buffer_, rt_latest_;
  norvak_vyk_msgs::msg::AllBasicStreamData data_buffer_, data_latest_;
  norvak_vyk_msgs::msg::EventLog event_buffer_;
  std::vector<norvak_vyk_msgs::msg::EventLog> events_;
  // These counters start at zero and only grow. WaitRt and WaitData rely on the zero start to know
  // that no sample has arrived yet.
  uint64_t rt_count_ = 0;
  uint64_t data_count_ = 0;

  // Endpoints after the buffers and nodes: they go first.
  std::unique_ptr<OpRpc> ops_;
  std::unique_ptr<QueryRpc> queries_;
  std::unique_ptr<mw::FastDDSSubscriber<oxa_msgs::msg::RealtimeStatesPubSubType>> rt_sub_;
  std::unique_ptr<mw::FastDDSSubscriber<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>>
      data_sub_;
  std::unique_ptr<mw::FastDDSSubscriber<norvak_vyk_msgs::msg::EventLogPubSubType>> event_sub_;
  std::unique_ptr<mw::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType>> motion_pub_;
  std::unique_ptr<mw::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_pub_;
};

}  // namespace norvak::sim::testing
