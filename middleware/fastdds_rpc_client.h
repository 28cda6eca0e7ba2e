// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for its answer on name + "_reply" or a time-out. The wire carries no caller. The peer answers
// the requests of a channel one after another, in the order they came, and each reply echoes a
// key of its request (a procedure or request id): the client keeps its writes still due, oldest
// first, counts each reply against the oldest due write with its key, and hands a reply only to
// the exchange that made that write. A write leaves the due list only by proof: order, a
// barrier's answer, or the transport showing that no robot that could answer it is left.
#pragma once

#include "base/cancellation_held_off.h"
#include "base/loop_timer.h"
#include "middleware/exit_gate.h"
#include "middleware/fair_mutex.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/fastdds_writer_listener.h"
#include "middleware/message_of.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    request_pub_->OnReaderMatched(
        [this](const ReaderHandle& reader, bool matched) { OnReaderMatched(reader, matched); });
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

  // Whether a reply answers the request of the running exchange (for example: it names the
  // requested item). Runs on the listener thread; must neither throw nor block.
  using AnswerCheck = std::function<bool(const Reply&)>;

  // How replies are told apart. The peer answers the requests of a channel one after another,
  // in the order they came, and every reply echoes its request's key.
  struct ReplyMatching {
    std::function<std::uint32_t(const Request&)> request_key;
    std::function<std::uint32_t(const Reply&)> reply_key;
    // Requests with distinct keys that the peer answers at once and without any effect (reads
    // of small data). One is written before a request whose key is still due (see below).
    std::vector<Request> barriers;
  };

  // Turns on matching by key; call it once, before the first exchange. Without it, the
  // running exchange takes the first reply its check accepts, whatever it answers.
  void MatchRepliesBy(ReplyMatching matching) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    matching_ = std::move(matching);
    barrier_keys_.clear();
    if (!matching_.request_key) return;
    for (const Request& barrier : matching_.barriers) {
      barrier_keys_.push_back(matching_.request_key(barrier));
    }
  }

  // Matching by an id field that every request carries and its reply echoes; the barriers are
  // requests that carry nothing but one of `barrier_ids`.
  template <typename RequestId, typename ReplyId, typename Ids>
  static ReplyMatching ByEchoedId(RequestId Request::*request_id, ReplyId Reply::*reply_id,
                                  const Ids& barrier_ids) {
    ReplyMatching matching;
    matching.request_key = [request_id](const Request& request) {
      return static_cast<std::uint32_t>(request.*request_id);
    };
    matching.reply_key = [reply_id](const Reply& reply) {
      return static_cast<std::uint32_t>(reply.*reply_id);
    };
    for (const RequestId id : barrier_ids) {
      Request barrier;
      barrier.*request_id = id;
      matching.barriers.push_back(barrier);
    }
    return matching;
  }

  // One exchange. Writes the request and waits up to timeout_sec (infinity: without limit) for
  // its answer; when a wait ends without one, writes the same request again, up to `attempts`
  // writes in all (at least one). A reply to any of these writes answers the exchange, unless
  // `answers` rejects it (none given: every such reply answers); the wait then goes on.
  // With matching by key, the client keeps every write whose reply is still due, oldest first,
  // and counts each reply against the oldest due write with the reply's key: the due writes
  // before that one are proven lost, as the peer answers in order. So a reply never answers an
  // exchange unless it belongs to one of the exchange's own writes. When the request's key is
  // still due from an earlier exchange, a barrier (a key not due) is written first: its reply
  // comes after every earlier reply and proves the earlier writes answered or lost. However late
  // the peer answers, a due write stays due until proven answered or lost: one whose every reader
  // has gone while a reader it never reached is matched (a new peer) is lost. While no reader is
  // reported nothing is written; the exchange waits for one within its bound. When the running
  // exchange's newest write is lost and a reader is matched again, it is written again within the
  // same wait. Beyond kMostDueWrites the oldest due write is dropped and its key tainted: a reply
  // with a tainted key answers nothing until a reply proves every dropped write answered or lost.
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
    return Exchange(request, reply, timeout_sec, answers, attempts);
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. With
  // matching by key, the reply is counted against a due write; it answers the waiting exchange
  // only when that write is one of the exchange's own and the exchange's check accepts it.
  // A reply that answers no due write is dropped.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (matching_.reply_key) {
      const std::uint64_t writer = CountReply(matching_.reply_key(taken_reply_));
      if (writer == kNoExchange || writer != exchange_) return;
    }
    if (!waiting_) return;
    if (answers_ != nullptr && *answers_ && !(*answers_)(taken_reply_)) return;
    waiting_ = false;
    std::swap(completed_reply_, taken_reply_);
    reply_promise_.set_value(true);
  }

 private:
  // The most writes kept due: a peer stalled for hours while calls go on.
  static constexpr std::size_t kMostDueWrites = 1000;
  // The owner of a barrier write: no exchange.
  static constexpr std::uint64_t kNoExchange = 0;

  struct DueWrite {
    std::uint32_t key;
    std::uint64_t exchange;  // the exchange that wrote it, or kNoExchange
    std::uint64_t number;    // counts the successful writes of this client
    // The readers matched while it was written: only they can have received it (the writer is
    // volatile, so a reader matched later never gets it).
    std::vector<ReaderHandle> readers;
    bool writing;  // the write has not returned yet: a reader matched meanwhile may get it
  };

  static uint32_t TimeoutMilliseconds(double timeout_sec) {
    if (std::isinf(timeout_sec)) return std::numeric_limits<uint32_t>::max();
    const double ms = std::trunc(timeout_sec * 1000.0);
    if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
      return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(ms);
  }

  // The exchange proper, from after the call lock is taken to its end.
  bool Exchange(Request& request, Reply& reply, double timeout_sec, const AnswerCheck& answers,
                int attempts) {
    DiscardStaleReplies();
    // Armed before the first write, so a reply that beats the waiting thread is not lost; the
    // guard disarms on every way out, exceptions included.
    std::future<bool> future = Arm(answers);
    const Disarm disarm(*this);
    WriteBarrierIfDue(request);
    const uint32_t ms = TimeoutMilliseconds(timeout_sec);
    bool answered = false;
    for (int attempt = 0; attempt < std::max(attempts, 1) && !answered; ++attempt) {
      if (!Write(request, disarm.exchange)) continue;
      const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      answered = Await(request, future, std::isinf(timeout_sec), ms > 0, deadline, disarm.exchange);
    }
    // The listener completes the exchange under reply_mutex_; Disarm ends it after the copy.
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (!answered) return false;
    reply = completed_reply_;
    return true;
  }

  // Waits for the answer until the deadline (forever: without limit; no wait: only an answer
  // already in counts). When the listener reports that the newest write can reach no one but a
  // reader is matched now, writes the request again within the same wait.
  bool Await(Request& request, std::future<bool>& future, bool forever, bool wait,
             Clock::time_point deadline, std::uint64_t exchange) {
    for (;;) {
      if (forever) {
        future.wait();
      } else if (wait) {
        future.wait_until(deadline);
      }
      if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
      if (future.get()) return true;
      future = Rearm();
      (void)Write(request, exchange);
    }
  }

  // Ends the running exchange for the listener: no reply completes it and its check is
  // forgotten.
  struct Disarm {
    explicit Disarm(FastDDSRpcClient& client) : client(client), exchange(client.exchange_) {}
    ~Disarm() {
      std::lock_guard<std::mutex> reply_lock(client.reply_mutex_);
      client.waiting_ = false;
      client.answers_ = nullptr;
      client.exchange_ = kNoExchange;
    }
    Disarm(const Disarm&) = delete;
    Disarm& operator=(const Disarm&) = delete;
    FastDDSRpcClient& client;
    const std::uint64_t exchange;
  };

  std::future<bool> Arm(const AnswerCheck& answers) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    reply_promise_ = std::promise<bool>();
    answers_ = &answers;
    exchange_ = ++exchanges_;
    newest_lost_ = false;
    waiting_ = true;
    return reply_promise_.get_future();
  }

  // The running exchange waits again, after the listener asked for another write.
  std::future<bool> Rearm() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    reply_promise_ = std::promise<bool>();
    waiting_ = true;
    return reply_promise_.get_future();
  }

  // Counts a reply against the oldest due write with its key; the due writes before that one
  // are lost, and so are the writes dropped for the bound before it. Returns the exchange that
  // made the write, kNoExchange when it was a barrier, when no due write has the key or when the
  // key is tainted (the reply may answer a dropped write): the reply is then dropped. Caller
  // holds reply_mutex_.
  std::uint64_t CountReply(std::uint32_t key) {
    if (tainted_.count(key) != 0) return kNoExchange;
    const auto answered = std::find_if(due_.begin(), due_.end(),
                                       [key](const DueWrite& due) { return due.key == key; });
    if (answered == due_.end()) return kNoExchange;
    const std::uint64_t exchange = answered->exchange;
    const std::uint64_t number = answered->number;
    due_.erase(due_.begin(), answered + 1);
    for (auto taint = tainted_.begin(); taint != tainted_.end();) {
      taint = taint->second < number ? tainted_.erase(taint) : std::next(taint);
    }
    return exchange;
  }

  // Reader-match callback, on the library's thread. A due write none of whose readers is
  // matched while another reader is can never be answered: its readers have gone (a peer
  // that comes back keeps its reader's handle, and may still answer) and the reader now matched
  // never got it. When the running exchange's newest write is lost so, and a reader is matched,
  // the exchange is woken to write again.
  void OnReaderMatched(const ReaderHandle& reader, bool matched) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const auto known = std::find(matched_.begin(), matched_.end(), reader);
    if (matched && known == matched_.end()) matched_.push_back(reader);
    if (!matched && known != matched_.end()) matched_.erase(known);
    if (matched_.empty()) return;
    const auto unreachable = [this](const DueWrite& due) {
      return std::none_of(due.readers.begin(), due.readers.end(), [this](const ReaderHandle& r) {
        return std::find(matched_.begin(), matched_.end(), r) != matched_.end();
      });
    };
    for (auto due = due_.begin(); due != due_.end();) {
      if (due->writing && matched) due->readers.push_back(reader);
      if (due->writing || !unreachable(*due)) {
        ++due;
        continue;
      }
      if (due->number == newest_write_) newest_lost_ = true;
      due = due_.erase(due);
    }
    if (waiting_ && newest_lost_) {
      newest_lost_ = false;
      waiting_ = false;
      reply_promise_.set_value(false);
    }
  }

  // Keeps at most kMostDueWrites due by dropping the oldest, of a key that is no barrier's
  // where there is one, so that a barrier stays possible; the dropped write's key is tainted
  // until a reply counted against a later write proves it answered or lost. Caller holds
  // reply_mutex_.
  void KeepDueBounded() {
    while (due_.size() > kMostDueWrites) {
      auto dropped = std::find_if(due_.begin(), due_.end(), [this](const DueWrite& due) {
        return std::find(barrier_keys_.begin(), barrier_keys_.end(), due.key) ==
               barrier_keys_.end();
      });
      if (dropped == due_.end()) dropped = due_.begin();
      std::uint64_t& newest_dropped = tainted_[dropped->key];
      newest_dropped = std::max(newest_dropped, dropped->number);
      due_.erase(dropped);
    }
  }

  // When the request's key is still due, the count alone cannot tell whether a reply with that
  // key is late or belongs to the request: a barrier with a key that is not due goes first, and
  // its reply, which comes after every earlier reply, settles the earlier writes. With every
  // barrier key due, none is written: a barrier's reply could then be counted against an
  // earlier write of its key, and more barriers would only add writes that a slow peer answers
  // later still. The request's own reply then settles the writes up to the oldest due one with
  // its key, so a barrier key is free again after a few exchanges. A tainted key is treated as
  // due; when the request's key is tainted and every barrier key is due or tainted, a barrier
  // whose key is only due is written: its reply, counted against the oldest due write with its
  // key, still lifts the taints of the writes dropped before that one. A barrier that cannot be
  // written is no failure of the exchange.
  void WriteBarrierIfDue(const Request& request) {
    if (!matching_.request_key) return;
    const std::uint32_t key = matching_.request_key(request);
    const Request* chosen = nullptr;
    {
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      const bool tainted = tainted_.count(key) != 0;
      if (!tainted && !IsDue(key)) return;
      const Request* only_due = nullptr;
      for (const Request& candidate : matching_.barriers) {
        const std::uint32_t candidate_key = matching_.request_key(candidate);
        if (candidate_key == key || tainted_.count(candidate_key) != 0) continue;
        if (!IsDue(candidate_key)) {
          chosen = &candidate;
          break;
        }
        if (only_due == nullptr) only_due = &candidate;
      }
      if (chosen == nullptr && tainted) chosen = only_due;
    }
    if (chosen == nullptr) return;
    Request barrier = *chosen;
    (void)Write(barrier, kNoExchange);
  }

  // Whether a write with this key is due. Caller holds reply_mutex_.
  bool IsDue(std::uint32_t key) const {
    return std::any_of(due_.begin(), due_.end(),
                       [key](const DueWrite& due) { return due.key == key; });
  }

  // With matching by key, the write is due before it is made, as the reply may come before the
  // write returns; a write that fails is taken back. The readers reported before or after the
  // write are the ones it may reach; with none reported, it is not made and not due (true all
  // the same: the exchange waits to be woken).
  bool Write(Request& request, std::uint64_t exchange) {
    const ExitGate::Pass pass;
    if (!pass) return false;
    const bool counted = static_cast<bool>(matching_.request_key);
    std::uint64_t number = 0;
    if (counted) {
      const std::uint32_t key = matching_.request_key(request);
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      // With no reader reported, nothing is written: the library adds a new reader a moment
      // before it reports it, so a write made then could reach that reader unknown to this
      // client, and its reply would answer a later write. Once a reader is reported, the waiting
      // exchange is woken to write.
      if (matched_.empty()) {
        if (exchange != kNoExchange) newest_lost_ = true;
        return true;
      }
      number = ++writes_;
      due_.push_back({key, exchange, number, matched_, true});
    }
    const bool written = request_pub_->Write(request) == compat::kRetOk;
    if (!counted) return written;
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const auto own = std::find_if(due_.rbegin(), due_.rend(),
                                  [number](const DueWrite& due) { return due.number == number; });
    if (!written) {
      if (own != due_.rend()) due_.erase(std::next(own).base());
      --writes_;
      return false;
    }
    if (exchange != kNoExchange) {
      newest_write_ = number;
      newest_lost_ = false;
    }
    // Gone already: settled by a reader change during the write.
    if (own == due_.rend()) return true;
    own->writing = false;
    for (const ReaderHandle& reader : matched_) {
      if (std::find(own->readers.begin(), own->readers.end(), reader) == own->readers.end()) {
        own->readers.push_back(reader);
      }
    }
    if (own->readers.empty()) {
      due_.erase(std::next(own).base());
      if (exchange != kNoExchange) newest_lost_ = true;
    }
    KeepDueBounded();
    return true;
  }

  // Replies still queued in the reader answer earlier requests; they must not complete the
  // exchange that is about to start, but they are counted. The library runs the listener under
  // the reader's lock, so once this returns no reply taken before it can still reach
  // OnServerReply: the exchange is armed only afterwards. Takes without reply_mutex_, which the
  // listener takes under that lock.
  void DiscardStaleReplies() {
    const ExitGate::Pass pass;
    if (!pass) return;
    auto* reader = reply_sub_->reader();
    eprosima::fastdds::dds::SampleInfo info;
    while (reader->take_next_sample(&stale_reply_, &info) == compat::kRetOk) {
      if (!info.valid_data || !matching_.reply_key) continue;
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      CountReply(matching_.reply_key(stale_reply_));
    }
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
  const AnswerCheck* answers_ = nullptr;     // the waiting exchange's check
  std::uint64_t exchange_ = kNoExchange;     // the waiting exchange's number
  std::uint64_t exchanges_ = 0;              // numbers the exchanges, from 1
  std::uint64_t writes_ = 0;                 // successful writes with matching by key
  ReplyMatching matching_;                   // set before the first exchange
  std::vector<std::uint32_t> barrier_keys_;  // the barriers' keys, set with matching_
  // The writes whose replies are still due, oldest first.
  std::deque<DueWrite> due_;
  // Keys of writes dropped for the bound, with the newest such write's number.
  std::map<std::uint32_t, std::uint64_t> tainted_;
  // The request writer's matched readers, as last reported by the library.
  std::vector<ReaderHandle> matched_;
  // The running exchange's newest write, and whether it was proven never to be answered.
  std::uint64_t newest_write_ = 0;
  bool newest_lost_ = false;
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
