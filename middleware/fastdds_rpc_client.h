// A blocking remote call over a pair of topics: write the request on name + "_request", wait
// for its answer on name + "_reply" or a time-out. The wire carries no caller. A robot answers
// the requests of a channel one after another, in the order it got them, and each reply echoes a
// key of its request (a procedure or request id): the client keeps, per replying participant, its
// writes still due there (ReplyLedger), counts each reply against the oldest of them with its key,
// and hands a reply only to the exchange that made that write. A write leaves a participant's due
// list only by proof: a reply of that participant's counted against it or a later write.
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
#include "middleware/match_change.h"
#include "middleware/message_of.h"
#include "middleware/participant_discovery.h"
#include "middleware/reply_ledger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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
    // Before any endpoint: a robot's participant discovered from now on is learnt, should its
    // reader never be reported, with the writes made since. (One discovered before counts every
    // write of this client, which is as exact.)
    // Asked under a pass: once the process is exiting, the library deletes its participants.
    if (const ExitGate::Pass pass; pass) {
      if (ParticipantDiscovery* discovery = ParticipantDiscovery::Of(participant)) {
        discovery_subscription_ = discovery->Subscribe(
            [this](const ParticipantId& discovered) { OnParticipantDiscovered(discovered); });
      }
    }
    request_pub_ = std::make_shared<FastDDSPublisher<Req>>(participant, name + "_request");
    request_pub_->OnReaderMatched([this](const ReaderHandle& reader, MatchChange change) {
      OnReaderMatched(reader, change);
    });
    request_pub_->InitializeDefaultProfile(10);
    base::LoopTimer::msleep(100);
    reply_sub_ = std::make_shared<FastDDSSubscriber<Rep>>(
        participant, name + "_reply", [this] { OnServerReply(); }, &taken_reply_, 1);
    // Read by the reply callback, which may still run while reply_sub_ is reset.
    reply_info_ = &reply_sub_->sample_info();
    reply_sub_->OnWriterMatched([this](const ReaderHandle& writer, MatchChange change) {
      OnReplyWriterMatched(writer, change);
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
    // Whether a request only reads, so that writing it again does no harm (none given: every
    // request does). A request that changes the robot is written once per wait, never again
    // within one.
    std::function<bool(const Request&)> read_only;
  };

  // Turns on matching by key; call it once, before the first exchange. Without it, the
  // running exchange takes the first reply its check accepts, whatever it answers.
  void MatchRepliesBy(ReplyMatching matching) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    matching_ = std::move(matching);
    std::vector<std::uint32_t> barrier_keys;
    for (const Request& barrier : matching_.barriers) {
      barrier_keys.push_back(matching_.request_key(barrier));
    }
    ledger_.SetBarrierKeys(std::move(barrier_keys));
  }

  // Matching by an id field that every request carries and its reply echoes; the barriers are
  // requests that carry nothing but one of `barrier_ids`.
  // `read_only_ids`, when given, are the ids of the requests that only read; every other request
  // changes the robot.
  template <typename RequestId, typename ReplyId, typename Ids>
  static ReplyMatching ByEchoedId(RequestId Request::*request_id, ReplyId Reply::*reply_id,
                                  const Ids& barrier_ids,
                                  std::vector<std::uint32_t> read_only_ids = {}) {
    ReplyMatching matching;
    if (!read_only_ids.empty()) {
      std::sort(read_only_ids.begin(), read_only_ids.end());
      matching.read_only = [request_id, ids = std::move(read_only_ids)](const Request& request) {
        return std::binary_search(ids.begin(), ids.end(),
                                  static_cast<std::uint32_t>(request.*request_id));
      };
    }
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
  // With matching by key, the client keeps, per participant that may answer, the writes that may
  // have reached its request readers and that it has not answered, oldest first, and counts each
  // reply against the oldest of the sender's with the reply's key: the sender answers in order
  // what it got, so the ones before that one were answered or lost. A reply that answers no write
  // of its sender's answers nothing. So a reply never answers an exchange unless it belongs to one
  // of the exchange's own writes as the sender got it, however many robots answer (under the
  // assumptions ReplyLedger lists).
  // Before each write of the request, when a robot matched now has a write of its key due that is
  // not this exchange's own, barriers go first (see ReplyLedger::BarriersBefore): the robot's
  // reply to one of them settles its earlier writes. However late a robot answers, a due write
  // stays due until so settled; a new reader settles nothing. Nothing is written while every
  // robot has ReplyLedger::kMostDueWrites writes due and has not replied since its last write (but
  // for a probe each second): the exchange then waits, within its bound, until it may write. When
  // a robot (a participant with both a request reader and a reply writer) appears, or is learnt
  // from its replies, that the newest write did not reach, the request is written again within
  // the same wait.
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

  // How many writes are due now, once per participant that may answer them (for diagnostics),
  // and how many of them are kept in order (the memory they take).
  std::uint64_t due_writes() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    return ledger_.due_writes();
  }
  // Participants taken for robots now: a request reader of theirs is known (or learnt from their
  // replies) and they have a reply writer.
  std::size_t robots() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    return ledger_.robots();
  }
  std::size_t ordered_writes() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    return ledger_.ordered_writes();
  }
  // Replies taken so far, answering or not (for diagnostics): the DDS library delivers a reply
  // only from a reply writer it has matched, so a count that grows shows one is matched now.
  std::uint64_t replies_taken() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    return replies_taken_;
  }

  // Reply callback, on the listener thread, after a reply was taken into taken_reply_. With
  // matching by key, the reply is counted against a due write; it answers the waiting exchange
  // only when that write is one of the exchange's own and the exchange's check accepts it.
  // A reply that answers no due write is dropped.
  void OnServerReply() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    ++replies_taken_;
    bool write_again = false;
    if (!Completes(write_again)) {
      // A robot at the bound replied (the exchange held back for room may write now), or one
      // was learnt that the newest write may have missed.
      if (matching_.reply_key && (write_again || ledger_.RoomAgain())) WakeToWrite();
      return;
    }
    waiting_ = false;
    std::swap(completed_reply_, taken_reply_);
    reply_promise_.set_value(true);
  }

 private:
  static constexpr std::uint64_t kNoExchange = ReplyLedger::kNoExchange;

  // Counts the reply in taken_reply_; whether it answers the waiting exchange, and whether the
  // exchange should write again. Caller holds reply_mutex_.
  bool Completes(bool& write_again) {
    if (matching_.reply_key) {
      const ReplyLedger::Counted counted = ledger_.CountReply(
          matching_.reply_key(taken_reply_), EndpointOf(reply_info_->publication_handle), NowMs());
      write_again = counted.write_again;
      if (counted.exchange == kNoExchange || counted.exchange != ledger_.running_exchange()) {
        return false;
      }
    }
    if (!waiting_) return false;
    return answers_ == nullptr || !*answers_ || (*answers_)(taken_reply_);
  }

  enum class WriteResult { kWritten, kWaiting, kFailed };

  static EndpointId EndpointOf(const ReaderHandle& handle) {
    EndpointId endpoint{};
    const eprosima::fastrtps::rtps::octet* value = handle.value;
    std::memcpy(endpoint.data(), value, endpoint.size());
    return endpoint;
  }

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
    std::future<bool> future = Arm(answers, request);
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
      {
        std::lock_guard<std::mutex> reply_lock(reply_mutex_);
        ledger_.NewWait();
      }
      if (Send(request) == WriteResult::kFailed) continue;
      const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      answered = Await(request, future, std::isinf(timeout_sec), ms > 0, deadline);
    }
    // The listener completes the exchange under reply_mutex_; Disarm ends it after the copy.
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (!answered) {
      if (ledger_.held_for_room()) {
        log::debug("{} requests on [{}] are still unanswered: nothing more was written",
                   ledger_.due_writes(), request_pub_->topic_name());
      }
      return false;
    }
    reply = completed_reply_;
    return true;
  }

  // One write of the request, with barriers first where its key is still due elsewhere; none
  // while the ledger holds writes back (every robot at the bound). A request that changes the
  // robot goes only once per wait, and only once the barriers before it settled what a robot
  // owes; otherwise only the barriers go.
  WriteResult Send(Request& request) {
    std::optional<ReplyLedger::Barriers> barriers;
    bool restarted = false;
    bool may_write = true;
    bool with_request = true;
    {
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      restarted = ledger_.restarts() != writer_restarts_;
      writer_restarts_ = ledger_.restarts();
      if (matching_.request_key) {
        may_write = ledger_.MayWrite(NowMs());
        with_request = ledger_.MayWriteRequest();
        if (may_write) barriers = ledger_.BarriersBefore(matching_.request_key(request));
        if (barriers && barriers->hold_request) with_request = false;
      }
    }
    if (restarted) RemakeRequestWriter();
    if (!may_write) return WriteResult::kWaiting;
    WriteBarriers(barriers);
    if (!with_request) return WriteResult::kWaiting;
    return Write(request, false);
  }

  static std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
  }

  // When the exchange should write again though no reply asked for it: a probe, when it is held
  // back for room, or a write again for a robot that appeared and has not replied since.
  std::optional<std::uint64_t> NextOwnWriteMs() {
    if (ledger_.unwritten() && ledger_.held_for_room()) return ledger_.next_probe_ms();
    return ledger_.NextRewriteMs();
  }
  std::optional<Clock::time_point> NextOwnWrite() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const std::optional<std::uint64_t> at = NextOwnWriteMs();
    if (!at) return std::nullopt;
    return Clock::time_point(std::chrono::milliseconds(*at));
  }
  // Whether that time has come; asked again once awake, as a reply may have settled it.
  bool OwnWriteDue() {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const std::optional<std::uint64_t> at = NextOwnWriteMs();
    return at && *at <= NowMs();
  }

  // Waits for the answer until the deadline (forever: without limit; no wait: only an answer
  // already in counts). When the listener asks for another write (the request could not be
  // written, or a robot appeared that it did not reach), or the ledger does (a probe, a robot
  // that has not replied since it appeared), writes it within the same wait.
  bool Await(Request& request, std::future<bool>& future, bool forever, bool wait,
             Clock::time_point deadline) {
    for (;;) {
      const std::optional<Clock::time_point> own = NextOwnWrite();
      const bool own_write = own && (forever || *own < deadline);
      if (own_write && wait) {
        future.wait_until(*own);
      } else if (forever) {
        future.wait();
      } else if (wait) {
        future.wait_until(deadline);
      }
      if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!own_write || !wait) return false;
        if (OwnWriteDue()) (void)Send(request);
        continue;
      }
      if (future.get()) return true;
      future = Rearm();
      (void)Send(request);
    }
  }

  // Ends the running exchange for the listener: no reply completes it and its check is
  // forgotten.
  struct Disarm {
    explicit Disarm(FastDDSRpcClient& client) : client(client) {}
    ~Disarm() {
      std::lock_guard<std::mutex> reply_lock(client.reply_mutex_);
      client.waiting_ = false;
      client.answers_ = nullptr;
      client.ledger_.EndExchange();
    }
    Disarm(const Disarm&) = delete;
    Disarm& operator=(const Disarm&) = delete;
    FastDDSRpcClient& client;
  };

  std::future<bool> Arm(const AnswerCheck& answers, const Request& request) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    reply_promise_ = std::promise<bool>();
    answers_ = &answers;
    ledger_.BeginExchange(!matching_.read_only || matching_.read_only(request));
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

  // Reader-match callback, on the library's thread.
  void OnReaderMatched(const ReaderHandle& reader, MatchChange change) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    if (ledger_.RequestReaderReported(EndpointOf(reader), change, NowMs())) {
      WakeToWrite();
    }
  }

  // Participant-discovery callback, on the library's thread.
  void OnParticipantDiscovered(const ParticipantId& participant) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    ledger_.ParticipantDiscovered(participant);
  }

  // Reply-writer-match callback, on the library's thread. A robot seen restarted in the same
  // participant hears nothing until the request writer is made anew: the waiting exchange writes
  // again at once, through a new writer.
  void OnReplyWriterMatched(const ReaderHandle& writer, MatchChange change) {
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    const std::uint64_t restarts = ledger_.restarts();
    if (ledger_.ReplyWriterReported(EndpointOf(writer), change, NowMs()) ||
        ledger_.restarts() != restarts) {
      WakeToWrite();
    }
  }

  // A robot process restarted with the same prefix keeps its request reader's GUID, and the
  // request writer keeps the former process's state of that reader: it ignores the restarted
  // reader's acknowledgements until their count passes the former's (which grows by one every ten
  // to twenty requests), and the reader delivers no request until the writer's history (10) has
  // moved past those it asked for in vain, that many writes later. A new writer is matched afresh
  // by every reader. It is made before the former one goes, so the readers it reports are those
  // already known and a reader's removal is reported by one writer or the other. What the former
  // writer had not yet delivered is lost: it stays due in the ledger, which only costs calls. Made
  // on the exchange's thread without reply_mutex_, which the match callback takes under the
  // library's discovery lock.
  void RemakeRequestWriter() {
    if (!request_pub_->RemakeWriter()) {
      log::warn("[{}] the request writer could not be made anew after a robot restarted",
                request_pub_->topic_name());
    }
  }

  // The barriers the ledger asked for before a write of the request. One that cannot be written
  // is no failure of the exchange.
  void WriteBarriers(const std::optional<ReplyLedger::Barriers>& barriers) {
    if (!barriers) return;
    for (std::size_t i = 0; i < barriers->count; ++i) {
      Request barrier = matching_.barriers[barriers->index];
      if (Write(barrier, true) != WriteResult::kWritten) return;
    }
  }

  // With matching by key, the write is entered in the ledger before it is made, as the reply may
  // come before the write returns; a write that fails is taken back.
  WriteResult Write(Request& request, bool barrier) {
    const ExitGate::Pass pass;
    if (!pass) return WriteResult::kFailed;
    if (!matching_.request_key) {
      return request_pub_->Write(request) == compat::kRetOk ? WriteResult::kWritten
                                                            : WriteResult::kFailed;
    }
    std::uint64_t number = 0;
    {
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      number = ledger_.BeginWrite(matching_.request_key(request), barrier);
    }
    const bool written = request_pub_->Write(request) == compat::kRetOk;
    std::lock_guard<std::mutex> reply_lock(reply_mutex_);
    ledger_.EndWrite(number, written, NowMs());
    return written ? WriteResult::kWritten : WriteResult::kFailed;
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
      if (!info.valid_data) continue;
      std::lock_guard<std::mutex> reply_lock(reply_mutex_);
      ++replies_taken_;
      if (!matching_.reply_key) continue;
      (void)ledger_.CountReply(matching_.reply_key(stale_reply_),
                               EndpointOf(info.publication_handle), NowMs());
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
  ReplyMatching matching_;                // set before the first exchange
  std::uint64_t replies_taken_ = 0;
  // Who may answer which write (used with matching by key).
  ReplyLedger ledger_;
  // The ledger's count of restarted robots when the request writer was last made.
  std::uint64_t writer_restarts_ = 0;
  // Ended before the ledger goes, also when a constructor fails half-way.
  ParticipantDiscovery::Subscription discovery_subscription_;
  std::shared_ptr<FastDDSPublisher<Req>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<Rep>> reply_sub_;
};

}  // namespace middleware
}  // namespace norvak
