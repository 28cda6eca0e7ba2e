// The far end of a request/reply channel that answers like a slow robot: the reply to each
// Probe request (same id, "echo:" + text) leaves the set delay after the request came, in the
// order the requests came. Replies to the requests chosen by Lose are never sent.
#pragma once

#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "probe_message.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace norvak_test {

class OrderedLatePeer {
 public:
  using Clock = std::chrono::steady_clock;

  OrderedLatePeer(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name) {
    reply_pub_ = std::make_shared<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>>(
        participant, name + "_reply");
    reply_pub_->InitializeDefaultProfile(10);
    request_sub_ = std::make_shared<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>>(
        participant, name + "_request", [this] { OnRequest(); }, &request_, 1);
    request_sub_->InitializeDefaultProfile(10);
    sender_ = std::thread([this] { Send(); });
  }

  ~OrderedLatePeer() {
    request_sub_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    due_.notify_all();
    sender_.join();
  }

  int requests() const { return requests_; }

  // For the requests that come from now on.
  void SetDelay(Clock::duration delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }
  // The replies to these requests are lost: 0 is the next request to come, 1 the one after it.
  void Lose(const std::set<int>& from_next) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int k : from_next) lost_.insert(requests_ + k);
  }

 private:
  struct Pending {
    Clock::time_point due;
    msg::Probe reply;
    bool lost;
  };

  void OnRequest() {
    msg::Probe reply = request_;
    reply.text = "echo:" + request_.text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back({Clock::now() + delay_, reply, lost_.count(requests_) > 0});
      ++requests_;
    }
    due_.notify_all();
  }

  void Send() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (pending_.empty()) {
        due_.wait(lock);
        continue;
      }
      if (Clock::now() < pending_.front().due) {
        due_.wait_until(lock, pending_.front().due);
        continue;
      }
      Pending next = pending_.front();
      pending_.pop_front();
      lock.unlock();
      if (!next.lost) reply_pub_->Write(next.reply);
      lock.lock();
    }
  }

  Clock::duration delay_{};  // guarded by mutex_
  std::set<int> lost_;       // guarded by mutex_
  msg::Probe request_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable due_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  std::shared_ptr<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>> reply_pub_;
  std::shared_ptr<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>> request_sub_;
  std::thread sender_;
};

}  // namespace norvak_test
