// Who may answer what on a request/reply channel, without any DDS: the bookkeeping behind
// FastDDSRpcClient. The wire carries no caller and a reply only echoes a key of its request (a
// procedure or request id), so replies are told apart by order alone: every participant that
// answers (a robot) answers what it got, one request after another, in the order it got it.
// The ledger therefore keeps one log of the writes made, in order, and per participant the parts
// of it that may have reached its request readers and that it has not answered yet; it counts each
// reply against the oldest of those with the reply's key, which settles that write and every one
// before it. Nothing is settled by time; a reply that answers no write of its sender's answers
// nothing.
//
// What it assumes of the DDS library and of the robot (each is checked against the library by
// the middleware tests, and the model test of this class plays a library that does no more):
// - The library reports a participant it discovers before it adds any endpoint of it, and never
//   loses or folds that report (ParticipantDiscovered); a participant whose lease ran out is
//   discovered anew when it comes back. So a reader gets no write that ended before its
//   participant's discovery was reported: a reader reported counts every write made since
//   (those still being written included), or since its participant was taken for gone. No bound
//   on how late a reader's report comes is relied on (on a starved client, seconds).
// - A new (volatile) reader gets no write that the library had taken before it added the reader;
//   it gets the later ones in order, or some of them.
// - A report of an endpoint may be lost, or name the wrong endpoint (the library folds two reports
//   made at once into one). A robot is therefore also learnt from its replies: one that answers
//   writes no reader of its is known to have got has a reader, and it may still answer any write
//   made since the ledger last counted writes for it. How many requests a robot holds has no
//   bound to rely on: a stopped process keeps what reaches it in its socket and answers all of it
//   when it resumes.
// - When a robot appears, its own side of the match may come later than the client's: a write
//   made meanwhile may not reach it, and a reply it makes meanwhile may not reach the client.
//   Until it replies, the running exchange writes its barriers again, and its request when it
//   only reads (NextRewriteMs).
// - A robot process restarted with the same participant prefix and request reader is not
//   reported; it gets again the writes still in the request writer's history (at most
//   kWriterHistory, the newest ones) that its former process had not acknowledged, even those it
//   answered.
//
// A request that changes the robot is written once per wait of its exchange (the client's
// attempts), never again on a timer or on a report: it is held back (unwritten()) until the
// barriers before it have settled what a robot still owes and a robot that appeared has replied.
// Read-only requests are written again whenever that may bring their answer sooner.
//
// Not thread-safe: its owner serialises every call (FastDDSRpcClient does so under its reply lock).
#pragma once

#include "middleware/forgotten_participants.h"
#include "middleware/match_change.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace norvak {
namespace middleware {

// A DDS endpoint's GUID; its first 12 bytes name the participant that owns it.
using EndpointId = std::array<std::uint8_t, 16>;

ParticipantId ParticipantOf(const EndpointId& endpoint);

class ReplyLedger {
 public:
  // The owner of a write that no exchange waits for.
  static constexpr std::uint64_t kNoExchange = 0;
  // Writes kept in the log, in order, while a participant may still answer them; beyond, the
  // oldest are kept per participant as a count per key, which is all that counting a late reply
  // against them needs (their order is lost). At 20,000 writes a second, 6.5 s of writes.
  static constexpr std::size_t kMostLoggedWrites = std::size_t{1} << 17;
  // Barriers written before one write of a request (see BarriersBefore).
  static constexpr std::size_t kMostBarriersAtOnce = 8;
  // Participants kept whole after their last request reader went (a paused robot may come back
  // and answer what it holds); beyond, the one gone longest is forgotten but for how many requests
  // it may still answer (ForgottenParticipants).
  static constexpr std::size_t kMostGoneParticipants = 256;
  // Participants kept with a reader and no reply writer (monitors, recorders, or a robot whose
  // writer was not reported), and as many with both: a reader whose removal was never reported
  // would stay for ever. Beyond, the one heard from least recently is taken for gone: should it
  // still be there, it is learnt again from its replies. A participant with a reply writer
  // matched is taken so only beyond the second bound, which needs removals that went unreported.
  static constexpr std::size_t kMostPresentParticipants = 64;
  // A robot with this many writes due gets another write only once it has replied since the
  // last one it got at this bound, so that one that stalls is not handed an endless backlog to
  // answer before the calls made after it is back.
  static constexpr std::uint64_t kMostDueWrites = 1000;
  // Yet every robot at the bound gets a write (a probe) this often without a reply: a robot
  // restarted in the same participant shows no sign of it until it is written to.
  static constexpr std::uint64_t kProbeIntervalMs = 1000;
  // A robot that answers while no reader of its is known is learnt this long after its first such
  // reply, unless its reader's report comes meanwhile (either counts the same writes).
  static constexpr std::uint64_t kReportDelayMs = 500;
  // A robot that appeared and has not replied since gets the running exchange's barriers again
  // (and its request, when it only reads) kFirstRewriteMs after the newest write, then after
  // twice as long each time, while it appeared under kSettleMs before (see NextRewriteMs).
  static constexpr std::uint64_t kFirstRewriteMs = 200;
  static constexpr std::uint64_t kSettleMs = 3000;
  // The request writer's history: what the library sends again to a restarted reader.
  static constexpr std::size_t kWriterHistory = 10;

