// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for the first reply on name + "_reply" or a time-out. Replies are matched by time alone;
// callers check the identifier the peer echoes.
#pragma once

#include "base/loop_timer.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/message_of.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace norvak {
namespace middleware {

template <typename Req, typename Rep>
class FastDDSRpcClient {
 public:
  using Request = MessageOf<Req>;
  using Reply = MessageOf<Rep>;

  // Creates both endpoints (default profile, depth 10) on the participant, which must outlive
  // this object. Throws the endpoints' std::runtime_error when one cannot be created.
  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant,
                   const std::string& name) {
    request_pub_ = std::make_shared<FastDDSPublisher<Req>>(participant, name + "_request");
    request_pub_->InitializeDefaultProfile(10);
    base::LoopTimer::msleep(100);
    reply_sub_ = std::make_shared<FastDDSSubscriber<Rep>>(
        participant, name + "_reply", [this] { OnServerReply(); }, &taken_reply_, 1);
    reply_sub_->InitializeDefaultProfile(10);
    base::LoopTimer::msleep(100);
  }

  // The reply reader goes first: no reply callback may run while the locks and buffers it
  // uses are destroyed.
  virtual ~FastDDSRpcClient() {
    reply_sub_.reset();
    request_pub_.reset();
  }

  FastDDSRpcClient(const FastDDSRpcClient&) = delete;
  FastDDSRpcClient& operator=(const FastDDSRpcClient&) = delete;

  // Writes the request and waits up to timeout_sec (infinity: without limit) for a reply.
  // True: a reply arrived and was copied into reply. False: the write failed or no reply came
  // in time; reply is untouched. Calls on one client run one after another.
  // Throws std::invalid_argument when timeout_sec is below the double epsilon (or not a number).
  bool SendRequestAndGetReply(Request& request, Reply& reply, double timeout_sec) {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    if (!(timeout_sec >= std::numeric_limits<double>::epsilon())) {
      throw std::invalid_argument("timeout_sec must be greater than 0");
    }
    DiscardStaleReplies();
    std::future<bool> future;
    {
      // Armed before the write, so a reply that beats the waiting thread is not lost.
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      reply_promise_ = std::promise<bool>();
      future = reply_promise_.get_future();
      waiting_ = true;
    }
    if (request_pub_->Write(request) != compat::kRetOk) {
      Disarm();
      return false;
    }
    if (std::isinf(timeout_sec)) {
      future.wait();
    } else {
      const uint32_t ms = TimeoutMilliseconds(timeout_sec);
      // Below 1 ms there is nothing to wait for: only a reply that is already in counts.
      if (ms > 0) {
        future.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
      }
    }
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    waiting_ = false;
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    reply = completed_reply_;
    return true;
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. Only
  // the first reply while a call waits completes it; any other reply is dropped.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (!waiting_) return;
    waiting_ = false;
    std::swap(completed_reply_, taken_reply_);
    reply_promise_.set_value(true);
  }

 private:
  static uint32_t TimeoutMilliseconds(double timeout_sec) {
    const double ms = std::trunc(timeout_sec * 1000.0);
    if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
      return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(ms);
  }

  void Disarm() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    waiting_ = false;
  }

  // Replies still queued in the reader answer earlier requests; they must not complete the
  // call that is about to start. The library runs the listener under the reader's lock, so
  // once this returns no reply taken before it can still reach OnServerReply: the call is
  // armed only afterwards. Runs without reply_mutex_, which the listener takes under that lock.
  void DiscardStaleReplies() {
    auto* reader = reply_sub_->reader();
    eprosima::fastdds::dds::SampleInfo info;
    while (reader->take_next_sample(&stale_reply_, &info) == compat::kRetOk) {
    }
  }

  // Declared before the endpoints, so that they outlive the reply reader also when a
  // constructor fails half-way.
  std::mutex call_mutex_;
  std::mutex reply_mutex_;
  Reply taken_reply_{};      // written by the listener thread only
  Reply completed_reply_{};  // guarded by reply_mutex_
  Reply stale_reply_{};      // used under call_mutex_ only
  std::promise<bool> reply_promise_;
  std::atomic<bool> waiting_{false};  // changed under reply_mutex_
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
