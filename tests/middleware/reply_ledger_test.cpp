// ReplyLedger against a model of the world it stands for, without DDS: the client drives the
// ledger exactly as FastDDSRpcClient does, robots answer in order what the library delivered to
// them, and the model knows which write each reply answers, which the ledger must never need.
//
// What the model's library does (and no more; each is checked against Fast DDS on the wire in
// library_assumptions_test.cpp, or measured by middleware_reader_report_delay_benchmark):
// - A new reader gets only the writes made after the library added it, in order.
// - The library reports a participant before it adds any endpoint of it (the discovery may come
//   while a write is being made: the write may reach the reader added next).
// - The report of a reader added comes at any time after the add: mostly within
//   kLibraryReportDelayMs, at times seconds later (a starved client); writer reports and every
//   removal come at any time later. Any report may be lost, or arrive as kUnclear, or say the
//   opposite of what happened (the library folds two reports made at once).
// - A process paused past its lease has its endpoints removed; when it resumes, the library adds
//   the same GUIDs again and reports them (or loses the reports). While paused, what reaches it
//   waits in its socket and is taken when it resumes.
// - A process restarted with the same prefix and request reader is not reported; its reader is
//   sent again the writes of the request writer's history (the newest kHistory writes) that it had
//   not acknowledged, answered or not, or (after a former process that acknowledged many) none of
//   them, and no later write either for a while (kHistory writes or more), unless the client makes
//   its request writer anew: every reader then matches the new writer, and gets all it writes. A
//   reply writer made anew is reported; one restarted with the same GUID has its replies dropped by
//   the client's reader until their sequence numbers pass those of the former process (so the model
//   restarts a writer that way only after it wrote at least kHistory replies: with fewer, the
//   library would let replies to resent writes through, a case the README lists as not supported).
// - Replies of one writer arrive in order; a reply written while its writer is not matched is lost.
// - Endpoint GUIDs are laid out as Fast DDS lays them out: participants of one process differ only
//   in bytes 8-11 of their prefix, those of two processes in bytes 4-7.
// - With SetRobotSideMatchLag: a robot's own side matches the client's endpoints a moment after
//   the client's side did (10 to 80 ms, at times up to 1.5 s): a write made meanwhile does not
//   reach it, and a reply it makes meanwhile reaches nobody.
// What the model's robots do: answer in order what they took, one at a time; keep the newest 10
// requests taken and not answered besides the one being answered, and the newest 10 replies not
// yet delivered; a paused robot that resumes takes what waited in its socket at once. With
// SetRobotsAnswerInListener they answer in the library's listener, as the simulator does: a
// stalled one blocks the thread that reads its socket, so it holds every write that reaches it.
// Passive readers (monitors, recorders) read the request topic and answer nothing; with
// SetMostPassive, more of them than the ledger keeps present.
#include "middleware/reply_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace norvak {
namespace middleware {
namespace {

const std::vector<std::uint32_t> kBarrierKeys = {1, 2, 3, 4};
// Keys of the calls: the barriers' own among them.
const std::vector<std::uint32_t> kKeys = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15};
constexpr std::uint32_t kUnusedKey = 999;
// The model's own figures, not the ledger's: a slip in one of the ledger's is then caught.
constexpr std::uint64_t kBurst = 8;                   // barriers that fit before a request
constexpr std::uint64_t kLibraryReportDelayMs = 500;  // a reader added is reported within this
constexpr std::size_t kHistory = 10;                  // the request writer's history
constexpr std::size_t kRobotKeeps = 10;               // requests and replies a robot keeps
// More calls than the ledger keeps writes in order for one participant.
constexpr int kPileCalls = 1100;
// One attempt's wait.
constexpr std::uint64_t kWaitMs = 2000;
// Writes a call may make within one wait when asked for them (the client has no such bound but
// the wait's end): far more than a robot that answers at once needs to settle what it owes.
constexpr int kMostWakes = 4096;

// Ledger calls made by the random schedule. Sanitizer builds are -O1 and several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kSteps = 300'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::uint64_t kSteps = 300'000;
#else
constexpr std::uint64_t kSteps = 1'500'000;
#endif
#else
constexpr std::uint64_t kSteps = 1'500'000;
#endif

// A write as the library and a robot know it. The wire carries only the key; the rest is known
// to the model only.
struct Sent {
  std::uint64_t number;
  std::uint64_t exchange;
  std::uint32_t key;
  bool barrier;
};

struct Reply {
  Sent sent;
  std::uint64_t sequence;  // of its writer
};

enum class Replies { kDelivered, kDropped, kHeld, kMixed };

// A robot: one participant with one request reader and one reply writer.
struct Robot {
  std::uint64_t participant;
  EndpointId reader;
  EndpointId writer;
  bool dead = false;                 // its process is gone; its endpoints may still be matched
  bool answers_as_it_takes = false;  // a resumed one answers what waited in its socket at once
  bool paused = false;               // takes nothing, answers nothing; writes wait in its socket
  // Stuck on the oldest write it took (kept in hand); takes more, answers nothing. One that
  // answers in its listener takes nothing more either: writes wait in its socket.
  bool stalled = false;
  bool lease_expired = false;      // its endpoints were removed while it was paused
  bool reader_matched = true;      // by the library: writes reach it
  bool writer_matched = true;      // by the library: its replies reach the client
  std::uint64_t first_write = 0;   // the first write made after the library added its reader
  std::uint64_t taken = 0;         // the newest write its reader took
  std::uint64_t acknowledged = 0;  // the newest write its reader acknowledged
  // Restarted in its participant: the request writer delivers it no write up to this one.
  std::uint64_t deaf_until = 0;
  std::uint64_t sequence = 0;  // of its writer
  // Its own side matches the client's endpoints a moment after the client's library adds them:
  // until then its reader drops the client's writes and its writer sends its replies to nobody.
  std::uint64_t reader_live_ms = 0;
  std::uint64_t writer_live_ms = 0;
  Replies replies = Replies::kDelivered;
  std::deque<Sent> socket;      // reached it while paused (or stalled in its listener)
  std::optional<Sent> in_hand;  // the write it answers now
  std::deque<Sent> inbox;       // taken, not answered yet, in write order
  std::deque<Reply> outbox;     // answered, the reply not delivered yet
};

// Laid out as the DDS library's GUIDs: vendor and host (bytes 0-3), process (4-7), the
// participant's number in its process (8-11), then the entity. Participants are made four to a
// process, so some differ only in bytes 4-7 and others only in bytes 8-11.
EndpointId Endpoint(std::uint64_t participant, std::uint32_t entity) {
  EndpointId id{0x01, 0x0f, 0x7f, 0x01};
  const std::uint64_t process = participant / 4;
  const std::uint64_t number = participant % 4 + 1;
  for (int i = 0; i < 4; ++i) {
    id[4 + i] = static_cast<std::uint8_t>(process >> (8 * i));
    id[8 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    id[12 + i] = static_cast<std::uint8_t>(entity >> (8 * i));
  }
  return id;
}

// How often the library's reports go astray.
struct Reports {
  double lost = 0;
  double unclear = 0;
  double inverted = 0;
};

// One request/reply channel: the client, the robots and passive readers, and the library between
// them, which delivers writes and reports matches.
class World {
 public:
  explicit World(std::uint64_t seed) : random_(seed), ledger_(kBarrierKeys) {}

  // With chaos, while a call waits, time passes in small steps: robots answer part of what they
  // got, reports arrive and, at this chance per step, a fault happens. Without, robots answer at
  // once all they got, and reports arrive when DeliverReports is called or their time has come.
  void SetChaos(bool chaos, double faults) {
    chaos_ = chaos;
    faults_ = faults;
  }
  void SetReports(Reports reports) { reports_astray_ = reports; }
  // The next reader added is reported this long after.
  void SetReaderReportDelay(std::uint64_t ms) { reader_report_delay_ = ms; }
  // Robots that answer in their DDS listener, as the simulator does: while one is stalled its
  // listener blocks the thread that reads its socket, so writes wait there (4 MiB, more than the
  // model ever sends) and it holds every write that reaches it, not the newest its reader keeps.
  void SetRobotsAnswerInListener(bool listener) { listener_ = listener; }
  // A robot's own side matches the client's endpoints 10 to 80 ms after the client's library
  // added the robot's (at times up to 1.5 s): writes made meanwhile do not reach it, and replies
  // it makes meanwhile reach nobody.
  void SetRobotSideMatchLag(bool lag) { lag_ = lag; }
  // Passive readers the random faults keep at most.
  void SetMostPassive(std::size_t most) { most_passive_ = most; }
  // Calls that take no time between them (a tight loop of calls): thousands of writes within the
  // time a reader's report may take.
  void SetQuickCalls(bool quick) { quick_calls_ = quick; }

  // One exchange, as FastDDSRpcClient::Exchange runs it. True: answered. A request that is not
  // read-only changes the robot: it must be written at most once per wait.
  bool Call(std::uint32_t key, int attempts, bool read_only = true) {
    ++steps_;
    exchange_ = ledger_.BeginExchange(read_only);
    read_only_ = read_only;
    waiting_ = true;
    signal_ = Signal::kNone;
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
      if (signal_ == Signal::kAnswered) {
        answered = true;
        break;
      }
      Rearm();
      ledger_.NewWait();
      requests_in_wait_ = 0;
      const std::uint64_t deadline = now_ms_ + kWaitMs;
      if (Send(key) == Written::kFailed) continue;
      // The wait (FastDDSRpcClient::Await): the listener may ask for another write within it,
      // until its deadline, and the ledger may (a probe when held back for room, or a write again
      // for a robot that appeared and has not replied since).
      for (int wakes = 0; wakes < kMostWakes; ++wakes) {
        const std::optional<std::uint64_t> own = NextOwnWriteMs();
        const bool own_write = own && *own < deadline;
        Wait(own_write ? *own : deadline);
        if (signal_ == Signal::kNone) {
          if (!own_write) break;
          if (now_ms_ < *own) Advance(*own - now_ms_);
          // Asked again once awake, as a reply may have settled it.
          const std::optional<std::uint64_t> due = NextOwnWriteMs();
          if (signal_ == Signal::kNone && due && *due <= now_ms_) (void)Send(key);
          continue;
        }
        if (signal_ == Signal::kAnswered) {
          answered = true;
          break;
        }
        Rearm();
        (void)Send(key);
      }
      if (!answered && now_ms_ < deadline) Advance(deadline - now_ms_);
    }
    waiting_ = false;
    ++steps_;
    ledger_.EndExchange();
    exchange_ = ReplyLedger::kNoExchange;
    if (!quick_calls_) Advance(Uniform(1));
    CheckMemory();
    return answered;
  }

  // Calls of one key; returns how many were answered.
  int Calls(int count, std::uint32_t key, int attempts = 1, bool read_only = true) {
    int answered = 0;
    for (int i = 0; i < count; ++i) answered += Call(key, attempts, read_only) ? 1 : 0;
    return answered;
  }

  std::uint32_t AnyKey() { return kKeys[Uniform(kKeys.size() - 1)]; }
  // The data channel makes one attempt, the operations channel three.
  int AnyAttempts() { return Chance(0.5) ? 1 : 3; }
  // Half the calls only read; the others change the robot.
  bool AnyReadOnly() { return Chance(0.5); }

  // A robot of a new participant.
  void AddRobot() {
    Robot robot;
    robot.participant = ++participants_;
    robot.reader = Endpoint(robot.participant, ++entities_);
    robot.writer = Endpoint(robot.participant, ++entities_);
    robot.first_write = writes_made_ + 1;
    robot.answers_as_it_takes = listener_ || Chance(0.5);
    Discovered(robot.participant);
    LiveAfterLag(robot, true, true);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
    robots_.push_back(robot);
  }
  // The process ends; the library removes its endpoints now or later.
  void Kill(std::size_t r) {
    Robot& robot = robots_[r];
    if (robot.reader_matched) Report(robot.reader, true, false);
    if (robot.writer_matched) Report(robot.writer, false, false);
    robots_.erase(robots_.begin() + static_cast<std::ptrdiff_t>(r));
  }
  void Pause(std::size_t r) { robots_[r].paused = true; }
  // The process ends without the library knowing: its endpoints stay matched until its lease
  // expires, or it comes back with the same prefix.
  void Die(std::size_t r) {
    Restarted(robots_[r]);
    robots_[r].dead = true;
  }
  // Paused, or its process gone, past its lease: the library removes its endpoints.
  void LeaseExpires(std::size_t r) {
    Robot& robot = robots_[r];
    if (!(robot.paused || robot.dead) || robot.lease_expired) return;
    robot.lease_expired = true;
    robot.reader_matched = false;
    robot.writer_matched = false;
    taken_sequence_.erase(robot.writer);
    Report(robot.reader, true, false);
    Report(robot.writer, false, false);
  }
  // Back, with the same GUIDs: it takes what waited in its socket and answers what it held.
  void Resume(std::size_t r) {
    Robot& robot = robots_[r];
    if (!robot.paused) return;
    robot.paused = false;
    TakeSocket(robot);
    if (!robot.lease_expired) return;
    robot.lease_expired = false;
    robot.reader_matched = true;
    robot.writer_matched = true;
    robot.first_write = writes_made_ + 1;
    Discovered(robot.participant);
    LiveAfterLag(robot, true, true);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
  }
  void Stall(std::size_t r, bool stalled) {
    Robot& robot = robots_[r];
    robot.stalled = stalled;
    if (!stalled && !robot.paused) TakeSocket(robot);
  }
  // Robot r answers the oldest `count` writes it holds (unless stalled or paused).
  void AnswerNow(std::size_t r, std::size_t count) { Answer(robots_[r], count); }
  // A stalled robot is paused past its lease, reported gone, then resumes and is reported
  // again; `meanwhile` happens while it is gone.
  void PausedPastItsLease(std::size_t r, void (*meanwhile)(World&) = nullptr) {
    Pause(r);
    Stall(r, false);
    LeaseExpires(r);
    DeliverReports();
    if (meanwhile != nullptr) meanwhile(*this);
    Resume(r);
    DeliverReports();
  }
  void SetReplies(std::size_t r, Replies replies) { robots_[r].replies = replies; }
  void RestartAsNewParticipant(std::size_t r) {
    Kill(r);
    AddRobot();
  }
  // The same participant makes its endpoints again: new GUIDs, same participant, nothing held.
  void RemakeEndpoints(std::size_t r) {
    Robot& robot = robots_[r];
    const EndpointId old_reader = robot.reader;
    const EndpointId old_writer = robot.writer;
    Restarted(robot);
    robot.reader = Endpoint(robot.participant, ++entities_);
    robot.writer = Endpoint(robot.participant, ++entities_);
    robot.reader_matched = true;
    robot.writer_matched = true;
    robot.first_write = writes_made_ + 1;
    LiveAfterLag(robot, true, true);
    const bool gone_first = Chance(0.5);
    if (gone_first) Report(old_reader, true, false);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
    if (!gone_first) Report(old_reader, true, false);
    Report(old_writer, false, false);
  }
  // The process restarts with the same prefix and request reader; its reply writer is made anew
  // (another GUID) or, when it wrote enough replies, with the same GUID. The library reports
  // neither the reader (the same to it) nor the old writer; it sends the reader what the former
  // process did not acknowledge.
  // hears_nothing: for how many writes at least its reader takes none (after a former process that
  // got thousands); none given: at random, none or 10 to 40.
  void RestartWithSamePrefix(std::size_t r, bool new_writer,
                             std::optional<std::uint64_t> hears_nothing = std::nullopt) {
    Robot& robot = robots_[r];
    if (robot.sequence < kHistory) new_writer = true;
    const bool rematched = !robot.reader_matched;
    Restarted(robot);
    if (rematched) {
      // Its endpoints went from the library with its lease: the participant is discovered anew
      // and its reader matched anew, as any new reader.
      Discovered(robot.participant);
      robot.reader_matched = true;
      robot.first_write = writes_made_ + 1;
      LiveAfterLag(robot, true, false);
      Report(robot.reader, true, true);
    } else if (!new_writer || hears_nothing.value_or(Chance(0.5) ? 1 : 0) == 0) {
      for (const Sent& sent : history_) {
        if (sent.number > robot.acknowledged && sent.number >= robot.first_write) Take(robot, sent);
      }
    } else {
      robot.deaf_until =
          writes_made_ + (hears_nothing ? *hears_nothing : kHistory + Uniform(3 * kHistory));
    }
    if (new_writer) {
      robot.writer = Endpoint(robot.participant, ++entities_);
      robot.writer_matched = true;
      LiveAfterLag(robot, false, true);
      Report(robot.writer, false, true);
    } else {
      robot.sequence = 0;
      if (!robot.writer_matched) {
        robot.writer_matched = true;
        LiveAfterLag(robot, false, true);
        Report(robot.writer, false, true);
      }
    }
  }
  // A participant with a request reader only: it gets writes and never answers.
  void AddPassive() {
    Discovered(++participants_);
    passive_.push_back(Endpoint(participants_, ++entities_));
    Report(passive_.back(), true, true);
  }
  void AddPassives(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) AddPassive();
  }
  void PassiveGoes(std::size_t p) {
    Report(passive_[p], true, false);
    passive_.erase(passive_.begin() + static_cast<std::ptrdiff_t>(p));
  }
  // Robots of the serial come and go, one after another, each answering a call or two.
  void Churn(int robots) {
    for (int i = 0; i < robots; ++i) {
      AddRobot();
      DeliverReports();
      Calls(static_cast<int>(Uniform(1)), AnyKey());
      Kill(robots_.size() - 1);
      DeliverReports();
    }
  }
  // The next write reaches nobody.
  void FailNextWrite() { fail_next_write_ = true; }
  void ReleaseHeld(std::size_t r) { Flush(robots_[r], robots_[r].outbox.size()); }
  // Every pending report arrives (or is lost, at its chance).
  void DeliverReports() {
    while (!pending_.empty()) DeliverReport(0);
  }
  // Only the pending reports of readers arrive.
  void DeliverReaderReports() {
    for (std::size_t i = 0; i < pending_.size();) {
      if (pending_[i].reader) {
        DeliverReport(i);
      } else {
        ++i;
      }
    }
  }
  // Without chaos: something that happens within the next write (counted by the ledger, not
  // sent yet) or the next wait of a call.
  enum class Moment { kWrite, kWait };
  void DuringNext(Moment moment, void (*event)(World&)) {
    moment_ = moment;
    during_ = event;
  }
  // Time passes; each report whose time comes meanwhile arrives at its time.
  void Advance(std::uint64_t ms) {
    const std::uint64_t until = now_ms_ + ms;
    for (;;) {
      std::size_t next = pending_.size();
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].due_ms <= until &&
            (next == pending_.size() || pending_[i].due_ms < pending_[next].due_ms)) {
          next = i;
        }
      }
      if (next == pending_.size()) break;
      now_ms_ = std::max(now_ms_, pending_[next].due_ms);
      DeliverReport(next);
    }
    now_ms_ = until;
  }

  // Ends every fault: robot `keep` is the only one left (a new one when there is none), it
  // answers at once all it gets, the library matches its endpoints, and its held replies arrive.
  // Reports may still be lost: the ledger may have to learn it from its replies.
  void Heal(std::size_t keep) {
    DeliverReports();
    if (robots_.empty()) AddRobot();
    keep = std::min(keep, robots_.size() - 1);
    for (std::size_t r = robots_.size(); r-- > 0;) {
      if (r != keep) Kill(r);
    }
    // A process that came back with its writer's GUID is not answered until its replies' numbers
    // pass its former process's (see above), nor one restarted in its participant that still
    // hears nothing (its new writer's report may have been lost, or the ledger may have forgotten
    // the participant): healing gives it a prefix of its own. Scenarios check the restart seen.
    const Robot& kept = robots_.front();
    if (kept.dead || kept.sequence < taken_sequence_[kept.writer] ||
        kept.deaf_until > writes_made_) {
      RestartAsNewParticipant(0);
    }
    Resume(0);
    Robot& robot = robots_.front();
    Stall(0, false);
    robot.replies = Replies::kDelivered;
    DeliverReports();
    ReleaseHeld(0);
    Answer(robot, Held(robot));
    fail_next_write_ = false;
  }

  // A random fault.
  void Fault() {
    const std::size_t r = robots_.empty() ? 0 : Uniform(robots_.size() - 1);
    const std::size_t kind = Uniform(13);
    switch (kind) {  // the faults that need no robot
      case 7:        // another robot of the same serial
        if (robots_.size() < 2) AddRobot();
        return;
      case 8:
        if (passive_.size() < most_passive_) AddPassive();
        // Many come at once: a program that watches the robot, or a recorder.
        while (most_passive_ > 3 && passive_.size() < most_passive_ && Chance(0.9)) AddPassive();
        return;
      case 9:
        if (!passive_.empty()) PassiveGoes(Uniform(passive_.size() - 1));
        return;
      case 10:
        FailNextWrite();
        return;
    }
    if (robots_.empty()) return;
    switch (kind) {
      case 0:
        Pause(r);
        break;
      case 1:
        LeaseExpires(r);
        break;
      case 2:
        Resume(r);
        break;
      case 3:  // mostly a paused robot that is killed instead of coming back
        if (robots_[r].paused || Chance(0.2)) Kill(r);
        break;
      case 4:
        RestartAsNewParticipant(r);
        break;
      case 5:
        RemakeEndpoints(r);
        break;
      case 6:
        if (!robots_[r].dead) RestartWithSamePrefix(r, Chance(0.5));
        break;
      case 11:
        SetReplies(r, Chance(0.5) ? Replies::kMixed : Replies::kDelivered);
        break;
      case 12:
        Stall(r, !robots_[r].stalled);
        break;
      default:  // the process is killed, to come back later with the same prefix
        if (robots_[r].dead) {
          RestartWithSamePrefix(r, Chance(0.5));
        } else {
          Die(r);
        }
        break;
    }
  }

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // 0 to most, both included.
  std::size_t Uniform(std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(0, most)(random_);
  }

  // Writes the ledger counts due at robot r's participant.
  std::uint64_t DueAt(std::size_t r) const {
    return ledger_.due_writes(ParticipantOf(robots_[r].writer));
  }

  const ReplyLedger& ledger() const { return ledger_; }
  ParticipantId ParticipantAt(std::size_t r) const { return ParticipantOf(robots_[r].writer); }
  std::size_t robots() const { return robots_.size(); }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t answers() const { return answers_; }
  std::uint64_t now_ms() const { return now_ms_; }

 private:
  enum class Signal { kNone, kAnswered, kWriteAgain };
  enum class Written { kWritten, kWaiting, kFailed };
  struct Pending {
    EndpointId endpoint;
    bool reader;
    ReplyLedger::Report report;
    std::uint64_t due_ms;  // the latest it may arrive
    bool lost;
  };

  // When the exchange should write again though no reply asked for it
  // (FastDDSRpcClient::NextOwnWriteMs).
  std::optional<std::uint64_t> NextOwnWriteMs() const {
    if (ledger_.unwritten() && ledger_.held_for_room()) return ledger_.next_probe_ms();
    return ledger_.NextRewriteMs();
  }

  // The library discovered a participant before it adds any endpoint of it (anew once its lease
  // ran out) and reports it at once: such reports are neither folded nor lost.
  void Discovered(std::uint64_t participant) {
    ++steps_;
    ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(participant, 0)));
  }

  // The exchange waits again (FastDDSRpcClient::Rearm).
  void Rearm() {
    waiting_ = true;
    signal_ = Signal::kNone;
  }

  // One write of the request, barriers first when the ledger asks for them; only the barriers
  // when the request changes the robot and was written in this wait, or must wait for them.
  Written Send(std::uint32_t key) {
    ++steps_;
    // A robot seen restarted in its participant: the request writer is made anew
    // (FastDDSRpcClient::RemakeRequestWriter), and every reader matches it.
    if (ledger_.restarts() != writer_restarts_) {
      writer_restarts_ = ledger_.restarts();
      for (Robot& robot : robots_) {
        robot.deaf_until = 0;
        if (robot.reader_matched && !robot.dead) Report(robot.reader, true, true);
      }
      for (const EndpointId& passive : passive_) Report(passive, true, true);
    }
    if (!ledger_.MayWrite(now_ms_)) {
      CheckHeldForRoom();
      return Written::kWaiting;
    }
    bool with_request = ledger_.MayWriteRequest();
    if (const auto barriers = ledger_.BarriersBefore(key)) {
      with_request = with_request && !barriers->hold_request;
      for (std::size_t i = 0; i < barriers->count; ++i) {
        if (Write(kBarrierKeys[barriers->index], true) != Written::kWritten) break;
      }
    }
    if (!with_request) return Written::kWaiting;
    const Written written = Write(key, false);
    // A write that failed reached nobody.
    if (written == Written::kWritten && !read_only_ && ++requests_in_wait_ > 1) {
      ADD_FAILURE() << "exchange " << exchange_ << " wrote its request, which changes the robot, "
                    << requests_in_wait_ << " times in one wait";
    }
    return written;
  }

  // The write reaches every robot whose reader the library added before it, reported or not;
  // replies may come before the library returns.
  Written Write(std::uint32_t key, bool barrier) {
    ++steps_;
    const std::uint64_t number = ledger_.BeginWrite(key, barrier);
    const bool written = !fail_next_write_;
    fail_next_write_ = false;
    if (chaos_) Move();
    Happen(Moment::kWrite);
    if (written) {
      const Sent sent{number, exchange_, key, barrier};
      writes_made_ = number;
      history_.push_back(sent);
      if (history_.size() > kHistory) history_.pop_front();
      for (Robot& robot : robots_) {
        if (robot.dead || !robot.reader_matched || number < robot.first_write ||
            now_ms_ < robot.reader_live_ms || number <= robot.deaf_until) {
          continue;
        }
        // A robot stalled in its listener reads nothing more: writes wait in its socket, in order.
        if (robot.paused || (listener_ && robot.stalled)) {
          robot.socket.push_back(sent);
        } else {
          Take(robot, sent);
        }
      }
    }
    if (chaos_) Move();
    ++steps_;
    ledger_.EndWrite(number, written, now_ms_);
    return written ? Written::kWritten : Written::kFailed;
  }

  // Its request reader keeps the newest few it has not answered; one that answers in its
  // listener answers each as it takes it, so it holds all that waited in its socket.
  void Take(Robot& robot, const Sent& sent) const {
    robot.taken = std::max(robot.taken, sent.number);
    robot.inbox.push_back(sent);
    if (!listener_ && robot.inbox.size() > kRobotKeeps) robot.inbox.pop_front();
  }

  // It reads what waited in its socket, unless its listener is still blocked.
  void TakeSocket(Robot& robot) {
    if (listener_ && robot.stalled) return;
    while (!robot.socket.empty()) {
      Take(robot, robot.socket.front());
      robot.socket.pop_front();
      if (robot.answers_as_it_takes) Answer(robot, Held(robot));
    }
  }

  static std::size_t Held(const Robot& robot) {
    return robot.inbox.size() + (robot.in_hand ? 1 : 0);
  }

  // Its own side matches the client's endpoints (its reader, its writer) a moment later.
  void LiveAfterLag(Robot& robot, bool reader, bool writer) {
    if (reader) robot.reader_live_ms = now_ms_ + Lag();
    if (writer) robot.writer_live_ms = now_ms_ + Lag();
  }
  std::uint64_t Lag() {
    if (!lag_) return 0;
    return Chance(0.9) ? 10 + Uniform(70) : 80 + Uniform(1420);
  }

  void Wait(std::uint64_t deadline) {
    if (!chaos_) {
      Happen(Moment::kWait);
      for (Robot& robot : robots_) Answer(robot, Held(robot));
      return;
    }
    while (signal_ == Signal::kNone && now_ms_ < deadline) {
      if (Quiet()) {
        // Nothing left to happen before the deadline but faults and reports.
        Advance(std::min<std::uint64_t>(deadline - now_ms_, 1 + Uniform(600)));
        if (Chance(faults_)) Fault();
        continue;
      }
      Move();
    }
  }

  bool Quiet() const {
    for (const Robot& robot : robots_) {
      if (!robot.dead && !robot.paused && !robot.stalled && Held(robot) != 0) return false;
      if (!robot.outbox.empty() && !robot.paused) return false;
    }
    return true;
  }

  void Happen(Moment moment) {
    if (during_ != nullptr && moment_ == moment) std::exchange(during_, nullptr)(*this);
  }

  // The world moves on a little.
  void Move() {
    Advance(Uniform(3) == 0 ? Uniform(5) : 0);
    if (Chance(faults_)) Fault();
    if (!pending_.empty() && Chance(0.3)) DeliverReport(Uniform(pending_.size() - 1));
    for (Robot& robot : robots_) {
      if (!robot.dead && !robot.paused && Chance(0.5)) robot.acknowledged = robot.taken;
      Answer(robot, Chance(0.8) ? Held(robot) : Uniform(Held(robot)));
      if (!robot.paused && Chance(0.3)) Flush(robot, Uniform(robot.outbox.size()));
    }
  }

  // The robot answers the oldest `count` writes it got, one reply each. A stalled one is stuck
  // on the oldest it took.
  void Answer(Robot& robot, std::size_t count) {
    if (robot.dead || robot.paused) return;
    if (robot.stalled) {
      // One that answers in its listener reads the oldest write waiting in its socket, and is
      // stuck on it.
      if (listener_ && !robot.in_hand && robot.inbox.empty() && !robot.socket.empty()) {
        Take(robot, robot.socket.front());
        robot.socket.pop_front();
      }
      if (!robot.in_hand && !robot.inbox.empty()) {
        robot.in_hand = robot.inbox.front();
        robot.inbox.pop_front();
      }
      return;
    }
    for (; count > 0 && Held(robot) != 0; --count) {
      if (!robot.in_hand) {
        robot.in_hand = robot.inbox.front();
        robot.inbox.pop_front();
      }
      const Sent sent = *std::exchange(robot.in_hand, std::nullopt);
      Replies replies = robot.replies;
      if (replies == Replies::kMixed) {
        const std::size_t pick = Uniform(5);
        replies = pick == 0 ? Replies::kDropped : pick == 1 ? Replies::kHeld : Replies::kDelivered;
      }
      const Reply reply{sent, ++robot.sequence};
      if (replies == Replies::kDropped || now_ms_ < robot.writer_live_ms) continue;
      robot.outbox.push_back(reply);
      if (robot.outbox.size() > kRobotKeeps) robot.outbox.pop_front();
      // Replies of one writer arrive in order: a prompt one brings the held ones before it.
      if (replies == Replies::kDelivered) Flush(robot, robot.outbox.size());
    }
  }

  void Flush(Robot& robot, std::size_t count) {
    for (; count > 0 && !robot.outbox.empty(); --count) {
      const Reply reply = robot.outbox.front();
      robot.outbox.pop_front();
      if (!robot.writer_matched) continue;
      // The client's reader takes each sequence number of a writer once.
      std::uint64_t& taken = taken_sequence_[robot.writer];
      if (reply.sequence <= taken) continue;
      taken = reply.sequence;
      ClientReply(robot, reply.sent);
    }
  }

  // The client's reply callback. The reply answers the exchange only if it answers one of the
  // exchange's own writes of its request.
  void ClientReply(const Robot& robot, const Sent& sent) {
    ++steps_;
    const ReplyLedger::Counted counted = ledger_.CountReply(sent.key, robot.writer, now_ms_);
    if (exchange_ == ReplyLedger::kNoExchange || counted.exchange != exchange_) {
      if ((counted.write_again || ledger_.RoomAgain()) && waiting_) {
        waiting_ = false;
        signal_ = Signal::kWriteAgain;
      }
      return;
    }
    ++answers_;
    if (sent.exchange != exchange_ || sent.barrier) {
      ADD_FAILURE() << "exchange " << exchange_ << " took as its answer the reply to write "
                    << sent.number << " (key " << sent.key << ", exchange " << sent.exchange
                    << (sent.barrier ? ", a barrier" : "") << ") of participant "
                    << robot.participant;
    }
    if (!waiting_) return;
    waiting_ = false;
    signal_ = Signal::kAnswered;
  }

  // A restarted process holds nothing and sends nothing it answered before.
  static void Restarted(Robot& robot) {
    robot.inbox.clear();
    robot.in_hand.reset();
    robot.outbox.clear();
    robot.socket.clear();
    robot.dead = false;
    robot.paused = false;
    robot.stalled = false;
    robot.lease_expired = false;
  }

  // The library matched or removed an endpoint and reports it: a reader added within
  // kLibraryReportDelayMs, anything else at any time; any report may go astray.
  void Report(const EndpointId& endpoint, bool reader, bool matched) {
    // A reader's report comes mostly within the bound, often close to it, at times far later.
    std::uint64_t delay = Uniform(3 * kWaitMs);
    if (reader && matched) {
      const double late = Uniform(99) / 100.0;
      delay = late < 0.45   ? Uniform(kLibraryReportDelayMs)
              : late < 0.85 ? kLibraryReportDelayMs - Uniform(kLibraryReportDelayMs / 10)
                            : Uniform(4 * kWaitMs);
      if (reader_report_delay_) delay = *std::exchange(reader_report_delay_, std::nullopt);
    }
    Pending pending{endpoint, reader,
                    matched ? ReplyLedger::Report::kMatched : ReplyLedger::Report::kGone,
                    now_ms_ + delay, Chance(reports_astray_.lost)};
    if (Chance(reports_astray_.unclear)) {
      pending.report = ReplyLedger::Report::kUnclear;
    } else if (Chance(reports_astray_.inverted)) {
      pending.report = matched ? ReplyLedger::Report::kGone : ReplyLedger::Report::kMatched;
    }
    pending_.push_back(pending);
  }

  void DeliverReport(std::size_t index) {
    const Pending report = pending_[index];
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    if (report.lost) return;
    ++steps_;
    const bool write_again =
        report.reader ? ledger_.RequestReaderReported(report.endpoint, report.report, now_ms_)
                      : ledger_.ReplyWriterReported(report.endpoint, report.report, now_ms_);
    if (write_again && waiting_) {
      waiting_ = false;
      signal_ = Signal::kWriteAgain;
    }
  }

  // Writes are held back only while no robot that answers promptly is below the bound.
  void CheckHeldForRoom() {
    for (std::size_t r = 0; r < robots_.size(); ++r) {
      const Robot& robot = robots_[r];
      if (robot.dead || robot.paused || robot.stalled || robot.replies != Replies::kDelivered ||
          !ledger_.may_answer(ParticipantAt(r))) {
        continue;
      }
      if (DueAt(r) + 1 < 1000) {
        ADD_FAILURE() << "a call was held back for room while robot " << robot.participant
                      << " answers and has " << DueAt(r) << " writes due";
      }
    }
  }

  // The ledger's memory stays bounded: participants beyond their bounds are forgotten, and the
  // log of writes in order keeps at most its bound.
  void CheckMemory() {
    EXPECT_LE(ledger_.participants(),
              ReplyLedger::kMostGoneParticipants + 2 * ReplyLedger::kMostPresentParticipants);
    EXPECT_LE(ledger_.ordered_writes(), ReplyLedger::kMostLoggedWrites);
    EXPECT_LE(ledger_.forgotten_bytes(), std::size_t{1} << 20);
  }

  std::mt19937_64 random_;
  ReplyLedger ledger_;
  std::vector<Robot> robots_;
  std::vector<EndpointId> passive_;
  std::vector<Pending> pending_;
  Reports reports_astray_;
  std::optional<std::uint64_t> reader_report_delay_;
  std::deque<Sent> history_;           // the request writer's newest writes
  std::uint64_t writer_restarts_ = 0;  // the ledger's restarts when the writer was made
  std::map<EndpointId, std::uint64_t> taken_sequence_;
  std::uint64_t writes_made_ = 0;
  std::uint64_t participants_ = 0;
  std::uint32_t entities_ = 0;
  bool chaos_ = false;
  double faults_ = 0;
  bool listener_ = false;
  bool lag_ = false;
  bool quick_calls_ = false;
  std::size_t most_passive_ = 3;
  Moment moment_ = Moment::kWait;
  void (*during_)(World&) = nullptr;
  bool fail_next_write_ = false;
  // The client's running exchange, and whether it waits (FastDDSRpcClient::waiting_); whether its
  // request only reads, and how often the request was written in the running wait.
  std::uint64_t exchange_ = ReplyLedger::kNoExchange;
  bool read_only_ = true;
  int requests_in_wait_ = 0;
  bool waiting_ = false;
  Signal signal_ = Signal::kNone;
  std::uint64_t steps_ = 0;
  std::uint64_t answers_ = 0;
  // A steady clock in milliseconds.
  std::uint64_t now_ms_ = 1'000'000;
};

