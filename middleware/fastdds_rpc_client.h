// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for its answer on name + "_reply" or a time-out. The wire carries no caller, so replies are
// matched by time and by what the caller recognises in them: a reply can only answer a request
// written before it arrived, and the caller's check decides whether it answers this one.
#pragma once

#include "base/loop_timer.h"
#include "middleware/exit_gate.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/message_of.h"

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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

  // Whether a reply answers the request of the running exchange (for example: it echoes the
  // request's identifier). Runs on the listener thread; must neither throw nor block.
  using AnswerCheck = std::function<bool(const Reply&)>;

  // One exchange. Writes the request and waits up to timeout_sec (infinity: without limit) for
  // a reply that answers it; when a wait ends without one, writes the same request again, up
  // to `attempts` writes in all (at least one). A reply to any of these writes answers the
  // exchange. A reply that `answers` rejects (none given: every reply answers) is dropped and
  // the wait goes on within the same time-out.
  // Before its first write, an exchange lets in and drops the replies still due for requests
  // that an earlier exchange left unanswered (it timed out, or wrote its request again), until
  // as many replies as those requests have come or twice that exchange's time-out has passed
  // since its last write (a request written while no reader was matched reached nobody and is
  // not waited for). A reply later than that is told from an answer only by `answers`.
  // True: an answer arrived and was copied into reply. False: no write succeeded (none does
  // once the process is exiting) or no answer came in time; reply is untouched. Exchanges on one
  // client run one after another, each holding the client through all its attempts. Throws
  // std::invalid_argument when timeout_sec is below the double epsilon (or not a number).
  bool SendRequestAndGetReply(Request& request, Reply& reply, double timeout_sec,
                              const AnswerCheck& answers = nullptr, int attempts = 1) {
    std::lock_guard<std::mutex> call_lock(call_mutex_);
    if (!(timeout_sec >= std::numeric_limits<double>::epsilon())) {
      throw std::invalid_argument("timeout_sec must be greater than 0");
    }
    DrainEarlierReplies();
    DiscardStaleReplies();
    // Armed before the write, so a reply that beats the waiting thread is not lost.
    std::future<bool> future = Arm(answers);
    const uint32_t ms = TimeoutMilliseconds(timeout_sec);
    std::chrono::steady_clock::time_point last_write{};
    bool answered = false;
    for (int attempt = 0; attempt < std::max(attempts, 1) && !answered; ++attempt) {
      if (!Write(request)) continue;
      last_write = std::chrono::steady_clock::now();
      if (std::isinf(timeout_sec)) {
        future.wait();
      } else if (ms > 0) {
        // Below 1 ms there is nothing to wait for: only a reply that is already in counts.
        future.wait_until(last_write + std::chrono::milliseconds(ms));
      }
      answered = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    waiting_ = false;
    answers_ = nullptr;
    if (unanswered_ > 0) drain_until_ = last_write + 2 * std::chrono::milliseconds(ms);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    reply = completed_reply_;
    return true;
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. The
  // first reply that answers the waiting exchange completes it; a reply its check rejects is
  // dropped. A reply that comes while no exchange waits is dropped and counts against the
  // requests still unanswered.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (waiting_ && answers_ != nullptr && *answers_ && !(*answers_)(taken_reply_)) return;
    if (unanswered_ > 0) --unanswered_;
    if (!waiting_) {
      reply_arrived_.notify_all();
      return;
    }
    waiting_ = false;
    std::swap(completed_reply_, taken_reply_);
    reply_promise_.set_value(true);
  }

 private:
  static uint32_t TimeoutMilliseconds(double timeout_sec) {
    if (std::isinf(timeout_sec)) return std::numeric_limits<uint32_t>::max();
    const double ms = std::trunc(timeout_sec * 1000.0);
    if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
      return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(ms);
  }

  // Waits for the replies that earlier exchanges still expect, within their bound; whatever
  // has not come by then is given up.
  void DrainEarlierReplies() {
    std::unique_lock<std::mutex> reply_lock(reply_mutex_);
    reply_arrived_.wait_until(reply_lock, drain_until_, [this] { return unanswered_ == 0; });
    unanswered_ = 0;
  }

  std::future<bool> Arm(const AnswerCheck& answers) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    reply_promise_ = std::promise<bool>();
    answers_ = &answers;
    waiting_ = true;
    return reply_promise_.get_future();
  }

  // Counted before the write, as the reply may come before the write returns. A request
  // written while no reader is matched reaches nobody, so no reply is due for it.
  bool Write(Request& request) {
    const ExitGate::Pass pass;
    if (!pass) return false;
    eprosima::fastdds::dds::PublicationMatchedStatus matched;
    auto* writer = request_pub_->writer();
    const bool heard = writer != nullptr &&
                       writer->get_publication_matched_status(matched) == compat::kRetOk &&
                       matched.current_count > 0;
    if (heard) {
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      ++unanswered_;
    }
    if (request_pub_->Write(request) == compat::kRetOk) return true;
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (heard && unanswered_ > 0) --unanswered_;
    return false;
  }

  // Replies still queued in the reader answer earlier requests; they must not complete the
  // exchange that is about to start. The library runs the listener under the reader's lock, so
  // once this returns no reply taken before it can still reach OnServerReply: the exchange is
  // armed only afterwards. Runs without reply_mutex_, which the listener takes under that lock.
  void DiscardStaleReplies() {
    const ExitGate::Pass pass;
    if (!pass) return;
    auto* reader = reply_sub_->reader();
    eprosima::fastdds::dds::SampleInfo info;
    std::size_t taken = 0;
    while (reader->take_next_sample(&stale_reply_, &info) == compat::kRetOk) {
      if (info.valid_data) ++taken;
    }
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    unanswered_ -= std::min(unanswered_, taken);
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
  // The rest is guarded by reply_mutex_.
  const AnswerCheck* answers_ = nullptr;  // the waiting exchange's check
  // Requests written whose reply has not come: during an exchange, its own; afterwards, also
  // those the next exchange waits for (any reply then counts against them).
  std::size_t unanswered_ = 0;
  std::chrono::steady_clock::time_point drain_until_{};
  std::condition_variable reply_arrived_;
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
