// The far end of a request/reply channel for tests: answers each Probe request with a Probe
// reply carrying the same id and "echo:" + text. A request whose first value is positive makes
// the peer wait that many seconds before answering. An extra reply, with the id + 1000, can
// follow the answer or come right before it.
#pragma once

#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "probe_message.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvak_test {

class EchoPeer {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Extra { kNone, kAfter, kBefore };

  EchoPeer(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
           Extra extra = Extra::kNone)
      : extra_(extra) {
    reply_pub_ = std::make_shared<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>>(
        participant, name + "_reply");
    reply_pub_->InitializeDefaultProfile(10);
    request_sub_ = std::make_shared<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>>(
        participant, name + "_request", [this] { OnRequest(); }, &request_, 1);
    request_sub_->InitializeDefaultProfile(10);
  }

  ~EchoPeer() { request_sub_.reset(); }

  int requests() const { return requests_; }

  // Arrival time of each request and the time its (first) reply was written, in order.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> Log() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

 private:
  void OnRequest() {
    const auto arrived = Clock::now();
    ++requests_;
    if (!request_.values.empty() && request_.values[0] > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(request_.values[0]));
    }
    msg::Probe reply = request_;
    reply.text = "echo:" + request_.text;
    msg::Probe extra = reply;
    extra.id += 1000;
    if (extra_ == Extra::kBefore) reply_pub_->Write(extra);
    reply_pub_->Write(reply);
    const auto answered = Clock::now();
    if (extra_ == Extra::kAfter) reply_pub_->Write(extra);
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.emplace_back(arrived, answered);
  }

  Extra extra_;
  msg::Probe request_;
  std::atomic<int> requests_{0};
  mutable std::mutex log_mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> log_;
  std::shared_ptr<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>> reply_pub_;
  std::shared_ptr<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>> request_sub_;
};

}  // namespace norvak_test