// Calls that may go unanswered after healing, whatever the robot left owes: the first call, when
// barriers are held back for a robot that got some and has not replied since, and one more while
// its side of the match lags, or while its reader is yet to be learnt from its replies. Once it
// answers, each burst written at its replies settles more than it adds, within the call.
constexpr std::uint64_t kMayMiss = 2;

// After healing, a call is answered within `may_miss` + 1 calls, and so is every call after it.
// Returns the calls missed first.
std::uint64_t ExpectAnsweredAfterHealing(World& world, std::uint64_t may_miss) {
  std::uint64_t missed = 0;
  for (int answered = 0; answered < 3;) {
    const bool ok = world.Call(world.AnyKey(), world.AnyAttempts());
    if (ok) {
      ++answered;
    } else if (answered > 0 || ++missed > may_miss) {
      ADD_FAILURE() << "a call after healing went unanswered: " << missed << " missed, " << answered
                    << " answered before it, " << may_miss << " may be missed";
      break;
    }
  }
  return missed;
}

// Robot 0 stops answering but still gets writes, more than are kept in order.
void PileUp(World& world) {
  world.Stall(0, true);
  world.Calls(kPileCalls, 10);
}

// A second robot, not reported yet, gets a call's write and holds it; the first answers it.
void UnreportedRobotHoldsAWrite(World& world) {
  world.AddRobot();
  world.Stall(1, true);
  EXPECT_TRUE(world.Call(10, 1));
}