  // barrier_keys: keys of requests that the peer answers at once and without any effect.
  ReplyLedger() = default;
  explicit ReplyLedger(std::vector<std::uint32_t> barrier_keys);
  void SetBarrierKeys(std::vector<std::uint32_t> barrier_keys) {
    barrier_keys_ = std::move(barrier_keys);
  }

  // The exchange that waits for an answer now: numbered from 1, one at a time. read_only: its
  // request only reads (a barrier, a query), so writing it again does no harm; otherwise it is
  // written once per wait (NewWait), never again within one.
  std::uint64_t BeginExchange(bool read_only = true);
  void EndExchange();
  std::uint64_t running_exchange() const { return running_; }
  // A new wait of the running exchange begins (the client's next attempt): its request may be
  // written once more.
  void NewWait() { written_in_wait_ = false; }
  // Whether the running exchange may write its request now, besides its barriers: it only reads,
  // or it has not been written in this wait.
  bool MayWriteRequest() const { return read_only_ || !written_in_wait_; }

  // Barriers to write before a write of the running exchange's request with this key.
  struct Barriers {
    std::size_t index;  // into barrier_keys
    std::size_t count;  // how many writes of it
    // The request must not follow them yet: it changes the robot, and a robot will still owe
    // writes of its key after these barriers (or appeared and has not replied). The barriers'
    // replies ask for the next write (Counted::write_again); the request waits (unwritten()).
    bool hold_request = false;
  };
  // A robot that has a write of this key due that is not the running exchange's own could have
  // its reply to that write taken for the answer: barriers go first. A robot answers in order, so
  // once one of its replies is counted against one of these barriers, every older write of its is
  // settled. The key chosen is the one fewest due at those robots; one more barrier than that is
  // written (at most kMostBarriersAtOnce), so that even a robot that will never answer its older
  // writes (one that restarted) answers one of them. A robot that got barriers and has not replied
  // since gets no more (they would only pile up), unless it appeared and has not replied since
  // it appeared: every write to it then goes after barriers (see NextRewriteMs). Once a robot has
  // answered every barrier and still owes, its replies ask for another burst (CountReply), so a
  // robot that answers settles more than the calls add.
  std::optional<Barriers> BarriersBefore(std::uint32_t key);

  // Whether the running exchange may write its request (with its barriers) now, now_ms being a
  // steady clock's reading in milliseconds. False, and the exchange is unwritten(), when every
  // robot that may answer is at the bound (kMostDueWrites) and has not replied since its last
  // write and the last write at the bound is under kProbeIntervalMs old (held_for_room(): it may
  // try again at next_probe_ms(), or when RoomAgain() after a reply).
  bool MayWrite(std::uint64_t now_ms);
  bool held_for_room() const { return held_for_room_; }
  std::uint64_t next_probe_ms() const { return last_probe_ms_ + kProbeIntervalMs; }
  bool RoomAgain() const;

