// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for its answer on name + "_reply" or a time-out. The wire carries no caller, so replies are
// matched by their order and by what the caller recognises in them: the peer answers the
// requests of a channel one after another, in the order they came, so each reply is counted
// against the oldest write still unanswered, and the caller's check decides whether a reply
// answers the running exchange.
#pragma once

#include "base/cancellation_held_off.h"
#include "base/loop_timer.h"
#include "middleware/exit_gate.h"
#include "middleware/fair_mutex.h"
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
#include <deque>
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
  using Clock = std::chrono::steady_clock;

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
  // exchange. A reply that `answers` rejects (none given: every reply answers) is dropped, is
  // not counted as a reply to any write, and the wait goes on within the same time-out.
  // Before its first write, an exchange lets in and drops the replies still due for the writes
  // that earlier exchanges left unanswered (they timed out, or wrote their request again). The
  // peer answers in order, so each reply that comes then answers the oldest of those writes.
  // The exchange gives up on them once DrainBound has passed since the newest one: by then their
  // replies are taken as lost, and the count starts afresh. A request written while no reader
  // was matched reached nobody and is not waited for.
  // True: an answer arrived and was copied into reply. False: no write succeeded (none does
  // once the process is exiting) or no answer came in time; reply is untouched. Exchanges on one
  // client run one after another, in the order their callers came, each holding the client through
  // all its attempts. Throws std::invalid_argument when timeout_sec is below the double epsilon (or
  // not a number).
  bool SendRequestAndGetReply(Request& request, Reply& reply, double timeout_sec,
                              const AnswerCheck& answers = nullptr, int attempts = 1) {
    // Waiting for the turn may be cancelled (the ticket is given up); once it is this
    // exchange's, the exchange runs to its end, within its own bound, so that no write is left
    // half-counted and answers_ never outlives the caller's frame.
    std::lock_guard<FairMutex> call_lock(call_mutex_);
    const base::CancellationHeldOff held_off;
    if (!(timeout_sec >= std::numeric_limits<double>::epsilon())) {
      throw std::invalid_argument("timeout_sec must be greater than 0");
    }
    DrainEarlierReplies();
    DiscardStaleReplies();
    // Armed before the write, so a reply that beats the waiting thread is not lost.
    std::future<bool> future = Arm(answers);
    const uint32_t ms = TimeoutMilliseconds(timeout_sec);
    bool answered = false;
    for (int attempt = 0; attempt < std::max(attempts, 1) && !answered; ++attempt) {
      if (!Write(request)) continue;
      const auto written = Clock::now();
      if (std::isinf(timeout_sec)) {
        future.wait();
      } else if (ms > 0) {
        // Below 1 ms there is nothing to wait for: only a reply that is already in counts.
        future.wait_until(written + std::chrono::milliseconds(ms));
      }
      answered = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    waiting_ = false;
    answers_ = nullptr;
    left_by_timeout_ = std::chrono::milliseconds(ms);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    reply = completed_reply_;
    return true;
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. The
  // first reply that answers the waiting exchange completes it; a reply its check rejects is
  // dropped uncounted. Any other reply answers the oldest write still unanswered; one that
  // comes while no exchange waits is then dropped.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (waiting_ && answers_ != nullptr && *answers_ && !(*answers_)(taken_reply_)) return;
    CountReply(Clock::now());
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

  // How long after its newest unanswered write the next exchange waits for the replies still
  // due: one and a half times the longest delay this channel has shown between a write and the
  // reply counted against it, at least three and at most six times the time-out of the exchange
  // that left them. With a 2 s time-out that is 6 s to 12 s: a first reply up to 10 s late is
  // still seen (the floor runs from the newest of three writes 2 s apart), and a robot that has
  // gone fails a three-attempt call within 16 s. Caller holds reply_mutex_.
  Clock::duration DrainBound() const {
    const Clock::duration floor = 3 * left_by_timeout_;
    const Clock::duration cap = 6 * left_by_timeout_;
    return std::clamp<Clock::duration>(longest_delay_ + longest_delay_ / 2, floor, cap);
  }

  // A reply that answers no waiting exchange, or the answer of the running one: it belongs to
  // the oldest write still unanswered (an earlier write's reply was lost, if any, so the delay
  // measured may be longer than the true one, never shorter). Caller holds reply_mutex_.
  void CountReply(Clock::time_point now) {
    if (unanswered_.empty()) return;
    longest_delay_ = std::max(longest_delay_, now - unanswered_.front());
    unanswered_.pop_front();
  }

  // Waits for the replies that earlier exchanges still expect, within DrainBound after the
  // newest of their writes (the bound grows while the replies show longer delays); whatever
  // has not come by then is given up.
  void DrainEarlierReplies() {
    std::unique_lock<std::mutex> reply_lock(reply_mutex_);
    while (!unanswered_.empty()) {
      const auto until = unanswered_.back() + DrainBound();
      if (Clock::now() >= until) break;
      reply_arrived_.wait_until(reply_lock, until);
    }
    unanswered_.clear();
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
      unanswered_.push_back(Clock::now());
    }
    if (request_pub_->Write(request) == compat::kRetOk) return true;
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (heard && !unanswered_.empty()) unanswered_.pop_back();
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
    const auto now = Clock::now();
    for (; taken > 0; --taken) CountReply(now);
  }

  // Declared before the endpoints, so that they outlive the reply reader also when a
  // constructor fails half-way.
  FairMutex call_mutex_;
  std::mutex reply_mutex_;
  Reply taken_reply_{};      // written by the listener thread only
  Reply completed_reply_{};  // guarded by reply_mutex_
  Reply stale_reply_{};      // used under call_mutex_ only
  std::promise<bool> reply_promise_;
  std::atomic<bool> waiting_{false};  // changed under reply_mutex_
  // The rest is guarded by reply_mutex_.
  const AnswerCheck* answers_ = nullptr;  // the waiting exchange's check
  // When each write still unanswered was made, oldest first: during an exchange, its own;
  // afterwards, those the next exchange waits for.
  std::deque<Clock::time_point> unanswered_;
  // The longest time between a write and the reply counted against it.
  Clock::duration longest_delay_{};
  // The time-out of the exchange that left the writes in unanswered_.
  Clock::duration left_by_timeout_{};
  std::condition_variable reply_arrived_;
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