void ComesNow(World& world) {
  world.AddRobot();
  world.DeliverReports();
}

// A passive reader is reported, then a robot is added that does not answer yet.
void ReportedThenAdded(World& world) {
  world.AddPassive();
  world.DeliverReports();
  world.AddRobot();
  world.Stall(1, true);
}

// Robot 0 goes; a new robot comes whose reader's report the library loses. It answers a call
// (too soon to be learnt), then holds the writes of four more.
void UnreportedRobotHoldsWrites(World& world) {
  world.Kill(0);
  world.SetReports({1, 0, 0});
  world.AddRobot();
  world.SetReports({});
  world.DeliverReports();
  EXPECT_FALSE(world.Call(10, 1));
  world.Stall(0, true);
  world.Calls(4, 10);
}

// The seeds of the random test: the default, and schedules that once caught a slip the others
// miss (writes counted per key sent again to a process restarted twice; bursts of a learnt robot
// spread over every barrier key; bursts written again to a lagging robot, each of another key,
// leaving every key with more due than a burst settles; a reply to a write not counted for its
// robot not remembered as settled, for a restart in its participant). NORVAK_REPLY_LEDGER_SEED
// replaces them with itself and the seeds after it.
const std::vector<std::uint64_t> kSeeds = {20240611, 20240612, 20240613, 248, 1397,
                                           15745,    118067,   2001,     1001};