  // A write about to be made, by the running exchange (or a barrier of it). Returns its number
  // (from 1). Made also while no reader is known: a robot whose report is late or lost is learnt
  // from its replies.
  std::uint64_t BeginWrite(std::uint32_t key, bool barrier);
  // The write came back from the library at now_ms; a write that failed is taken back.
  void EndWrite(std::uint64_t number, bool written, std::uint64_t now_ms);
  // The running exchange's request was held back after its barriers (Barriers::hold_request).
  void RequestHeld();
  // The running exchange has a request that could not be written yet (held back for room, or
  // after barriers).
  bool unwritten() const { return unwritten_; }

  // What a reply answered: the exchange whose write it answers (kNoExchange: a barrier, a write
  // kept only as a count, or nothing known), and whether the running exchange should write again
  // now: its barriers, and its request when MayWriteRequest() (the reply taught the ledger of a
  // robot that its newest write may have missed, made room, or settled a burst of a robot that
  // still owes writes of the request's key).
  struct Counted {
    std::uint64_t exchange = kNoExchange;
    bool write_again = false;
  };
  // Counts a reply with this key from the reply writer `sender`, at now_ms.
  Counted CountReply(std::uint32_t key, const EndpointId& sender, std::uint64_t now_ms);

  // When the running exchange should write again though no reply asked for it: a robot appeared
  // under kSettleMs before and has not replied since, so the newest write, or its reply, may have
  // been lost on the wire while its side of the match lagged. The first kFirstRewriteMs after the
  // exchange's newest write, then twice as long each time. None when no such robot is left, and
  // none for a request that changes the robot and was written in this wait (its barriers are
  // written again while it is held back).
  std::optional<std::uint64_t> NextRewriteMs() const;

  // The library discovered a participant: no reader of its got a write that ended
  // before. Should its reader be reported, or learnt, it counts every write made since.
  void ParticipantDiscovered(const ParticipantId& participant);

  // What the library reported of an endpoint: matched, gone, or that something changed (a report
  // folded with another: it may be either, or concern another endpoint).
  using Report = MatchChange;
  // The library reported a request reader or a reply writer, at now_ms. True: the running
  // exchange should write again now (it could not write, or a robot appeared that its newest
  // write did not reach); its request only when MayWriteRequest().
  bool RequestReaderReported(const EndpointId& reader, Report report, std::uint64_t now_ms);
  bool ReplyWriterReported(const EndpointId& writer, Report report, std::uint64_t now_ms);

  // Writes due at any participant, each counted once per participant, and at one (for
  // diagnostics).
  std::uint64_t due_writes() const;
  std::uint64_t due_writes(const ParticipantId& participant) const;
  // Of those, the writes whose order is not known: counted per key, or of keys unknown.
  std::uint64_t unordered_writes(const ParticipantId& participant) const;
  // The writes a participant without a reader would be given were it learnt now.
  std::uint64_t untracked_writes(const ParticipantId& participant) const;
  // Writes kept in the log (the memory the ledger holds: at most kMostLoggedWrites).
  std::size_t ordered_writes() const { return log_.size(); }
  // Whether the participant is taken for a robot: a reader of its is known or learnt, and a reply
  // writer.
  bool may_answer(const ParticipantId& participant) const {
    const auto found = peers_.find(participant);
    return found != peers_.end() && Answers(found->second);
  }
  // Participants taken for robots now (see may_answer).
  std::size_t robots() const {
    std::size_t robots = 0;
    for (const auto& [participant, peer] : peers_) robots += Answers(peer) ? 1 : 0;
    return robots;
  }
  // Processes seen restarted with the same prefix and request reader (a reply writer made anew
  // beside a request reader that stayed), counted. The request writer keeps the former process's
  // state of that reader and ignores the restarted reader's acknowledgements until their count
  // passes the former's: FastDDSRpcClient makes its request writer anew when this changes.
  std::uint64_t restarts() const { return restarts_; }
  // Participants known, present or gone, and the memory kept for those forgotten.
  std::size_t participants() const { return peers_.size(); }
  std::size_t forgotten_bytes() const { return forgotten_.bytes(); }

