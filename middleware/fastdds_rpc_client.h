// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for its answer on name + "_reply" or a time-out. The wire carries no caller. The peer answers
// the requests of a channel one after another, in the order they came, and each reply echoes a
// key of its request (a procedure or request id): the client keeps its writes still due, oldest
// first, counts each reply against the oldest due write with its key that may have reached the
// replying peer, and hands a reply only to the exchange that made that write. A write leaves the
// due list only by proof: a reply counted against a later write, or a barrier's answer.
#pragma once

#include "base/cancellation_held_off.h"
#include "base/loop_timer.h"
#include "middleware/exit_gate.h"
#include "middleware/fair_mutex.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/fastdds_writer_listener.h"
#include "middleware/log.h"
#include "middleware/message_of.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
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

  // The most writes kept due before a call waits for room (see SendRequestAndGetReply).
  static constexpr std::size_t kMostDueWrites = 1000;
  // With kMostDueWrites due, a participant with fewer due writes than this may still be written
  // to: a robot that came back (one exchange's writes may already count it), so that its reply
  // can settle the rest. Each participant so written to adds at most this many.
  static constexpr std::size_t kFewDueWrites = 8;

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
    // Read by the reply callback, which may still run while reply_sub_ is reset.
    reply_info_ = &reply_sub_->sample_info();
    reply_sub_->OnWriterMatched([this](const ReaderHandle& writer, bool matched) {
      OnReplyWriterMatched(writer, matched);
    });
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
  // with the participants whose request readers it may have reached, and counts each reply
  // against the oldest due write with the reply's key that may have reached the replying
  // participant (any due write, when the replier owns no reader the client knows): the due
  // writes before that one are proven answered or lost, as the peer answers in order and only one
  // robot serves a channel. So a reply never answers an exchange unless it belongs to one of the
  // exchange's own writes. Before each write of the request, when a write of its key by another
  // exchange may still be answered by a reader matched now, a barrier (a key no such write has) is
  // written first: its reply comes after every earlier reply of that peer and settles the earlier
  // writes. However late the peer answers, a due write stays due until so settled; a new reader
  // settles nothing. Nothing is written while no reader is reported, or while kMostDueWrites writes
  // are due and every reader has writes due (a robot that came back with none may still be
  // written to): the exchange then waits, within its bound, until it may write. When a robot (a
  // participant with both a request reader and a reply writer) appears that the newest write did
  // not reach, the request is written again within the same wait.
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

  // How many writes are due now (for diagnostics).
  std::size_t due_writes() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    return due_.size();
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. With
  // matching by key, the reply is counted against a due write; it answers the waiting exchange
  // only when that write is one of the exchange's own and the exchange's check accepts it.
  // A reply that answers no due write is dropped.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (matching_.reply_key) {
      const Participant sender = ParticipantOf(reply_info_->publication_handle);
      const std::uint64_t writer = CountReply(matching_.reply_key(taken_reply_), sender);
      if (writer == kNoExchange || writer != exchange_) return;
    }
    if (!waiting_) return;
    if (answers_ != nullptr && *answers_ && !(*answers_)(taken_reply_)) return;
    waiting_ = false;
    std::swap(completed_reply_, taken_reply_);
    reply_promise_.set_value(true);
  }

 private:
  // The owner of a write no exchange waits for.
  static constexpr std::uint64_t kNoExchange = 0;

  // A DDS participant: the first 12 bytes of its entities' GUIDs. A robot's request reader and
  // reply writer are of one participant.
  using Participant = std::array<std::uint8_t, 12>;

  static Participant ParticipantOf(const ReaderHandle& handle) {
    Participant participant{};
    const eprosima::fastrtps::rtps::octet* value = handle.value;
    std::memcpy(participant.data(), value, participant.size());
    return participant;
  }

  static bool Contains(const std::vector<Participant>& set, const Participant& participant) {
    return std::find(set.begin(), set.end(), participant) != set.end();
  }
  static void Add(std::vector<Participant>& set, const Participant& participant) {
    if (!Contains(set, participant)) set.push_back(participant);
  }

  struct DueWrite {
    std::uint32_t key;
    std::uint64_t exchange;  // the exchange that made it, or kNoExchange
    std::uint64_t number;    // counts the successful writes of this client
    // The participants of the readers it may have reached: those reported while it was written,
    // and a reader reported while the exchange that made it ran (the library adds a reader a
    // moment before it reports it). The writer is volatile: a reader matched later never gets it.
    std::vector<Participant> reached;
    bool writing;  // the write has not returned yet: a reader matched meanwhile may get it
    bool barrier;  // a barrier: its reply answers no exchange
  };

  enum class WriteResult { kWritten, kWaiting, kFailed };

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
    const uint32_t ms = TimeoutMilliseconds(timeout_sec);
    bool answered = false;
    for (int attempt = 0; attempt < std::max(attempts, 1) && !answered; ++attempt) {
      // An answer or a call for another write may have come after the last wait ended.
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        if (future.get()) {
          answered = true;
          break;
        }
        future = Rearm();
      }
      if (Send(request, disarm.exchange) == WriteResult::kFailed) continue;
      const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      answered = Await(request, future, std::isinf(timeout_sec), ms > 0, deadline, disarm.exchange);
    }
    // The listener completes the exchange under reply_mutex_; Disarm ends it after the copy.
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (!answered) {
      if (held_for_room_) {
        log::debug("{} requests on [{}] are still unanswered: nothing more was written",
                   due_.size(), request_pub_->topic_name());
      }
      return false;
    }
    reply = completed_reply_;
    return true;
  }

  // One write of the request, with a barrier first where its key is still due.
  WriteResult Send(Request& request, std::uint64_t exchange) {
    WriteBarrierIfDue(request, exchange);
    return Write(request, exchange, false);
  }

  // Waits for the answer until the deadline (forever: without limit; no wait: only an answer
  // already in counts). When the listener asks for another write (the request could not be
  // written, or a robot appeared that it did not reach), writes it within the same wait.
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
      (void)Send(request, exchange);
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
      client.unwritten_ = false;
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
    unwritten_ = false;
    held_for_room_ = false;
    newest_reached_.clear();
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

  // Asks the waiting exchange to write its request again. Caller holds reply_mutex_.
  void WakeToWrite() {
    if (!waiting_) return;
    waiting_ = false;
    reply_promise_.set_value(false);
  }

  // Whether one of these endpoints belongs to the participant.
  static bool AnyOf(const std::vector<ReaderHandle>& endpoints, const Participant& participant) {
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const ReaderHandle& endpoint) {
      return ParticipantOf(endpoint) == participant;
    });
  }
  // Whether a reader of this participant is matched now. Caller holds reply_mutex_.
  bool ReaderMatched(const Participant& participant) const { return AnyOf(matched_, participant); }

  // Counts a reply of the sender's against the oldest due write with its key that may have
  // reached the sender (any due write, when no reader of the sender's is known: a peer whose
  // reply writer lives in another participant); that write and every due write before it are
  // settled: the sender answers in order what it got, and the writes it never got reached no
  // robot that could still answer. Returns the exchange that made the write, kNoExchange when it
  // was a barrier or when no due write fits: the reply is then dropped. Caller holds
  // reply_mutex_.
  std::uint64_t CountReply(std::uint32_t key, const Participant& sender) {
    const bool known =
        ReaderMatched(sender) || std::any_of(due_.begin(), due_.end(), [&](const DueWrite& due) {
          return Contains(due.reached, sender);
        });
    const auto answered = std::find_if(due_.begin(), due_.end(), [&](const DueWrite& due) {
      return due.key == key && (!known || Contains(due.reached, sender));
    });
    if (answered == due_.end()) return kNoExchange;
    const std::uint64_t exchange = answered->barrier ? kNoExchange : answered->exchange;
    due_.erase(due_.begin(), answered + 1);
    // Room again for a write that waits for it.
    if (unwritten_ && held_for_room_ && due_.size() < kMostDueWrites) WakeToWrite();
    return exchange;
  }

  // Reader-match callback, on the library's thread. A reader reported now may have got the
  // writes made while the running exchange ran (the library adds it a moment before it reports
  // it), so it counts among their readers. A reader's going settles nothing: a robot that comes
  // back keeps its participant and answers what it holds. The running exchange writes again
  // when its request could not be written, or when a robot appears that its newest write did
  // not reach.
  void OnReaderMatched(const ReaderHandle& reader, bool matched) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const auto known = std::find(matched_.begin(), matched_.end(), reader);
    if (!matched) {
      if (known != matched_.end()) matched_.erase(known);
      return;
    }
    if (known == matched_.end()) matched_.push_back(reader);
    const Participant participant = ParticipantOf(reader);
    for (DueWrite& due : due_) {
      if (due.writing || (exchange_ != kNoExchange && due.exchange == exchange_)) {
        Add(due.reached, participant);
      }
    }
    if (unwritten_ || (NewestMissed(participant) && AnyOf(reply_writers_, participant))) {
      WakeToWrite();
    }
  }

  // Reply-writer-match callback, on the library's thread: a participant with both a reader of
  // requests and a writer of replies is a robot.
  void OnReplyWriterMatched(const ReaderHandle& writer, bool matched) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const auto known = std::find(reply_writers_.begin(), reply_writers_.end(), writer);
    if (!matched) {
      if (known != reply_writers_.end()) reply_writers_.erase(known);
      return;
    }
    if (known == reply_writers_.end()) reply_writers_.push_back(writer);
    const Participant participant = ParticipantOf(writer);
    if (ReaderMatched(participant) && NewestMissed(participant)) WakeToWrite();
  }

  // Whether the running exchange wrote its request and the newest write cannot have reached this
  // participant's readers. Caller holds reply_mutex_.
  bool NewestMissed(const Participant& participant) const {
    return !newest_reached_.empty() && !Contains(newest_reached_, participant);
  }

  // Whether a reply with this key, from a participant with a reader matched now, could be counted
  // against a due write that is not the exchange's own. Caller holds reply_mutex_.
  bool MayAnswerAnother(std::uint32_t key, std::uint64_t exchange) const {
    return std::any_of(due_.begin(), due_.end(), [&](const DueWrite& due) {
      if (due.key != key || (due.exchange == exchange && !due.barrier)) return false;
      return std::any_of(due.reached.begin(), due.reached.end(),
                         [this](const Participant& p) { return ReaderMatched(p); });
    });
  }

  // When a reply to the request could be counted against an earlier write of its key, the count
  // alone cannot tell it apart: a barrier whose key no due write reaching a reader matched now
  // has goes first, and its reply, which comes after every earlier reply of that peer, settles
  // the earlier writes. With no such barrier, none is written: a barrier's reply could then be
  // counted against an earlier write of its key. The request's own reply then settles the writes
  // up to the oldest due one with its key. A barrier that cannot be written is no failure of the
  // exchange.
  void WriteBarrierIfDue(const Request& request, std::uint64_t exchange) {
    if (!matching_.request_key) return;
    const std::uint32_t key = matching_.request_key(request);
    const Request* chosen = nullptr;
    {
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      if (!MayAnswerAnother(key, exchange)) return;
      for (const Request& candidate : matching_.barriers) {
        const std::uint32_t candidate_key = matching_.request_key(candidate);
        if (candidate_key != key && !MayAnswerAnother(candidate_key, kNoExchange)) {
          chosen = &candidate;
          break;
        }
      }
    }
    if (chosen == nullptr) return;
    Request barrier = *chosen;
    (void)Write(barrier, exchange, true);
  }

  // Whether a write may be made now: a reader is reported, and fewer than kMostDueWrites writes
  // are due or a reader matched now has few (a robot that came back). Caller holds reply_mutex_.
  bool MayWrite() {
    held_for_room_ = false;
    if (matched_.empty()) return false;
    if (due_.size() < kMostDueWrites) return true;
    if (due_.size() < 2 * kMostDueWrites) {
      for (const ReaderHandle& reader : matched_) {
        const Participant participant = ParticipantOf(reader);
        const auto count = std::count_if(due_.begin(), due_.end(), [&](const DueWrite& due) {
          return Contains(due.reached, participant);
        });
        if (static_cast<std::size_t>(count) < kFewDueWrites) return true;
      }
    }
    held_for_room_ = true;
    return false;
  }

  // With matching by key, the write is due before it is made, as the reply may come before the
  // write returns; a write that fails is taken back. The readers reported before or after the
  // write are the ones it may reach. A write that may not be made now (see MayWrite) is not made
  // and not due: the request's exchange waits to be woken (kWaiting).
  WriteResult Write(Request& request, std::uint64_t exchange, bool barrier) {
    const ExitGate::Pass pass;
    if (!pass) return WriteResult::kFailed;
    const bool counted = static_cast<bool>(matching_.request_key);
    std::uint64_t number = 0;
    if (counted) {
      const std::uint32_t key = matching_.request_key(request);
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      // With no reader reported, nothing is written: the library adds a new reader a moment
      // before it reports it, so a write made then could reach that reader unknown to this
      // client. Once a reader is reported, the waiting exchange is woken to write.
      if (!MayWrite()) {
        if (!barrier) unwritten_ = true;
        return WriteResult::kWaiting;
      }
      number = ++writes_;
      std::vector<Participant> reached;
      for (const ReaderHandle& reader : matched_) Add(reached, ParticipantOf(reader));
      due_.push_back({key, exchange, number, std::move(reached), true, barrier});
    }
    const bool written = request_pub_->Write(request) == compat::kRetOk;
    if (!counted) return written ? WriteResult::kWritten : WriteResult::kFailed;
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const auto own = std::find_if(due_.rbegin(), due_.rend(),
                                  [number](const DueWrite& due) { return due.number == number; });
    if (!written) {
      if (own != due_.rend()) due_.erase(std::next(own).base());
      return WriteResult::kFailed;
    }
    // Gone already: settled by a reply during the write.
    if (own != due_.rend()) {
      own->writing = false;
      for (const ReaderHandle& reader : matched_) Add(own->reached, ParticipantOf(reader));
    }
    if (!barrier) {
      unwritten_ = false;
      newest_reached_.clear();
      for (const ReaderHandle& reader : matched_) Add(newest_reached_, ParticipantOf(reader));
    }
    return WriteResult::kWritten;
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
      CountReply(matching_.reply_key(stale_reply_), ParticipantOf(info.publication_handle));
    }
  }

  // Declared before the endpoints, so that they outlive the reply reader also when a
  // constructor fails half-way.
  FairMutex call_mutex_;
  std::mutex reply_mutex_;
  Reply taken_reply_{};      // written by the listener thread only
  Reply completed_reply_{};  // guarded by reply_mutex_
  Reply stale_reply_{};      // used under call_mutex_ only
  // The information of the sample in taken_reply_, owned by the reply reader's listener, which
  // outlives every call of the callback.
  const eprosima::fastdds::dds::SampleInfo* reply_info_ = nullptr;
  std::promise<bool> reply_promise_;
  std::atomic<bool> waiting_{false};  // changed under reply_mutex_
  // The rest is guarded by reply_mutex_.
  const AnswerCheck* answers_ = nullptr;  // the waiting exchange's check
  std::uint64_t exchange_ = kNoExchange;  // the waiting exchange's number
  std::uint64_t exchanges_ = 0;           // numbers the exchanges, from 1
  std::uint64_t writes_ = 0;              // writes with matching by key
  ReplyMatching matching_;                // set before the first exchange
  // The writes whose replies are still due, oldest first.
  std::deque<DueWrite> due_;
  // The request writer's matched readers, and the reply reader's matched writers, as last
  // reported by the library; the participants of those writers.
  std::vector<ReaderHandle> matched_;
  std::vector<ReaderHandle> reply_writers_;
  // The running exchange: its request could not be written yet (and whether for want of room),
  // and the participants its newest write reached.
  bool unwritten_ = false;
  bool held_for_room_ = false;
  std::vector<Participant> newest_reached_;
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