std::uint64_t Seed(std::size_t index) {
  const char* seed = std::getenv("NORVAK_REPLY_LEDGER_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 10) + index : kSeeds[index];
}

// Faults of every kind mixed at random, each spell of them ended by healing, with the library's
// reports going astray at times. A reply is never taken for an answer it is not, and once one
// healthy robot is left, answers come back within a bounded number of calls. Several seeds, as
// some slips show under some schedules only.
// What the world's robots and library do beyond the first model's.
struct Features {
  const char* name;
  bool listener = false;    // robots answer in their listener (World::SetRobotsAnswerInListener)
  bool lag = false;         // robots' own side matches late (World::SetRobotSideMatchLag)
  std::size_t passive = 0;  // passive readers from the start, and at most (0: at most 3)
};

void RunRandom(std::uint64_t seed, const Features& features) {
  SCOPED_TRACE("seed " + std::to_string(seed) +
               " (NORVAK_REPLY_LEDGER_SEED=" + std::to_string(seed) + " runs it first)");
  World world(seed);
  world.SetReports({0.03, 0.02, 0});
  world.SetRobotsAnswerInListener(features.listener);
  world.SetRobotSideMatchLag(features.lag);
  if (features.passive != 0) {
    world.SetMostPassive(features.passive);
    world.AddPassives(features.passive);
  }
  world.AddRobot();
  world.DeliverReports();
  int heals = 0;
  int piles = 0;
  int forgotten = 0;
  int learnt = 0;
  std::uint64_t most_missed = 0;
  for (int round = 0; world.steps() < kSteps / 3 && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const double spell = world.Uniform(999) / 1000.0;
    if (spell < 0.02) {
      // A robot stops answering but still gets writes, more than are kept in order, then comes
      // back or restarts.
      world.SetChaos(true, 0);
      const std::size_t r = world.Uniform(world.robots() - 1);
      world.Stall(r, true);
      for (int i = 0; i < kPileCalls; ++i) {
        world.Call(world.AnyKey(), world.AnyAttempts(), world.AnyReadOnly());
      }
      switch (world.Uniform(3)) {
        case 0:
          world.Stall(r, false);
          break;
        case 1:
          world.RestartAsNewParticipant(r);
          break;
        case 2:
          world.RemakeEndpoints(r);
          break;
        default:
          world.RestartWithSamePrefix(r, world.Chance(0.5));
          break;
      }
    } else if (spell < 0.03) {
      // A robot holding writes is paused past its lease; more robots than the ledger keeps come
      // and go; it comes back and answers what it held.
      ++forgotten;
      world.SetChaos(true, 0);
      const std::size_t r = world.Uniform(world.robots() - 1);
      world.Stall(r, true);
      world.Calls(1 + static_cast<int>(world.Uniform(4)), world.AnyKey());
      world.Pause(r);
      world.Stall(r, false);
      world.LeaseExpires(r);
      world.Churn(static_cast<int>(ReplyLedger::kMostGoneParticipants + world.Uniform(60)));
      world.Resume(r);
      world.SetChaos(true, 0.02);
      world.Calls(1 + static_cast<int>(world.Uniform(20)), world.AnyKey(), world.AnyAttempts(),
                  world.AnyReadOnly());
    } else {
      world.SetChaos(true, 0.1);
      for (std::size_t i = 1 + world.Uniform(29); i > 0; --i) {
        world.Call(world.AnyKey(), world.AnyAttempts(), world.AnyReadOnly());
      }
    }
    world.SetChaos(false, 0);
    world.Heal(world.Uniform(1));
    ++heals;
    learnt += world.ledger().may_answer(world.ParticipantAt(0)) ? 0 : 1;
    const std::uint64_t missed = ExpectAnsweredAfterHealing(world, kMayMiss);
    piles += missed > 1 ? 1 : 0;
    most_missed = std::max(most_missed, missed);
  }
  std::cout << world.steps() << " steps, " << world.answers() << " answers, " << heals
            << " healings (" << learnt << " with the robot's reader unknown, " << forgotten
            << " after more than " << ReplyLedger::kMostGoneParticipants << " participants went), "
            << piles << " needed more than one call, " << most_missed << " calls at most\n";
}

class ReplyLedgerRandomTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReplyLedgerRandomTest, NoWrongAnswerAndHealingBringsAnswersBack) {
  RunRandom(Seed(GetParam()), Features{"none"});
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplyLedgerRandomTest,
                         ::testing::Range<std::size_t>(0, kSeeds.size()));

