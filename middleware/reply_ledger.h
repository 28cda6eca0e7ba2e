// Who may answer what on a request/reply channel, without any DDS: the bookkeeping behind
// FastDDSRpcClient. The wire carries no caller and a reply only echoes a key of its request (a
// procedure or request id), so replies are told apart by order alone: every participant that
// answers (a robot) answers what it got, one request after another, in the order it got it.
// The ledger therefore keeps, per participant, the writes that may have reached its request
// readers and that it has not answered yet, oldest first, and counts each of its replies against
// the oldest of them with the reply's key. Nothing is settled by time; a reply that answers no
// write of its sender's answers nothing.
//
// What it assumes of the DDS library and of the robot (each is checked against the library by
// the middleware tests, and the model test of this class plays a library that does no more):
// - A new (volatile) reader gets no write that the library had taken before it added the reader;
//   it gets the later ones in order, or some of them.
// - The library reports a reader at most kReportDelayMs after it added it (measured: a few
//   milliseconds on a loaded machine, middleware_reader_report_delay_benchmark). So a reader
//   reported may have got the writes that ended within that time before the report, and those
//   still being written: those are counted for it, and no others.
// - A report may be lost, or name the wrong endpoint (the library folds two reports made at once
//   into one). A robot is therefore also learnt from its replies: one that answers writes no
//   reader of its is known to have got, and is not reported within kReportDelayMs, has a reader,
//   and it may still answer any write made since the ledger last counted writes for it (since it
//   was taken for gone, or since its participant was discovered), less one per reply of its
//   heard meanwhile. How many requests a robot holds has no bound to rely on: a stopped process
//   keeps what reaches it in its socket and answers all of it when it resumes.
// - The library reports a participant it discovers before it adds any endpoint of it, and never
//   loses or folds that report (ParticipantDiscovered); a participant whose lease ran out is
//   discovered anew when it comes back.
// - When a robot appears, its own side of the match may come later than the client's: a write
//   made meanwhile may not reach it, and a reply it makes meanwhile may not reach the client.
//   Until it replies, the running exchange writes its request again (NextRewriteMs).
// - A robot process restarted with the same participant prefix and request reader is not
//   reported; it gets again the writes still in the request writer's history (at most
//   kWriterHistory, the newest ones) that its former process had not acknowledged, even those it
//   answered.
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
  // Writes kept in order per participant; older ones are kept as a count per key, which is all
  // that counting a late reply against them needs.
  static constexpr std::size_t kMostOrderedWrites = 1024;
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
  // The longest time from the library adding a reader to its report (see above).
  static constexpr std::uint64_t kReportDelayMs = 500;
  // Writes beyond the newest kMostOrderedWrites of the last kReportDelayMs are counted per key in
  // slices of this length, so that the window stays kReportDelayMs (and a slice more) at any rate.
  static constexpr std::uint64_t kSliceMs = 50;
  // A robot that appeared and has not replied since gets the running exchange's request again
  // kFirstRewriteMs after its newest write, then after twice as long each time, while it appeared
  // under kSettleMs before (see NextRewriteMs).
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

  // The exchange that waits for an answer now: numbered from 1, one at a time.
  std::uint64_t BeginExchange();
  void EndExchange();
  std::uint64_t running_exchange() const { return running_; }

  // Barriers to write before a write of the running exchange's request with this key.
  struct Barriers {
    std::size_t index;  // into barrier_keys
    std::size_t count;  // how many writes of it
  };
  // A robot that has a write of this key due that is not the running exchange's own could have
  // its reply to that write taken for the answer: barriers go first. A robot answers in order, so
  // once one of its replies is counted against one of these barriers, every older write of its is
  // settled. The key chosen is the one fewest due at those robots; one more barrier than that is
  // written (at most kMostBarriersAtOnce), so that even a robot that will never answer its older
  // writes (one that restarted) answers one of them. A robot that got barriers and has not replied
  // since gets no more (they would only pile up), unless it appeared and has not replied since
  // it appeared: every write to it then goes after barriers (see NextRewriteMs).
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
  // The running exchange has a request that could not be written yet.
  bool unwritten() const { return unwritten_; }

  // What a reply answered: the exchange whose write it answers (kNoExchange: a barrier, a write
  // kept only as a count, or nothing known), and whether the running exchange should write its
  // request again now (the reply taught the ledger of a robot that its newest write may have
  // missed, or made room).
  struct Counted {
    std::uint64_t exchange = kNoExchange;
    bool write_again = false;
  };
  // Counts a reply with this key from the reply writer `sender`, at now_ms.
  Counted CountReply(std::uint32_t key, const EndpointId& sender, std::uint64_t now_ms);

  // When the running exchange should write its request again (with the barriers BarriersBefore
  // gives) though no reply asked for it: a robot appeared under kSettleMs before and has not
  // replied since, so the newest write, or its reply, may have been lost on the wire while its
  // side of the match lagged. The first kFirstRewriteMs after the exchange's newest write, then
  // twice as long each time. None when no such robot is left.
  std::optional<std::uint64_t> NextRewriteMs() const;

  // The library discovered a participant at now_ms: no reader of its got a write older than the
  // kReportDelayMs before. Should its reader never be reported, it is learnt with what was written
  // since; a participant never reported so is learnt with every write the ledger counted.
  void ParticipantDiscovered(const ParticipantId& participant, std::uint64_t now_ms);

  // What the library reported of an endpoint: matched, gone, or that something changed (a report
  // folded with another: it may be either, or concern another endpoint).
  using Report = MatchChange;
  // The library reported a request reader or a reply writer, at now_ms. True: the running
  // exchange should write its request again now (it could not write, or a robot appeared that its
  // newest write did not reach).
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
  // Writes kept in order (the memory the ledger holds), over all participants, and those that a
  // reader reported next would count (at most kMostOrderedWrites, besides those being written).
  std::size_t ordered_writes() const;
  std::size_t recent_writes() const { return recent_.size(); }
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
  struct Write {
    std::uint64_t number;
    std::uint32_t key;
    std::uint64_t exchange;
    bool barrier;
  };

  // A write settled by a reply: known, or only by its key (it was counted), or not at all.
  struct Settled {
    enum class Known { kWrite, kKey, kNothing } known;
    Write write;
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
    // Due writes older than every ordered one, counted per key: their order is no longer known.
    std::map<std::uint32_t, std::uint64_t> older;
    std::deque<Write> ordered;  // due writes, oldest first
    // What it answered last, oldest first: the library may send those writes again to its reader.
    std::deque<Settled> settled;
    bool burst_open = false;  // barriers were written to it and it has not replied since
    // The barrier key (index) of its bursts while it may answer writes of keys unknown, or while it
    // appeared and has not replied since (within one exchange).
    std::size_t burst_key = kNoKey;
    std::uint64_t burst_exchange = kNoExchange;  // the exchange that wrote its last burst
    bool had_writer = false;                     // a reply writer of its was ever matched
    bool probe_open = false;          // it got a write at the bound and has not replied since
    std::uint64_t gone_since = 0;     // when its last reader went (0: a reader is matched)
    std::uint64_t last_heard_ms = 0;  // its last reply, or the last report of an endpoint added
    // When it appeared as a robot (a reader or writer of its reported) and it has not replied
    // since: its side of the match may lag (0: it replied, or it is not a robot).
    std::uint64_t appeared_ms = 0;
    // While no reader of its is known: the writes made, per key, when the ledger stopped counting
    // writes for it (empty: it never counted any), and its replies since that answered nothing.
    std::map<std::uint32_t, std::uint64_t> untracked_from;
    std::map<std::uint32_t, std::uint64_t> replies_untracked;
  };

  static constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

  struct Recent {
    Write write;
    bool writing;
    std::uint64_t end_ms;
  };

  // Writes that ended within one kSliceMs, counted per key; end_ms is the latest of them.
  struct Slice {
    std::uint64_t end_ms;
    std::map<std::uint32_t, std::uint64_t> counts;
  };

  static bool HasReader(const Peer& peer) { return !peer.readers.empty() || peer.inferred_reader; }
  // A robot may get writes now and answer them: its reader is matched, and it has a reply
  // writer (one that came back with its reader may be reported a moment after it).
  static bool Answers(const Peer& peer) {
    return HasReader(peer) && (!peer.writers.empty() || peer.had_writer);
  }
  static std::uint64_t Due(const Peer& peer, std::uint32_t key);
  static std::uint64_t Due(const Peer& peer);
  // Its next burst takes the key of its last (see BarriersBefore).
  bool Sticky(const Peer& peer) const {
    return peer.unknown != 0 ||
           (peer.appeared_ms != 0 && peer.burst_open && peer.burst_exchange == running_);
  }
  static bool AtBound(const Peer& peer) { return Answers(peer) && Due(peer) >= kMostDueWrites; }
  bool AllFull() const;
  bool DueOfAnother(const Peer& peer, std::uint32_t key) const;
  static void Add(Peer& peer, const Write& write);
  static void AddUnordered(Peer& peer, std::uint32_t key, std::uint64_t count);
  void AddRecent(Peer& peer) const;
  void Settle(Peer& peer, std::deque<Write>::iterator through);
  static void RememberSettled(Peer& peer, const Settled& settled);
  void Learn(Peer& peer);
  void Tracked(Peer& peer, bool unreported);
  void Appeared(Peer& peer, std::uint64_t now_ms);
  std::map<std::uint32_t, std::uint64_t> Untracked(const Peer& peer) const;
  void AddUntracked(Peer& peer);
  std::map<std::uint32_t, std::uint64_t> WrittenBeforeRecent() const;
  bool WriterSeen(Peer& peer, const EndpointId& writer);
  Peer& PeerOf(const ParticipantId& participant);
  void Gone(Peer& peer);
  void ForgetGone();
  void BoundPresent(const ParticipantId& newest);
  template <typename Kept>
  void BoundPresent(const ParticipantId& newest, const Kept& kept);
  void Trim(std::uint64_t now_ms);
  bool NewestMissed(const ParticipantId& participant) const;
  bool WriteAgainFor(const ParticipantId& participant) const;

  std::vector<std::uint32_t> barrier_keys_;
  std::map<ParticipantId, Peer> peers_;
  ForgottenParticipants forgotten_;
  // Writes that a reader reported next may have got: those still being written and those that
  // ended within kReportDelayMs (the newest kMostOrderedWrites of them in order, any older ones
  // counted per key in slices, each dropped once its newest write is that old).
  std::deque<Recent> recent_;
  std::deque<Slice> slices_;
  // Every write made so far, per key.
  std::map<std::uint32_t, std::uint64_t> written_;
  std::uint64_t writes_ = 0;
  std::uint64_t exchanges_ = 0;
  std::uint64_t running_ = kNoExchange;
  std::uint64_t goings_ = 0;
  std::uint64_t restarts_ = 0;
  bool unwritten_ = false;
  bool held_for_room_ = false;
  std::uint64_t last_probe_ms_ = 0;
  // Whether the running exchange wrote its request, and the participants its newest write reached.
  // When its newest write ended, and how many times it was written again for robots that appeared.
  bool wrote_ = false;
  std::uint64_t newest_end_ms_ = 0;
  std::uint64_t rewrites_ = 0;
  std::vector<ParticipantId> newest_reached_;
};

}  // namespace middleware
}  // namespace norvak
