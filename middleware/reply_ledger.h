// Who may answer what on a request/reply channel, without any DDS: the bookkeeping behind
// FastDDSRpcClient. The wire carries no caller and a reply only echoes a key of its request (a
// procedure or request id), so replies are told apart by order alone: every participant that
// answers (a robot) answers what it got, one request after another, in the order it got it.
// The ledger therefore keeps, per participant, the writes that may have reached its request
// readers and that it has not answered yet, oldest first, and counts each of its replies against
// the oldest of them with the reply's key. Nothing is settled by time; a reply from a participant
// that no write can have reached answers nothing.
//
// Not thread-safe: its owner serialises every call (FastDDSRpcClient does so under its reply lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace norvak {
namespace middleware {

// A DDS endpoint's GUID; its first 12 bytes name the participant that owns it.
using EndpointId = std::array<std::uint8_t, 16>;
using ParticipantId = std::array<std::uint8_t, 12>;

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
  // Participants kept after their last request reader went (a paused robot may come back and
  // answer what it holds); beyond, the one gone longest is forgotten.
  static constexpr std::size_t kMostGoneParticipants = 256;
  // A robot with this many writes due gets another write only once it has replied since the
  // last one it got at this bound, so that one that stalls is not handed an endless backlog to
  // answer before the calls made after it is back.
  static constexpr std::uint64_t kMostDueWrites = 1000;
  // Yet every robot at the bound gets a write (a probe) this often without a reply: a robot
  // restarted in the same participant shows no sign of it until it is written to.
  static constexpr std::uint64_t kProbeIntervalMs = 1000;
  // Writes made before a reader was reported that are counted as having reached it (besides
  // those being written and the running exchange's): the library adds a reader a moment before
  // it reports it, and only a few writes fit in that moment.
  static constexpr std::size_t kReportGapWrites = 8;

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
  // since gets no more: they would only pile up.
  std::optional<Barriers> BarriersBefore(std::uint32_t key);

  // Whether the running exchange may write its request (with its barriers) now, now_ms being a
  // steady clock's reading in milliseconds. False, and the exchange is unwritten(), when no
  // request reader is reported, or when every robot that may answer is at the bound
  // (kMostDueWrites) and has not replied since its last write and the last write at the bound is
  // under kProbeIntervalMs old (held_for_room(): it may try again at next_probe_ms(), or when
  // RoomAgain() after a reply).
  bool MayWrite(std::uint64_t now_ms);
  bool held_for_room() const { return held_for_room_; }
  std::uint64_t next_probe_ms() const { return last_probe_ms_ + kProbeIntervalMs; }
  bool RoomAgain() const;

  // A write about to be made, by the running exchange (or a barrier of it). Returns its number
  // (from 1), or 0 when no request reader is reported: nothing may be written then, as the library
  // adds a reader a moment before it reports it and a write could reach a reader unknown here.
  // Then the running exchange waits to be woken (unwritten()).
  std::uint64_t BeginWrite(std::uint32_t key, bool barrier);
  // The write came back from the library; a write that failed is taken back.
  void EndWrite(std::uint64_t number, bool written);
  // The running exchange has a request that could not be written yet.
  bool unwritten() const { return unwritten_; }

  // Counts a reply of `sender`'s with this key. Returns the exchange whose write it answers,
  // kNoExchange when it answers a barrier, a write kept only as a count, or nothing known.
  std::uint64_t CountReply(std::uint32_t key, const ParticipantId& sender);

  // The library reported a request reader or a reply writer matched or gone. True: the running
  // exchange should write its request again now (it could not write, or a robot appeared that
  // its newest write did not reach).
  bool RequestReaderMatched(const EndpointId& reader, bool matched);
  bool ReplyWriterMatched(const EndpointId& writer, bool matched);

  // Writes due at any participant, each counted once per participant (for diagnostics).
  std::uint64_t due_writes() const;
  // Writes kept in order (the memory the ledger holds), over all participants.
  std::size_t ordered_writes() const;
  // Participants known, present or gone.
  std::size_t participants() const { return peers_.size(); }

 private:
  struct Write {
    std::uint64_t number;
    std::uint32_t key;
    std::uint64_t exchange;
    bool barrier;
  };

  struct Peer {
    std::vector<EndpointId> readers;  // its request readers matched now
    std::vector<EndpointId> writers;  // its reply writers matched now
    std::deque<Write> ordered;        // due writes, oldest first
    // Due writes older than every ordered one, counted per key: their order is no longer known.
    std::map<std::uint32_t, std::uint64_t> older;
    bool burst_open = false;  // barriers were written to it and it has not replied since
    bool had_writer = false;
    bool probe_open = false;  // it got a write at the bound and has not replied since       // a
                              // reply writer of its was ever matched
    std::uint64_t gone_since = 0;  // when its last reader went (0: a reader is matched)
  };

  struct Recent {
    Write write;
    bool writing;
  };

  // A robot may get writes now and answer them: its reader is matched, and it has a reply
  // writer (one that came back with its reader may be reported a moment after it).
  static bool Answers(const Peer& peer) {
    return !peer.readers.empty() && (!peer.writers.empty() || peer.had_writer);
  }
  std::uint64_t Due(const Peer& peer, std::uint32_t key) const;
  static std::uint64_t Due(const Peer& peer);
  static bool AtBound(const Peer& peer) { return Answers(peer) && Due(peer) >= kMostDueWrites; }
  bool AllFull() const;
  bool DueOfAnother(const Peer& peer, std::uint32_t key) const;
  void Add(Peer& peer, const Write& write);
  Peer& PeerOf(const ParticipantId& participant);
  void Gone(Peer& peer);
  void ForgetGone();
  void Trim();
  bool NewestMissed(const ParticipantId& participant) const;

  std::vector<std::uint32_t> barrier_keys_;
  std::map<ParticipantId, Peer> peers_;
  std::size_t readers_ = 0;  // request readers matched now, over all participants
  // Writes that a reader reported next may have got: the newest few made since the last report
  // (the library adds a reader a moment before it reports it), those still being written, and
  // those of the running exchange.
  std::deque<Recent> recent_;
  std::uint64_t reported_through_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t exchanges_ = 0;
  std::uint64_t running_ = kNoExchange;
  std::uint64_t goings_ = 0;
  bool unwritten_ = false;
  bool held_for_room_ = false;
  std::uint64_t last_probe_ms_ = 0;
  // Whether the running exchange wrote its request, and the participants its newest write reached.
  bool wrote_ = false;
  std::vector<ParticipantId> newest_reached_;
};

}  // namespace middleware
}  // namespace norvak