// The same with robots as the simulator is and a library as Fast DDS is: a stalled robot holds
// every write that reaches it, robots match the client's endpoints on their side late, and more
// participants read the request topic than the ledger keeps present.
const Features kFeatures[] = {
    {"InListener", true, false, 0},
    {"MatchLag", false, true, 0},
    {"ManyPassive", false, false, 70},
    {"All", true, true, 70},
};

class ReplyLedgerRealRobotsTest
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ReplyLedgerRealRobotsTest, NoWrongAnswerAndHealingBringsAnswersBack) {
  RunRandom(Seed(std::get<1>(GetParam())), kFeatures[std::get<0>(GetParam())]);
}

std::string FeaturesName(
    const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  return std::string(kFeatures[std::get<0>(info.param)].name) + "_" +
         std::to_string(std::get<1>(info.param));
}

// Every feature at once with each seed, and each feature alone with a few (it tells which one a
// slip shows under).
INSTANTIATE_TEST_SUITE_P(Seeds, ReplyLedgerRealRobotsTest,
                         ::testing::Combine(::testing::Values(std::size(kFeatures) - 1),
                                            ::testing::Range<std::size_t>(0, 8)),
                         FeaturesName);
INSTANTIATE_TEST_SUITE_P(SeedsSingly, ReplyLedgerRealRobotsTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0,
                                                                          std::size(kFeatures) - 1),
                                            ::testing::Range<std::size_t>(0, 3)),
                         FeaturesName);

// A named fault, from one healthy robot to its end; the newest robot is the one left.
struct Scenario {
  const char* name;
  void (*fault)(World&);
};

void RunScenario(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  World world(1);
  world.AddRobot();
  world.DeliverReports();
  ASSERT_TRUE(world.Call(10, 1));
  scenario.fault(world);
  world.Heal(world.robots() - 1);
  ExpectAnsweredAfterHealing(world, kMayMiss);
}

// Robot 0, reported, has answered nothing yet and is the first participant in the ledger's order
// (it was made in the first process, after the one it replaces); 66 passive readers are reported
// after it. It ties with them as the one heard from least recently, and it is taken for gone.
void UnheardRobotAmongManyPassive(World& world) {
  world.Kill(0);
  world.AddRobot();
  world.AddPassives(66);
  world.DeliverReports();
}

// Robot 0 answers a call (the ledger may know no reader of it), then stalls in its listener on the
// next write while 30 calls are made (the rest wait in its socket), and is unstalled during the
// call after them. The ledger learns it from its replies: it held 31 writes, more than the 21 a
// robot that keeps 10 requests can.
void AnswersUnknownThenStallsInItsListener(World& world) {
  world.Call(10, 1);
  world.Stall(0, true);
  EXPECT_EQ(world.Calls(30, 10), 0);
  world.DuringNext(World::Moment::kWait, [](World& during) { during.Stall(0, false); });
  world.Call(10, 1);
}