 private:
  // Write numbers [from, to) of the log.
  struct Range {
    std::uint64_t from;
    std::uint64_t to;
  };

  struct LogEntry {
    std::uint32_t key;
    bool taken_back;  // the write failed: it reached nobody
  };

  // A write settled by a reply: known (number and key), or only by its key (it was counted), or
  // not at all.
  struct Settled {
    enum class Known { kWrite, kKey, kNothing } known;
    std::uint64_t number;
    std::uint32_t key;
  };

  struct Peer {
    std::vector<EndpointId> readers;  // its request readers matched now
    std::vector<EndpointId> writers;  // its reply writers matched now
    // Reply writers it ever had (the newest few): one not among them is a writer made anew.
    std::deque<EndpointId> past_writers;
    // It answered while no reader of its was known: it has one (until its writers go).
    bool inferred_reader = false;
    // When it first answered a write while no reader of its was known (0: it did not). Its reader
    // is learnt kReportDelayMs later, unless a report comes meanwhile.
    std::uint64_t unreported_reply_ms = 0;
    // Due writes whose key is not known, older than every other due write: any reply may be one.
    std::uint64_t unknown = 0;
    // Due writes older than every logged one, counted per key: their order is no longer known.
    std::map<std::uint32_t, std::uint64_t> older;
    // Due writes of the log, oldest first, disjoint and apart.
    std::vector<Range> due;
    // What it answered last, oldest first: the library may send those writes again to its reader.
    std::deque<Settled> settled;
    bool burst_open = false;     // barriers were written to it and it has not replied since
    bool holds_request = false;  // the running exchange's request waits for its burst's replies
    // Writes of the exchange awaited_exchange that reached it, less its replies since.
    std::uint64_t awaited = 0;
    std::uint64_t awaited_exchange = kNoExchange;
    // The barrier key (index) of its bursts while it may answer writes of keys unknown, or while it
    // appeared and has not replied since (within one exchange).
    std::size_t burst_key = kNoKey;
    std::uint64_t burst_exchange = kNoExchange;  // the exchange that wrote its last burst
    bool had_writer = false;                     // a reply writer of its was ever matched
    bool probe_open = false;          // it got a write at the bound and has not replied since
    std::uint64_t gone_since = 0;     // when its last reader went (0: a reader is matched)
    std::uint64_t last_heard_ms = 0;  // its last reply, or the last report of an endpoint added
    // When it appeared as a robot (a reader or writer of its reported) and it has not replied
    // since to a write made after appeared_after: its side of the match may lag (0: it replied,
    // or it is not a robot).
    std::uint64_t appeared_ms = 0;
    std::uint64_t appeared_after = 0;
    // While no reader of its is known: the first write it may have got since the ledger last
    // counted writes for it (its discovery, or when it was taken for gone; 1: any), those of them
    // dropped from the log counted per key, and its replies since that answered nothing.
    std::uint64_t window_from = 1;
    std::map<std::uint32_t, std::uint64_t> window_older;
    std::map<std::uint32_t, std::uint64_t> replies_untracked;
  };

  static constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

