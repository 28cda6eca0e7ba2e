// The far end of a request/reply channel for tests: answers each Probe request with a Probe
// reply carrying the same id and "echo:" + text. A request whose first value is positive makes
// the peer wait that many seconds before answering. An extra reply, with the id + 1000, can
// follow the answer or come right before it.
//
// A peer may also be laid out as a robot process that is restarted (see Layout): its request
// reader made first, so that it keeps its entity id while the reply writer's moves, and it may
// answer only its first requests and hold the rest, printing what it takes. Requests it takes
// before its reply writer exists are kept and answered, in order, once the writer is made.
#pragma once

#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/match_change.h"
#include "probe_message.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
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

  struct Layout {
    // Writers, each on a topic of its own, made between the request reader and the reply writer:
    // the reply writer's entity id moves by that many, the reader's stays.
    int writer_shift = 0;
    // Readers, each on a topic of its own, made there as well: the reply writer's entity id moves
    // by that many more, but it is still announced as the process's first writer.
    int reader_shift = 0;
    // Requests answered; later ones are taken and held, never answered (-1: all).
    int answers = -1;
    // Prints each request taken, a line each on standard output: "answered <id>" or "held <id>";
    // and "matched <n>" when its reply writer matched its n-th reader (a volatile writer sends a
    // reader nothing written before that).
    bool report = false;
  };

  EchoPeer(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
           Extra extra = Extra::kNone)
      : extra_(extra), writer_made_(true) {  // made before any request can come
    MakeReplyWriter(participant, name);
    MakeRequestReader(participant, name);
  }

  EchoPeer(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
           const Layout& layout)
      : extra_(Extra::kNone), answers_(layout.answers), report_(layout.report) {
    MakeRequestReader(participant, name);
    for (int i = 0; i < layout.writer_shift; ++i) {
      shift_.push_back(std::make_unique<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>>(
          participant, name + "_shift" + std::to_string(i)));
      shift_.back()->InitializeDefaultProfile(1);
    }
    for (int i = 0; i < layout.reader_shift; ++i) {
      shifted_readers_.push_back(
          std::make_unique<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>>(
              participant, name + "_shifted" + std::to_string(i), [] {}, &ignored_, 1));
      shifted_readers_.back()->InitializeDefaultProfile(1);
    }
    MakeReplyWriter(participant, name);
    // Requests taken meanwhile were kept: they are answered here, in the order they came, before
    // the receiving thread answers any later one.
    for (;;) {
      Request request;
      {
        const std::lock_guard<std::mutex> lock(early_mutex_);
        if (early_.empty()) {
          writer_made_ = true;
          break;
        }
        request = std::move(early_.front());
        early_.pop_front();
      }
      Serve(request);
    }
  }

  ~EchoPeer() { request_sub_.reset(); }

  int requests() const { return requests_; }

  // Arrival time of each request and the time its (first) reply was written, in order.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> Log() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

 private:
  void MakeReplyWriter(eprosima::fastdds::dds::DomainParticipant* participant,
                       const std::string& name) {
    reply_pub_ = std::make_shared<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>>(
        participant, name + "_reply");
    if (report_) {
      reply_pub_->OnReaderMatched([this](const auto&, norvak::middleware::MatchChange change) {
        if (change == norvak::middleware::MatchChange::kMatched) Report("matched", ++matched_);
      });
    }
    reply_pub_->InitializeDefaultProfile(10);
  }

  void MakeRequestReader(eprosima::fastdds::dds::DomainParticipant* participant,
                         const std::string& name) {
    request_sub_ = std::make_shared<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>>(
        participant, name + "_request", [this] { OnRequest(); }, &request_, 1);
    request_sub_->InitializeDefaultProfile(10);
  }

  void Report(const char* what, std::uint32_t id) {
    if (!report_) return;
    std::printf("%s %u\n", what, static_cast<unsigned>(id));
    std::fflush(stdout);
  }

  struct Request {
    msg::Probe probe;
    Clock::time_point arrived;
  };

  // On the library's receiving thread, which may hold the library's locks: no lock of the peer is
  // held while the peer makes its endpoints, so this never waits for that.
  void OnRequest() {
    Request request{request_, Clock::now()};
    {
      const std::lock_guard<std::mutex> lock(early_mutex_);
      if (!writer_made_) {
        early_.push_back(std::move(request));
        return;
      }
    }
    Serve(request);
  }

  void Serve(const Request& request) {
    if (answers_ >= 0 && requests_ >= answers_) {
      ++requests_;
      Report("held", request.probe.id);
      return;
    }
    ++requests_;
    if (!request.probe.values.empty() && request.probe.values[0] > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(request.probe.values[0]));
    }
    msg::Probe reply = request.probe;
    reply.text = "echo:" + request.probe.text;
    msg::Probe extra = reply;
    extra.id += 1000;
    if (extra_ == Extra::kBefore) reply_pub_->Write(extra);
    reply_pub_->Write(reply);
    const auto answered = Clock::now();
    if (extra_ == Extra::kAfter) reply_pub_->Write(extra);
    Report("answered", reply.id);
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.emplace_back(request.arrived, answered);
  }

  Extra extra_;
  int answers_ = -1;
  bool report_ = false;
  msg::Probe request_;
  // Requests taken before the reply writer was made, and whether it is; the lock is held for no
  // call into the DDS library.
  std::mutex early_mutex_;
  bool writer_made_ = false;
  std::deque<Request> early_;
  std::atomic<int> requests_{0};
  std::atomic<std::uint32_t> matched_{0};  // readers its reply writer matched
  mutable std::mutex log_mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> log_;
  std::shared_ptr<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>> reply_pub_;
  std::shared_ptr<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>> request_sub_;
  std::vector<std::unique_ptr<norvak::middleware::FastDDSPublisher<msg::ProbePubSubType>>> shift_;
  msg::Probe ignored_;
  std::vector<std::unique_ptr<norvak::middleware::FastDDSSubscriber<msg::ProbePubSubType>>>
      shifted_readers_;
};

}  // namespace norvak_test