TEST(ReplyLedgerTest, NamedFaultsGiveNoWrongAnswerAndTheNextCallsAreAnswered) {
  const Scenario scenarios[] = {
      {"two robots of one serial, both answering, the second a call behind",
       [](World& world) {
         world.AddRobot();
         world.DeliverReports();
         world.Stall(1, true);
         EXPECT_TRUE(world.Call(10, 1));
         // The second answers the first call's write while the second call waits.
         world.Stall(0, true);
         world.Stall(1, false);
         EXPECT_TRUE(world.Call(10, 1));
         world.Stall(0, false);
         EXPECT_EQ(world.Calls(4, 10), 4);
       }},
      {"paused past the lease, a second robot answers, the first comes back and is killed",
       [](World& world) {
         world.Stall(0, true);
         world.Calls(3, 11);
         world.Pause(0);
         world.LeaseExpires(0);
         world.DeliverReports();
         EXPECT_FALSE(world.Call(11, 1));
         world.AddRobot();
         world.DeliverReports();
         EXPECT_EQ(world.Calls(3, 11), 3);
         world.Resume(0);
         world.Stall(0, false);
         world.DeliverReports();
         world.Calls(3, 11, 3);
         world.Kill(0);
       }},
      {"stall with 1100 calls, then restart as a new participant",
       [](World& world) {
         PileUp(world);
         world.RestartAsNewParticipant(0);
       }},
      {"same participant, endpoints remade after the pile",
       [](World& world) {
         PileUp(world);
         world.RemakeEndpoints(0);
       }},
      {"same prefix and reader restarted after the pile, its writer made anew",
       [](World& world) {
         PileUp(world);
         world.RestartWithSamePrefix(0, true, 0);
       }},
      {"same prefix, reader and writer restarted after the pile",
       [](World& world) {
         PileUp(world);
         world.RestartWithSamePrefix(0, false);
       }},
      {"passive readers come and go while the robot stalls",
       [](World& world) {
         world.Stall(0, true);
         world.AddPassive();
         world.DeliverReports();
         world.Calls(5, 10);
         world.AddPassive();
         world.Calls(3, 11);
         world.PassiveGoes(0);
         world.DeliverReports();
         world.Calls(3, 10);
       }},
      {"reply dropped, then the next call",
       [](World& world) {
         world.SetReplies(0, Replies::kDropped);
         EXPECT_FALSE(world.Call(10, 1));
       }},
      {"replies held and delivered after their calls ended",
       [](World& world) {
         world.SetReplies(0, Replies::kHeld);
         EXPECT_EQ(world.Calls(3, 10, 3), 0);
         world.ReleaseHeld(0);
       }},
      {"report gap: a robot gets writes before it is reported",
       [](World& world) {
         UnreportedRobotHoldsAWrite(world);
         world.DeliverReports();
         world.Stall(1, false);
         world.Calls(3, 10);
       }},
      {"report gap of many writes: 30 calls are answered before the second robot is reported",
       [](World& world) {
         world.AddRobot();
         world.Stall(1, true);
         EXPECT_EQ(world.Calls(30, 10), 30);
         world.DeliverReports();
         world.Stall(0, true);
         world.Stall(1, false);
         world.Calls(3, 10);
       }},
      {"a robot answers before it is reported",
       [](World& world) {
         UnreportedRobotHoldsAWrite(world);
         world.Stall(0, true);
         world.Stall(1, false);
         EXPECT_FALSE(world.Call(10, 1));
         world.DeliverReports();
         world.Stall(0, false);
         world.Calls(3, 10);
       }},
      {"a robot replaces a hung one: reported between calls, its writer later, the first call is "
       "answered",
       [](World& world) {
         world.Stall(0, true);
         EXPECT_EQ(world.Calls(3, 10), 0);
         world.AddRobot();
         world.DeliverReaderReports();
         world.Kill(0);
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"the new robot's reader report is lost: it is learnt from its replies",
       [](World& world) {
         world.Stall(0, true);
         world.SetReports({1, 0, 0});
         world.AddRobot();
         world.SetReports({});
         world.DeliverReports();
         world.Kill(0);
         world.DeliverReports();
         const std::uint64_t may_miss = kMayMiss;
         std::uint64_t calls = 1;
         for (; calls <= may_miss + 1 && !world.Call(10, 1); ++calls) {
         }
         EXPECT_LE(calls, may_miss + 1);
       }},
      {"the new robot's reader is reported in a folded report",
       [](World& world) {
         world.Kill(0);
         world.SetReports({0, 1, 0});
         world.AddRobot();
         world.SetReports({});
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"a robot holding writes is paused past its lease, 300 others come and go, it comes back",
       [](World& world) {
         world.Stall(0, true);
         world.Calls(2, 10);
         world.Calls(2, 11);
         world.PausedPastItsLease(0, [](World& gone) { gone.Churn(300); });
         world.Calls(6, 10);
         world.Calls(6, 11);
       }},
      // The same, with nothing written within a report's time before it comes back: only the
      // count kept for it when it was forgotten covers what it holds.
      {"a robot holding writes is paused past its lease, 300 others come and go, it comes back a "
       "second later",
       [](World& world) {
         world.Stall(0, true);
         world.Calls(2, 10);
         world.Calls(2, 11);
         world.PausedPastItsLease(0, [](World& gone) {
           gone.Churn(300);
           gone.Advance(2 * kLibraryReportDelayMs);
         });
         world.Calls(6, 10);
         world.Calls(6, 11);
       }},
      {"restarted at once with the same prefix and reader, writer made anew, reported first",
       [](World& world) {
         EXPECT_EQ(world.Calls(12, 10), 12);
         world.RestartWithSamePrefix(0, true, 0);
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"restarted at once with the same prefix and reader, writer made anew, reported later",
       [](World& world) {
         EXPECT_EQ(world.Calls(12, 10), 12);
         world.RestartWithSamePrefix(0, true, 0);
         EXPECT_TRUE(world.Call(10, 1));
         world.DeliverReports();
       }},
      {"restarted at once with the same prefix, reader and writer",
       [](World& world) {
         EXPECT_EQ(world.Calls(12, 10), 12);
         world.RestartWithSamePrefix(0, false);
         world.Calls(3, 10);
       }},
      {"one robot stalls past the bound while a second answers: no call is held back",
       [](World& world) {
         world.AddRobot();
         world.DeliverReports();
         PileUp(world);
         world.Kill(0);
       }},
      {"a reader reported as late as the library may: a write made right after its add is answered "
       "late",
       [](World& world) {
         world.SetReaderReportDelay(kLibraryReportDelayMs);
         world.AddRobot();
         world.Stall(1, true);
         EXPECT_TRUE(world.Call(10, 1));
         world.Advance(kLibraryReportDelayMs);
         world.Stall(0, true);
         world.Stall(1, false);
         world.Calls(3, 10);
       }},
      {"the new robot's reader report is lost; it answers once, holds writes, answers them when "
       "learnt",
       [](World& world) {
         UnreportedRobotHoldsWrites(world);
         world.Stall(0, false);
         world.Calls(4, 10);
       }},
      {"the new robot's reader report is lost; it answers once, holds writes, and comes back after "
       "its lease",
       [](World& world) {
         UnreportedRobotHoldsWrites(world);
         world.PausedPastItsLease(0);
         world.Calls(4, 10);
       }},
      {"restarted at once with the same prefix: it is sent again writes its former process "
       "answered while they were counted per key",
       [](World& world) {
         world.Stall(0, true);
         world.Calls(3, 10);
         world.PausedPastItsLease(0);
         world.RestartWithSamePrefix(0, true, 0);
         world.DeliverReports();
         world.Calls(3, 10);
       }},
      {"no reader when a call starts, a robot comes within its wait",
       [](World& world) {
         world.Kill(0);
         world.DeliverReports();
         world.DuringNext(World::Moment::kWait, ComesNow);
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"a call reaches only a passive reader, a robot comes within its wait",
       [](World& world) {
         world.AddPassive();
         world.Kill(0);
         world.DeliverReports();
         world.DuringNext(World::Moment::kWait, ComesNow);
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"a write in flight when a reader is reported reaches a robot added meanwhile",
       [](World& world) {
         world.DuringNext(World::Moment::kWrite, ReportedThenAdded);
         EXPECT_TRUE(world.Call(10, 1));
         world.DeliverReports();
         world.Stall(1, false);
         world.Calls(3, 10);
       }},
      {"failed write, then the next attempt",
       [](World& world) {
         world.FailNextWrite();
         EXPECT_TRUE(world.Call(10, 3));
       }},
      // A robot must not be learnt while its reader's report may still come: learnt, it may hold
      // writes of keys unknown, and its next replies answer nothing.
      {"a robot answers twice, 440 ms apart, before its reader is reported as late as the library "
       "may: the first call after the report is answered",
       [](World& world) {
         world.SetReaderReportDelay(kLibraryReportDelayMs);
         world.AddRobot();
         world.Stall(1, true);
         EXPECT_EQ(world.Calls(2, 10), 2);
         world.Stall(1, false);
         world.Advance(10);
         world.AnswerNow(1, 1);
         world.Advance(kLibraryReportDelayMs - 60);
         world.AnswerNow(1, 1);
         world.Advance(100);
         world.Kill(0);
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      // Beyond the participants kept present, one that answers is not the one taken for gone.
      {"64 passive readers are reported, then a robot: its first call is answered",
       [](World& world) {
         world.Kill(0);
         world.AddPassives(64);
         world.DeliverReports();
         world.AddRobot();
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"64 passive readers, a robot whose writer is reported late, one more passive reader: the "
       "robot's first call is answered",
       [](World& world) {
         world.Kill(0);
         world.AddPassives(64);
         world.DeliverReports();
         world.Advance(1);
         world.AddRobot();
         world.DeliverReaderReports();
         world.Advance(1);
         world.AddPassive();
         world.DeliverReaderReports();
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"a robot answers, then 64 passive readers are reported: the next call is answered",
       [](World& world) {
         world.AddPassives(64);
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
  };
  for (const Scenario& scenario : scenarios) RunScenario(scenario);
}

// Named faults of robots as the simulator is and a library as Fast DDS is (see World's setters).
TEST(ReplyLedgerTest, RealRobotFaultsGiveNoWrongAnswerAndTheNextCallsAreAnswered) {
  const Scenario scenarios[] = {
      {"66 passive readers, then a robot that has never answered; it answers a call, holds the "
       "next write's reply while 30 calls are made, then answers them all",
       [](World& world) {
         world.SetRobotsAnswerInListener(true);
         UnheardRobotAmongManyPassive(world);
         AnswersUnknownThenStallsInItsListener(world);
       }},
      {"the robot's reader report is lost; it answers a call, holds the next write's reply while "
       "30 calls are made, then answers them all",
       [](World& world) {
         world.SetRobotsAnswerInListener(true);
         world.Kill(0);
         world.SetReports({1, 0, 0});
         world.AddRobot();
         world.SetReports({});
         world.DeliverReports();
         AnswersUnknownThenStallsInItsListener(world);
       }},
      // Far more writes than are kept in order are made within the time a report may take: those
      // a reader reported may have got are still counted, whatever the rate.
      {"4000 calls within 100 ms, a robot added in their midst holds every write in its listener "
       "until its reader is reported 500 ms later, then answers them",
       [](World& world) {
         world.SetRobotsAnswerInListener(true);
         world.SetQuickCalls(true);
         for (std::size_t ms = 0; ms < 100; ++ms) {
           if (ms == 55) {
             world.SetReaderReportDelay(kLibraryReportDelayMs);
             world.AddRobot();
             world.Stall(1, true);
           }
           for (std::size_t i = 0; i < 40; ++i) world.Call(kKeys[(ms + i) % kKeys.size()], 1);
           world.Advance(1);
         }
         world.SetQuickCalls(false);
         world.Advance(kLibraryReportDelayMs);
         world.DuringNext(World::Moment::kWait, [](World& during) { during.Stall(1, false); });
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"66 passive readers, then a robot that has never answered: its first call is answered",
       [](World& world) {
         UnheardRobotAmongManyPassive(world);
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"a robot replaces a hung one, its side matching late: the first call is answered",
       [](World& world) {
         world.SetRobotSideMatchLag(true);
         world.Stall(0, true);
         EXPECT_EQ(world.Calls(3, 10), 0);
         world.AddRobot();
         world.DeliverReports();
         world.Kill(0);
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1));
       }},
      {"restarted in its participant with a new reply writer, it hears nothing until the request "
       "writer is made anew",
       [](World& world) {
         world.RestartWithSamePrefix(0, true, 1000);
         world.DeliverReports();
         EXPECT_TRUE(world.Call(10, 1) || world.Call(10, 1));
       }},
      {"no reader when a call starts, a robot comes within its wait, its side matching late",
       [](World& world) {
         world.SetRobotSideMatchLag(true);
         world.Kill(0);
         world.DeliverReports();
         world.DuringNext(World::Moment::kWait, ComesNow);
         EXPECT_TRUE(world.Call(10, 1));
       }},
  };
  for (const Scenario& scenario : scenarios) RunScenario(scenario);
}

// The barriers a call writes before its request, with one robot that will never answer what it
// was written before: it was restarted in its participant with new endpoints. The first call's
// burst must settle those writes.
class BarrierBurstTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1'000'000;

  void SetUp() override {
    ledger_.RequestReaderReported(Endpoint(7, 1), ReplyLedger::Report::kMatched, kNow);
    ledger_.ReplyWriterReported(Endpoint(7, 2), ReplyLedger::Report::kMatched, kNow);
    ledger_.BeginExchange();
  }

  void Write(std::uint32_t key, int count) {
    for (int i = 0; i < count; ++i) ledger_.EndWrite(ledger_.BeginWrite(key, false), true, kNow);
  }

  // The robot's reader goes and comes back: what it was due is kept as counts per key.
  void ReaderGoesAndComesBack() {
    ledger_.RequestReaderReported(Endpoint(7, 1), ReplyLedger::Report::kGone, kNow);
    ledger_.RequestReaderReported(Endpoint(7, 1), ReplyLedger::Report::kMatched,
                                  kNow + 2 * ReplyLedger::kReportDelayMs);
  }

  // The robot restarts with new endpoints; a call of `key` writes its burst and request, and the
  // robot answers all of them. Whether its answer to the request answered the call.
  bool CallAfterRestart(std::uint32_t key) {
    ledger_.EndExchange();
    const std::uint64_t later = kNow + 4 * ReplyLedger::kReportDelayMs;
    ledger_.RequestReaderReported(Endpoint(7, 1), ReplyLedger::Report::kGone, later);
    ledger_.RequestReaderReported(Endpoint(7, 3), ReplyLedger::Report::kMatched, later);
    ledger_.ReplyWriterReported(Endpoint(7, 4), ReplyLedger::Report::kMatched, later);
    const std::uint64_t call = ledger_.BeginExchange();
    std::vector<std::uint32_t> answered;
    if (const auto burst = ledger_.BarriersBefore(key)) {
      for (std::size_t i = 0; i < burst->count; ++i) {
        ledger_.EndWrite(ledger_.BeginWrite(kBarrierKeys[burst->index], true), true, later);
        answered.push_back(kBarrierKeys[burst->index]);
      }
    }
    ledger_.EndWrite(ledger_.BeginWrite(key, false), true, later);
    answered.push_back(key);
    std::uint64_t exchange = ReplyLedger::kNoExchange;
    for (const std::uint32_t reply : answered) {
      exchange = ledger_.CountReply(reply, Endpoint(7, 4), later).exchange;
    }
    return exchange == call;
  }

  ReplyLedger ledger_{kBarrierKeys};
};

TEST_F(BarrierBurstTest, SevenDueOfEveryKeyTakeOneFullBurst) {
  for (const std::uint32_t key : kBarrierKeys) Write(key, 7);
  Write(10, 1);
  EXPECT_TRUE(CallAfterRestart(10));
}

TEST_F(BarrierBurstTest, TheKeyFewestDueIsChosen) {
  Write(1, 9);
  Write(2, 2);
  Write(3, 9);
  Write(4, 9);
  Write(10, 1);
  EXPECT_TRUE(CallAfterRestart(10));
}

TEST_F(BarrierBurstTest, WritesCountedPerKeyWeighInTheChoice) {
  Write(2, 9);
  ReaderGoesAndComesBack();
  Write(1, 3);
  Write(3, 9);
  Write(4, 9);
  Write(10, 1);
  EXPECT_TRUE(CallAfterRestart(10));
}

// The ledger driven by hand, step by step: participants and their endpoints by number, time in
// milliseconds.
class LedgerSteps : public ::testing::Test {
 protected:
  using Report = ReplyLedger::Report;

  void Reader(std::uint64_t participant, std::uint32_t entity, Report report) {
    ledger_.RequestReaderReported(Endpoint(participant, entity), report, now_);
  }
  void Writer(std::uint64_t participant, std::uint32_t entity, Report report) {
    ledger_.ReplyWriterReported(Endpoint(participant, entity), report, now_);
  }
  void Write(std::uint32_t key, bool barrier = false) {
    ledger_.EndWrite(ledger_.BeginWrite(key, barrier), true, now_);
  }
  // A call's writes: its barriers, then its request. Returns their keys in order.
  std::vector<std::uint32_t> Send(std::uint32_t key) {
    std::vector<std::uint32_t> keys;
    if (const auto burst = ledger_.BarriersBefore(key)) {
      for (std::size_t i = 0; i < burst->count; ++i) {
        Write(kBarrierKeys[burst->index], true);
        keys.push_back(kBarrierKeys[burst->index]);
      }
    }
    Write(key);
    keys.push_back(key);
    return keys;
  }
  // The exchange the reply answers.
  std::uint64_t Reply(std::uint64_t participant, std::uint32_t writer, std::uint32_t key) {
    return ledger_.CountReply(key, Endpoint(participant, writer), now_).exchange;
  }
  // Robot 7 (reader 1, writer 2) answers a call of key 1; a call of key 2 goes unanswered; its
  // reader goes and comes back (what it was due is counted per key); a write of key 5 reaches it;
  // its process restarts with the same reader and a new reply writer (4). What it settled before
  // is due again: counted per key, as counts are due there, and the write of key 5 with them.
  void RestartedOnceWithCounts() {
    Reader(7, 1, Report::kMatched);
    Writer(7, 2, Report::kMatched);
    ledger_.BeginExchange();
    Write(1);
    Reply(7, 2, 1);
    ledger_.EndExchange();
    ledger_.BeginExchange();
    Write(2);
    ledger_.EndExchange();
    Reader(7, 1, Report::kGone);
    now_ += 2 * ReplyLedger::kReportDelayMs;
    Reader(7, 1, Report::kMatched);
    ledger_.BeginExchange();
    Write(5);
    ledger_.EndExchange();
    now_ += 10;
    Writer(7, 4, Report::kMatched);
  }

  std::uint64_t now_ = 1'000'000;
  ReplyLedger ledger_{kBarrierKeys};
};

// The restarted process answers the write of key 5 sent again (counted per key); it restarts once
// more and is sent it again: its answer must not be taken for a later call's of that key.
TEST_F(LedgerSteps, AWriteSettledByItsCountIsDueAgainForAProcessRestartedAgain) {
  RestartedOnceWithCounts();
  Reply(7, 4, 5);
  Writer(7, 6, Report::kMatched);
  const std::uint64_t call = ledger_.BeginExchange();
  Write(5);
  EXPECT_NE(Reply(7, 6, 5), call);
}

// The restarted process's answer to the write of key 5 sent again is lost; it answers a later
// call, which settles the writes counted per key with it; it restarts once more and is sent the
// write of key 5 again: its answer must not be taken for a later call's of that key.
TEST_F(LedgerSteps, WritesCountedPerKeyAndSettledTogetherAreDueAgainForAProcessRestartedAgain) {
  RestartedOnceWithCounts();
  const std::uint64_t answered = ledger_.BeginExchange();
  Write(9);
  EXPECT_EQ(Reply(7, 4, 9), answered);
  ledger_.EndExchange();
  Writer(7, 6, Report::kMatched);
  const std::uint64_t call = ledger_.BeginExchange();
  Write(5);
  EXPECT_NE(Reply(7, 6, 5), call);
}

// Two robots restarted in their participants with endpoints remade never answer what they were
// written before; the burst must settle both, so that the one left answers the call.
TEST_F(LedgerSteps, TheBurstSettlesEveryRobotNotOnlyTheOneFewestDue) {
  Reader(8, 1, Report::kMatched);
  Writer(8, 2, Report::kMatched);
  ledger_.BeginExchange();
  for (int i = 0; i < 4; ++i) Write(1);
  now_ += 2 * ReplyLedger::kReportDelayMs;
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  for (int i = 0; i < 2; ++i) Write(1);
  for (const std::uint32_t key : {2u, 3u, 4u}) {
    for (int i = 0; i < 9; ++i) Write(key);
  }
  Write(10);
  ledger_.EndExchange();
  now_ += 2 * ReplyLedger::kReportDelayMs;
  for (const std::uint64_t robot : {7u, 8u}) {
    Reader(robot, 1, Report::kGone);
    Reader(robot, 3, Report::kMatched);
    Writer(robot, 4, Report::kMatched);
  }
  const std::uint64_t call = ledger_.BeginExchange();
  std::uint64_t answered = ReplyLedger::kNoExchange;
  for (const std::uint32_t key : Send(10)) answered = Reply(8, 4, key);
  EXPECT_EQ(answered, call);
}

// A robot whose reader is reported gone (wrongly) while it holds writes of the barrier keys goes
// on answering; it is learnt from its replies and may then still answer every write made since it
// was reported gone, besides those it was counted. It answers every write at once: the calls'
// bursts use those writes up, a call is answered within the calls they may take, and every later
// call too.
TEST_F(LedgerSteps, ALearntRobotIsAnsweredOnceItsUnknownWritesAreUsedUp) {
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  ledger_.BeginExchange();
  for (const std::uint32_t key : {1u, 1u, 2u, 3u, 3u, 4u, 10u}) Write(key);
  ledger_.EndExchange();
  Reader(7, 1, Report::kGone);
  now_ += 2 * ReplyLedger::kReportDelayMs;
  Reply(7, 2, 12);
  now_ += ReplyLedger::kReportDelayMs;
  Reply(7, 2, 12);
  ASSERT_TRUE(ledger_.may_answer(ParticipantOf(Endpoint(7, 2))));
  const std::uint64_t may_miss = kMayMiss;
  std::uint64_t missed = 0;
  for (int answered = 0; answered < 3 && missed <= may_miss;) {
    const std::uint64_t call = ledger_.BeginExchange();
    bool own = false;
    for (const std::uint32_t key : Send(4)) own = Reply(7, 2, key) == call || own;
    ledger_.EndExchange();
    if (own) {
      ++answered;
    } else {
      ASSERT_EQ(answered, 0) << "a call after the first answered one went unanswered";
      ++missed;
    }
  }
  EXPECT_LE(missed, may_miss);
}

// A robot (participant 7: reader 1, writer 2) that appeared during a call and has not replied: its
// writes go after barriers, and the call's request is written again after 200 ms, then after twice
// as long each time; none once it replied, and none after the settling time.
TEST_F(LedgerSteps, ARobotThatAppearedGetsTheRequestAgainUntilItReplies) {
  const std::uint64_t call = ledger_.BeginExchange();
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  EXPECT_FALSE(ledger_.NextRewriteMs()) << "nothing written yet";
  EXPECT_EQ(Send(10).size(), 2u) << "a barrier goes first";
  ASSERT_EQ(ledger_.NextRewriteMs(), now_ + ReplyLedger::kFirstRewriteMs);
  now_ += ReplyLedger::kFirstRewriteMs;
  // Its side matched late: it never got the first writes, and gets those written again.
  ASSERT_TRUE(ledger_.MayWrite(now_));
  const std::vector<std::uint32_t> again = Send(10);
  // The burst keeps the key of the one it may have lost, one more of it than it has due: other
  // keys stay free should it lose many.
  ASSERT_EQ(again, (std::vector<std::uint32_t>{again[0], again[0], 10}));
  ASSERT_EQ(ledger_.NextRewriteMs(), now_ + 2 * ReplyLedger::kFirstRewriteMs);
  EXPECT_EQ(Reply(7, 2, again[0]), ReplyLedger::kNoExchange);
  EXPECT_FALSE(ledger_.NextRewriteMs()) << "it replied";
  EXPECT_EQ(Reply(7, 2, again[1]), ReplyLedger::kNoExchange);
  EXPECT_EQ(Reply(7, 2, again[2]), call);
  ledger_.EndExchange();
  // The next call of the key: the write it never got was settled by the barrier's reply.
  const std::uint64_t next = ledger_.BeginExchange();
  EXPECT_EQ(Send(10), std::vector<std::uint32_t>{10});
  EXPECT_EQ(Reply(7, 2, 10), next);
  ledger_.EndExchange();

  // Another robot (8) appears and never replies: writes again only within the settling time.
  Reader(8, 1, Report::kMatched);
  Writer(8, 2, Report::kMatched);
  const std::uint64_t appeared = now_;
  ledger_.BeginExchange();
  int rewrites = 0;
  ASSERT_TRUE(ledger_.MayWrite(now_));
  const std::uint32_t lost_key = Send(11).front();
  while (const auto at = ledger_.NextRewriteMs()) {
    ASSERT_LT(*at, appeared + ReplyLedger::kSettleMs);
    now_ = *at;
    ASSERT_TRUE(ledger_.MayWrite(now_));
    Send(11);
    ++rewrites;
  }
  ledger_.EndExchange();
  EXPECT_EQ(rewrites, 3) << "at 200, 600 and 1400 ms after the first write";
  // The next exchange's burst takes a key the lost bursts left free: one barrier settles them all.
  ledger_.BeginExchange();
  const std::vector<std::uint32_t> next_burst = Send(12);
  ASSERT_EQ(next_burst.size(), 2u);
  EXPECT_NE(next_burst[0], lost_key);
  ledger_.EndExchange();
}

// 66 participants with a request reader only (monitors), then a robot that has not answered
// yet: the bound on participants kept takes monitors, never the robot, whose writes stay counted.
TEST_F(LedgerSteps, ManyMonitorsDoNotTakeTheRobotForGone) {
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  for (std::uint64_t monitor = 100; monitor < 166; ++monitor) Reader(monitor, 1, Report::kMatched);
  EXPECT_TRUE(ledger_.may_answer(ParticipantOf(Endpoint(7, 2))));
  ledger_.BeginExchange();
  Write(10);
  ledger_.EndExchange();
  EXPECT_EQ(ledger_.due_writes(ParticipantOf(Endpoint(7, 2))), 1u);
}

// A robot's reader is reported in the same millisecond as 64 monitors' (one burst of reports),
// before its writer: one monitor too many is taken for gone, never the reader just reported, though
// all were heard from at once and the robot sorts first. Its reply answers the next call.
TEST_F(LedgerSteps, TheReaderJustReportedIsNotTakenForGoneBeyondTheBound) {
  for (std::uint64_t monitor = 100; monitor < 100 + ReplyLedger::kMostPresentParticipants;
       ++monitor) {
    ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(monitor, 0)));
    Reader(monitor, 1, Report::kMatched);
  }
  ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(7, 0)));
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  ASSERT_TRUE(ledger_.may_answer(ParticipantOf(Endpoint(7, 2))));
  const std::uint64_t call = ledger_.BeginExchange();
  std::uint64_t answered = 0;
  for (const std::uint32_t key : Send(10)) answered = Reply(7, 2, key);
  EXPECT_EQ(answered, call);
}

// Robot 7's reply-writer report is lost: with 64 monitors reported after it, it is taken for gone
// while it is stalled holding a call's request. Calls go on for a second, and it gets their writes
// (it is there). Its reader is then reported again (the request writer made anew). It resumes and
// answers all it holds: none of those replies answers the next call.
TEST_F(LedgerSteps, ARobotTakenForGoneAndReportedAgainKeepsWhatItOwed) {
  ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(7, 0)));
  Reader(7, 1, Report::kMatched);
  ledger_.BeginExchange();
  Write(10);
  ledger_.EndExchange();
  now_ += 10;
  for (std::uint64_t monitor = 100; monitor < 164; ++monitor) {
    ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(monitor, 0)));
    Reader(monitor, 1, Report::kMatched);
  }
  int held = 1;
  for (; held < 21; ++held) {
    now_ += 50;
    ledger_.BeginExchange();
    Write(10);
    ledger_.EndExchange();
  }
  now_ += 10;
  Reader(7, 1, Report::kMatched);
  const std::uint64_t call = ledger_.BeginExchange();
  Send(10);
  for (int reply = 0; reply < held; ++reply) {
    ASSERT_NE(Reply(7, 2, 10), call)
        << "its reply to held write " << reply + 1 << " was taken for the call's answer";
  }
  EXPECT_EQ(Reply(7, 2, 10), call);
}

// Robot 7 stops answering while robot 8 answers more calls than the log keeps in order: the oldest
// of robot 7's due writes are kept as counts per key. Robot 8 goes; robot 7 resumes and answers
// every write it held: none of its replies answers the next call.
TEST_F(LedgerSteps, WritesBeyondTheLogStayDueAsCounts) {
  for (const std::uint64_t robot : {7u, 8u}) {
    ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(robot, 0)));
    Reader(robot, 1, Report::kMatched);
    Writer(robot, 2, Report::kMatched);
  }
  const std::uint64_t held = ReplyLedger::kMostLoggedWrites + 1000;
  for (std::uint64_t i = 0; i < held; ++i) {
    const std::uint64_t call = ledger_.BeginExchange();
    Write(10);
    ASSERT_EQ(Reply(8, 2, 10), call);
    ledger_.EndExchange();
  }
  EXPECT_LE(ledger_.ordered_writes(), ReplyLedger::kMostLoggedWrites);
  EXPECT_EQ(ledger_.due_writes(ParticipantOf(Endpoint(7, 2))), held);
  Reader(8, 1, Report::kGone);
  Writer(8, 2, Report::kGone);
  const std::uint64_t call = ledger_.BeginExchange();
  Send(10);
  for (std::uint64_t reply = 0; reply < held; ++reply) {
    ASSERT_NE(Reply(7, 2, 10), call) << "its reply to held write " << reply + 1;
  }
  EXPECT_EQ(Reply(7, 2, 10), call);
}