  static bool HasReader(const Peer& peer) { return !peer.readers.empty() || peer.inferred_reader; }
  // A robot may get writes now and answer them: its reader is matched, and it has a reply
  // writer (one that came back with its reader may be reported a moment after it).
  static bool Answers(const Peer& peer) {
    return HasReader(peer) && (!peer.writers.empty() || peer.had_writer);
  }
  // Writes of the log with this key in [from, to), and all of them there.
  std::uint64_t Logged(std::uint32_t key, std::uint64_t from, std::uint64_t to) const;
  std::uint64_t Logged(std::uint64_t from, std::uint64_t to) const;
  std::uint64_t Due(const Peer& peer, std::uint32_t key) const;
  std::uint64_t Due(const Peer& peer) const;
  // The n-th (from 1) due write of the peer with this key in the log; 0 when it has fewer.
  std::uint64_t NthDue(const Peer& peer, std::uint32_t key, std::uint64_t n) const;
  // Writes of the running exchange (barriers, or its request) due at the peer.
  std::uint64_t OwnDue(const Peer& peer, const std::vector<std::uint64_t>& own) const;
  // Its next burst takes the key of its last (see BarriersBefore).
  bool Sticky(const Peer& peer) const {
    return peer.unknown != 0 ||
           (peer.appeared_ms != 0 && peer.burst_open && peer.burst_exchange == running_);
  }
  bool AtBound(const Peer& peer) const { return Answers(peer) && Due(peer) >= kMostDueWrites; }
  bool AllFull() const;
  bool DueOfAnother(const Peer& peer, std::uint32_t key) const;
  // Whether the request of this key, which changes the robot, must wait for the peer's replies to
  // the burst: it appeared and has not replied, or it will still owe a write of the key after it.
  bool HoldsRequest(const Peer& peer, std::uint32_t key, const Barriers& burst) const;
  bool MayRewrite() const { return running_ != kNoExchange && (read_only_ || unwritten_); }
  static void AddRange(Peer& peer, std::uint64_t from, std::uint64_t to);
  void SettleThrough(Peer& peer, std::uint64_t number);
  static void RememberSettled(Peer& peer, const Settled& settled);
  void Learn(Peer& peer);
  void Tracked(Peer& peer);
  void Appeared(Peer& peer, std::uint64_t now_ms);
  bool WriterSeen(Peer& peer, const EndpointId& writer);
  Peer& PeerOf(const ParticipantId& participant);
  void Gone(Peer& peer);
  void ForgetGone();
  void BoundPresent(const ParticipantId& newest);
  template <typename Kept>
  void BoundPresent(const ParticipantId& newest, const Kept& kept);
  void TrimLog();
  bool NewestMissed(const ParticipantId& participant) const;
  bool WriteAgainFor(const ParticipantId& participant) const;
  bool Answered(const Peer& peer, bool own_counted) const;
  bool Drains(const Peer& peer, bool own_counted) const;

  std::vector<std::uint32_t> barrier_keys_;
  std::map<ParticipantId, Peer> peers_;
  ForgottenParticipants forgotten_;
  // Every write since log_base_, in order; per key, the numbers of those not taken back; the
  // numbers taken back; and per key, the writes dropped from the log (not taken back).
  std::uint64_t log_base_ = 1;
  std::deque<LogEntry> log_;
  std::map<std::uint32_t, std::deque<std::uint64_t>> by_key_;
  std::deque<std::uint64_t> taken_back_;
  std::map<std::uint32_t, std::uint64_t> dropped_;
  // Writes begun and not ended yet.
  std::vector<std::uint64_t> writing_;
  std::uint64_t writes_ = 0;
  std::uint64_t exchanges_ = 0;
  std::uint64_t running_ = kNoExchange;
  std::uint64_t goings_ = 0;
  std::uint64_t restarts_ = 0;
  bool unwritten_ = false;
  bool held_for_room_ = false;
  std::uint64_t last_probe_ms_ = 0;
  // The running exchange: whether it only reads, its key, and its writes (requests, barriers).
  bool read_only_ = true;
  bool written_in_wait_ = false;
  std::uint32_t running_key_ = 0;
  std::vector<std::uint64_t> own_requests_;
  std::vector<std::uint64_t> own_barriers_;
  // Whether the running exchange wrote (its request, or barriers while the request was held), and
  // the participants its newest write reached. When its newest write ended, and how many times it
  // was written again for robots that appeared.
  bool wrote_ = false;
  std::uint64_t newest_end_ms_ = 0;
  std::uint64_t rewrites_ = 0;
  std::vector<ParticipantId> newest_reached_;
};

}  // namespace middleware
}  // namespace norvak