// A robot (7) appears during a call whose request changes the robot, and takes 250 ms to reply:
// the request waits behind barriers until the robot replied to one written after it appeared, and
// goes once; the timer meanwhile writes only barriers again, and nothing writes the request again
// in that wait. A robot that answers at once is written the request at once.
TEST_F(LedgerSteps, ARequestThatChangesTheRobotIsWrittenOncePerWait) {
  const std::uint64_t call = ledger_.BeginExchange(false);
  ledger_.NewWait();
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  ASSERT_TRUE(ledger_.MayWrite(now_));
  const auto held = ledger_.BarriersBefore(10);
  ASSERT_TRUE(held && held->hold_request) << "a robot that appeared and has not replied";
  for (std::size_t i = 0; i < held->count; ++i) Write(kBarrierKeys[held->index], true);
  ASSERT_TRUE(ledger_.unwritten());
  ASSERT_EQ(ledger_.NextRewriteMs(), now_ + ReplyLedger::kFirstRewriteMs);
  now_ += ReplyLedger::kFirstRewriteMs;
  ASSERT_TRUE(ledger_.MayWrite(now_));
  const auto again = ledger_.BarriersBefore(10);
  ASSERT_TRUE(again && again->hold_request);
  for (std::size_t i = 0; i < again->count; ++i) Write(kBarrierKeys[again->index], true);
  now_ += 50;
  // Its side of the match lagged: the first burst was lost; it answers the second.
  bool write_again = false;
  for (std::size_t i = 0; i < again->count; ++i) {
    const auto counted = ledger_.CountReply(kBarrierKeys[again->index], Endpoint(7, 2), now_);
    EXPECT_EQ(counted.exchange, ReplyLedger::kNoExchange);
    write_again = write_again || counted.write_again;
  }
  ASSERT_TRUE(write_again) << "the request may go now";
  ASSERT_TRUE(ledger_.MayWriteRequest());
  ASSERT_TRUE(ledger_.MayWrite(now_));
  const auto before_request = ledger_.BarriersBefore(10);
  ASSERT_FALSE(before_request && before_request->hold_request);
  if (before_request) {
    for (std::size_t i = 0; i < before_request->count; ++i) {
      Write(kBarrierKeys[before_request->index], true);
    }
  }
  Write(10);
  EXPECT_FALSE(ledger_.MayWriteRequest()) << "written in this wait";
  EXPECT_FALSE(ledger_.NextRewriteMs()) << "it replied since it appeared";
  if (before_request) {
    for (std::size_t i = 0; i < before_request->count; ++i) {
      EXPECT_EQ(Reply(7, 2, kBarrierKeys[before_request->index]), ReplyLedger::kNoExchange);
    }
  }
  EXPECT_EQ(Reply(7, 2, 10), call);
  ledger_.EndExchange();
  // Settled: the next one goes at once, without barriers.
  const std::uint64_t next = ledger_.BeginExchange(false);
  ledger_.NewWait();
  ASSERT_TRUE(ledger_.MayWrite(now_));
  EXPECT_FALSE(ledger_.BarriersBefore(10));
  Write(10);
  EXPECT_EQ(Reply(7, 2, 10), next);
}

// A robot whose reader's report is lost holds 30 writes of key 10 (a process stopped within its
// lease keeps what reaches it in its socket), then answers them. It is learnt from its replies,
// and none of them answers a later call of that key: it may still answer every write made since
// its participant was discovered, not only the few a reader and a writer can hold.
TEST_F(LedgerSteps, ALearntRobotHoldingManyWritesAnswersNoLaterCallWithThem) {
  ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(9, 0)));
  Writer(9, 2, Report::kMatched);
  for (int held = 0; held < 30; ++held) {
    ledger_.BeginExchange();
    Write(10);
    ledger_.EndExchange();
    now_ += 1000;
  }
  EXPECT_EQ(Reply(9, 2, 10), ReplyLedger::kNoExchange);
  now_ += 2 * ReplyLedger::kReportDelayMs;
  const std::uint64_t call = ledger_.BeginExchange();
  Send(10);
  for (int held = 1; held < 30; ++held) {
    ASSERT_NE(Reply(9, 2, 10), call)
        << "the reply to held write " << held + 1 << " was taken for the call's answer";
  }
  ASSERT_TRUE(ledger_.may_answer(ParticipantOf(Endpoint(9, 2))));
  ledger_.EndExchange();
}

// A tight loop of calls over every barrier key at `rate` calls a second: robot 7 answers them
// for 10 s; robot 8 of the same serial is discovered, and its reader and writer are reported 2 s
// later (a starved client), so that it counts more writes of every barrier key than a burst, or a
// thousand, settles. Then, in one row, both answer every write for a second before robot 7 goes;
// in the other, robot 7 goes at once. Robot 8 answers every write at once, in order, and a reply
// that asks for another write has it made at once, as the client does within a wait. Every call
// to it settles more than it adds, at most two calls fail, and every call after the first answered
// one is answered, whether the calls only read or change the robot.
struct HighRateRow {
  int rate;
  bool both_answer;
  bool read_only;
};

class HighRateSteps : public LedgerSteps, public ::testing::WithParamInterface<HighRateRow> {
 protected:
  // Writes one call may make within its wait here: far more than the robot owes.
  static constexpr int kMostSends = 4096;

  // One write of the request as FastDDSRpcClient::Send makes it; the keys written, in order.
  std::vector<std::uint32_t> SendOnce(std::uint32_t key) {
    std::vector<std::uint32_t> keys;
    EXPECT_TRUE(ledger_.MayWrite(now_));
    bool with_request = ledger_.MayWriteRequest();
    if (const auto burst = ledger_.BarriersBefore(key)) {
      with_request = with_request && !burst->hold_request;
      for (std::size_t i = 0; i < burst->count; ++i) {
        Write(kBarrierKeys[burst->index], true);
        keys.push_back(kBarrierKeys[burst->index]);
      }
    }
    if (with_request) {
      Write(key);
      keys.push_back(key);
    }
    return keys;
  }
  // One call of the key, each write answered at once by each of the robots; whether its answer
  // came.
  bool Call(std::uint32_t key, const std::vector<std::uint64_t>& robots, bool read_only) {
    const std::uint64_t call = ledger_.BeginExchange(read_only);
    ledger_.NewWait();
    std::deque<std::uint32_t> unanswered;
    const auto send = [&] {
      for (const std::uint32_t written : SendOnce(key)) unanswered.push_back(written);
    };
    send();
    bool answered = false;
    for (int sends = 1; !unanswered.empty() && !answered;) {
      const std::uint32_t sent = unanswered.front();
      unanswered.pop_front();
      bool again = false;
      for (const std::uint64_t robot : robots) {
        const ReplyLedger::Counted counted = ledger_.CountReply(sent, Endpoint(robot, 2), now_);
        answered = answered || counted.exchange == call;
        again = again || counted.write_again;
      }
      if (again && !answered && sends < kMostSends) {
        send();
        ++sends;
      }
    }
    ledger_.EndExchange();
    return answered;
  }
  // Calls at the rate for this long, keys in turn.
  void Poll(int rate, int ms, const std::vector<std::uint64_t>& robots) {
    const std::uint64_t start = now_;
    const std::uint64_t calls = static_cast<std::uint64_t>(rate) * ms / 1000;
    for (std::uint64_t i = 0; i < calls; ++i) {
      now_ = start + i * 1000 / rate;
      ASSERT_TRUE(Call(kBarrierKeys[i % kBarrierKeys.size()], robots, true)) << "call " << i;
    }
    now_ = start + ms;
  }
};

TEST_P(HighRateSteps, AFewCallsAtMostFailOnceTheFirstRobotGoes) {
  const HighRateRow row = GetParam();
  const ParticipantId second = ParticipantOf(Endpoint(8, 2));
  Reader(7, 1, Report::kMatched);
  Writer(7, 2, Report::kMatched);
  Poll(row.rate, 10'000, {7});
  ledger_.ParticipantDiscovered(ParticipantOf(Endpoint(8, 0)));
  Poll(row.rate, 2000, {7});
  Reader(8, 1, Report::kMatched);
  Writer(8, 2, Report::kMatched);
  const std::uint64_t due = ledger_.due_writes(second);
  EXPECT_GE(due, static_cast<std::uint64_t>(row.rate) * 2) << "every write since its discovery";
  EXPECT_LE(due, static_cast<std::uint64_t>(row.rate) * 2 + 1)
      << "a write made before its participant was discovered";
  if (row.both_answer) Poll(row.rate, 1000, {7, 8});
  Reader(7, 1, Report::kGone);
  Writer(7, 2, Report::kGone);
  int failed = 0;
  int answered = 0;
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    now_ += 1;
    const std::uint64_t before = ledger_.due_writes(second);
    if (Call(kBarrierKeys[i % kBarrierKeys.size()], {8}, row.read_only)) {
      ++answered;
      continue;
    }
    ++failed;
    EXPECT_EQ(answered, 0) << "call " << i << " failed after " << answered << " answered";
    EXPECT_LT(ledger_.due_writes(second), before)
        << "call " << i << " settled no more than it added";
  }
  EXPECT_LE(failed, 2);
  std::cout << row.rate << " calls a second, " << due
            << " writes due at the robot reported: " << failed
            << " calls failed after the first robot went\n";
}

INSTANTIATE_TEST_SUITE_P(
    CallsASecond, HighRateSteps,
    ::testing::Values(HighRateRow{3000, true, true}, HighRateRow{7000, true, true},
                      HighRateRow{7000, false, true}, HighRateRow{7000, false, false},
                      HighRateRow{20000, true, true}, HighRateRow{20000, false, true},
                      HighRateRow{20000, false, false}));

}  // namespace
}  // namespace middleware
}  // namespace norvak
