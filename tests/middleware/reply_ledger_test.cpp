// ReplyLedger against a model of the world it stands for, without DDS: the client drives the
// ledger exactly as FastDDSRpcClient does, robots answer in order what the library delivered to
// them, and the model knows which write each reply answers, which the ledger must never need.
#include "middleware/reply_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norvak {
namespace middleware {
namespace {

const std::vector<std::uint32_t> kBarrierKeys = {1, 2, 3, 4};
// Keys of the calls: the barriers' own among them.
const std::vector<std::uint32_t> kKeys = {1, 2, 3, 4, 10, 11, 12, 13, 14, 15};
constexpr std::uint32_t kUnusedKey = 999;
constexpr std::uint64_t kBurst = ReplyLedger::kMostBarriersAtOnce;
// More calls than the ledger keeps writes in order for one participant.
constexpr int kPileCalls = 1100;
// One attempt's wait.
constexpr std::uint64_t kWaitMs = 2000;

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

// A write as a robot got it. The wire carries only the key; the rest is known to the model only.
struct Sent {
  std::uint64_t number;
  std::uint64_t exchange;
  std::uint32_t key;
  bool barrier;
};

enum class Replies { kDelivered, kDropped, kHeld, kMixed };

// A robot: one participant with one request reader and one reply writer.
struct Robot {
  std::uint64_t participant;
  EndpointId reader;
  EndpointId writer;
  bool paused = false;         // gets nothing, answers nothing
  bool stalled = false;        // gets writes, answers nothing
  bool lease_expired = false;  // its endpoints were reported gone while it was paused
  Replies replies = Replies::kDelivered;
  std::deque<Sent> inbox;   // got, not answered yet, in write order
  std::deque<Sent> outbox;  // answered, the reply not delivered yet
};

EndpointId Endpoint(std::uint64_t participant, std::uint32_t entity) {
  EndpointId id{};
  for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(participant >> (8 * i));
  for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<std::uint8_t>(entity >> (8 * i));
  return id;
}

// One request/reply channel: the client, the robots and passive readers, and the library between
// them, which delivers writes and reports matches.
class World {
 public:
  explicit World(std::uint64_t seed) : random_(seed), ledger_(kBarrierKeys) {}

  // With chaos, whenever the world moves, robots answer part of what they got, reports arrive
  // and, at this chance, a fault happens. Without, robots answer at once all they got, and
  // reports arrive only through DeliverReports.
  void SetChaos(bool chaos, double faults) {
    chaos_ = chaos;
    faults_ = faults;
  }

  // One exchange, as FastDDSRpcClient::Exchange runs it. True: answered.
  bool Call(std::uint32_t key, int attempts) {
    ++steps_;
    exchange_ = ledger_.BeginExchange();
    waiting_ = true;
    signal_ = Signal::kNone;
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
      if (signal_ == Signal::kAnswered) {
        answered = true;
        break;
      }
      Rearm();
      const std::uint64_t deadline = now_ms_ + kWaitMs;
      if (Send(key) == Written::kFailed) continue;
      // The wait: the listener may ask for another write within it, until its deadline, and a
      // call held back for room tries again when a probe may go.
      for (int wakes = 0; wakes < 4; ++wakes) {
        Wait();
        if (signal_ == Signal::kNone && ledger_.unwritten() && ledger_.held_for_room() &&
            ledger_.next_probe_ms() < deadline) {
          now_ms_ = std::max(now_ms_, ledger_.next_probe_ms());
          (void)Send(key);
          continue;
        }
        if (signal_ == Signal::kNone) break;
        if (signal_ == Signal::kAnswered) {
          answered = true;
          break;
        }
        Rearm();
        (void)Send(key);
      }
      now_ms_ = std::max(now_ms_, deadline);
    }
    waiting_ = false;
    ++steps_;
    ledger_.EndExchange();
    exchange_ = ReplyLedger::kNoExchange;
    CheckMemory();
    return answered;
  }

  // Calls of one key; returns how many were answered.
  int Calls(int count, std::uint32_t key, int attempts = 1) {
    int answered = 0;
    for (int i = 0; i < count; ++i) answered += Call(key, attempts) ? 1 : 0;
    return answered;
  }

  std::uint32_t AnyKey() { return kKeys[Uniform(kKeys.size() - 1)]; }
  // The data channel makes one attempt, the operations channel three.
  int AnyAttempts() { return Chance(0.5) ? 1 : 3; }

  // A robot of a new participant; the library delivers to its reader before reporting it.
  void AddRobot() {
    Robot robot;
    robot.participant = ++participants_;
    robot.reader = Endpoint(robot.participant, ++entities_);
    robot.writer = Endpoint(robot.participant, ++entities_);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
    robots_.push_back(robot);
  }
  void Kill(std::size_t r) {
    Report(robots_[r].reader, true, false);
    Report(robots_[r].writer, false, false);
    robots_.erase(robots_.begin() + static_cast<std::ptrdiff_t>(r));
  }
  void Pause(std::size_t r) { robots_[r].paused = true; }
  // Paused past its lease: the library forgets its endpoints.
  void LeaseExpires(std::size_t r) {
    Robot& robot = robots_[r];
    if (!robot.paused || robot.lease_expired) return;
    robot.lease_expired = true;
    Report(robot.reader, true, false);
    Report(robot.writer, false, false);
  }
  // Back with the same GUIDs; it answers what it held.
  void Resume(std::size_t r) {
    Robot& robot = robots_[r];
    robot.paused = false;
    if (!robot.lease_expired) return;
    robot.lease_expired = false;
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
  }
  void Stall(std::size_t r, bool stalled) { robots_[r].stalled = stalled; }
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
    const bool gone_first = Chance(0.5);
    if (gone_first) Report(old_reader, true, false);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
    if (!gone_first) Report(old_reader, true, false);
    Report(old_writer, false, false);
  }
  // The process restarts with the same GUIDs, noticed by the library or not.
  void RestartWithSameGuids(std::size_t r, bool reported) {
    Robot& robot = robots_[r];
    // After its lease expired, the library finds it again in any case.
    reported = reported || robot.lease_expired;
    Restarted(robot);
    if (!reported) return;
    Report(robot.reader, true, false);
    Report(robot.writer, false, false);
    Report(robot.reader, true, true);
    Report(robot.writer, false, true);
  }
  // A participant with a request reader only: it gets writes and never answers.
  void AddPassive() {
    passive_.push_back(Endpoint(++participants_, ++entities_));
    Report(passive_.back(), true, true);
  }
  void PassiveGoes(std::size_t p) {
    Report(passive_[p], true, false);
    passive_.erase(passive_.begin() + static_cast<std::ptrdiff_t>(p));
  }
  // The next write reaches nobody.
  void FailNextWrite() { fail_next_write_ = true; }
  void ReleaseHeld(std::size_t r) { Flush(robots_[r], robots_[r].outbox.size()); }
  void DeliverReports() {
    while (!reports_.empty()) DeliverReport();
  }
  // Without chaos: something that happens within the next write (counted by the ledger, not
  // sent yet) or the next wait of a call.
  enum class Moment { kWrite, kWait };
  void DuringNext(Moment moment, void (*event)(World&)) {
    moment_ = moment;
    during_ = event;
  }

  // Ends every fault: robot `keep` is the only one left (a new one when there is none), it
  // answers at once all it gets, its endpoints are matched and its held replies arrive now.
  void Heal(std::size_t keep) {
    DeliverReports();
    if (robots_.empty()) AddRobot();
    keep = std::min(keep, robots_.size() - 1);
    for (std::size_t r = robots_.size(); r-- > 0;) {
      if (r != keep) Kill(r);
    }
    Resume(0);
    Robot& robot = robots_.front();
    robot.stalled = false;
    robot.replies = Replies::kDelivered;
    DeliverReports();
    ReleaseHeld(0);
    fail_next_write_ = false;
    EXPECT_EQ(reported_.count(robot.reader) + reported_.count(robot.writer), 2u);
  }

  // A random fault.
  void Fault() {
    const std::size_t r = robots_.empty() ? 0 : Uniform(robots_.size() - 1);
    const std::size_t kind = Uniform(12);
    switch (kind) {  // the faults that need no robot
      case 7:        // another robot of the same serial
        if (robots_.size() < 2) AddRobot();
        return;
      case 8:
        if (passive_.size() < 3) AddPassive();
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
        RestartWithSameGuids(r, Chance(0.5));
        break;
      case 11:
        SetReplies(r, Chance(0.5) ? Replies::kMixed : Replies::kDelivered);
        break;
      default:
        Stall(r, !robots_[r].stalled);
        break;
    }
  }

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // 0 to most, both included.
  std::size_t Uniform(std::size_t most) {
    return std::uniform_int_distribution<std::size_t>(0, most)(random_);
  }

  // Writes the ledger counts due at robot r's participant, found on a copy of it: a write of a
  // key no call uses, answered at once by that participant, settles every write due there.
  std::uint64_t DueAt(std::size_t r) const {
    ReplyLedger copy = ledger_;
    copy.BeginWrite(kUnusedKey, false);
    const std::uint64_t due = copy.due_writes();
    copy.CountReply(kUnusedKey, ParticipantOf(robots_[r].writer));
    return due - copy.due_writes() - 1;
  }

  const ReplyLedger& ledger() const { return ledger_; }
  std::size_t robots() const { return robots_.size(); }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t answers() const { return answers_; }

 private:
  enum class Signal { kNone, kAnswered, kWriteAgain };
  enum class Written { kWritten, kWaiting, kFailed };
  struct Match {
    EndpointId endpoint;
    bool reader;
    bool matched;
  };

  // The exchange waits again (FastDDSRpcClient::Rearm).
  void Rearm() {
    waiting_ = true;
    signal_ = Signal::kNone;
  }

  // One write of the request, barriers first when the ledger asks for them.
  Written Send(std::uint32_t key) {
    ++steps_;
    if (!ledger_.MayWrite(now_ms_)) return Written::kWaiting;
    if (const auto barriers = ledger_.BarriersBefore(key)) {
      for (std::size_t i = 0; i < barriers->count; ++i) {
        if (Write(kBarrierKeys[barriers->index], true) != Written::kWritten) break;
      }
    }
    return Write(key, false);
  }

  // The write reaches every robot that is not paused and whose reader the library matched,
  // reported or not yet; replies may come before the library returns.
  Written Write(std::uint32_t key, bool barrier) {
    // Only a few writes fit between the library adding a reader and reporting it.
    if (gap_writes_ >= ReplyLedger::kReportGapWrites) DeliverReports();
    ++steps_;
    const std::uint64_t number = ledger_.BeginWrite(key, barrier);
    if (number == 0) return Written::kWaiting;
    if (gap_open_) ++gap_writes_;
    const bool written = !fail_next_write_;
    fail_next_write_ = false;
    if (chaos_) Move();
    Happen(Moment::kWrite);
    if (written) {
      for (Robot& robot : robots_) {
        if (!robot.paused) robot.inbox.push_back({number, exchange_, key, barrier});
      }
    }
    if (chaos_) Move();
    ++steps_;
    ledger_.EndWrite(number, written);
    return written ? Written::kWritten : Written::kFailed;
  }

  void Wait() {
    if (!chaos_) {
      Happen(Moment::kWait);
      for (Robot& robot : robots_) Answer(robot, robot.inbox.size());
      return;
    }
    for (std::size_t i = 1 + Uniform(2); i > 0 && signal_ == Signal::kNone; --i) Move();
  }

  void Happen(Moment moment) {
    if (during_ != nullptr && moment_ == moment) std::exchange(during_, nullptr)(*this);
  }

  // The world moves on a little.
  void Move() {
    if (Chance(faults_)) Fault();
    if (!reports_.empty() && Chance(0.4)) DeliverReport();
    for (Robot& robot : robots_) {
      Answer(robot, Chance(0.8) ? robot.inbox.size() : Uniform(robot.inbox.size()));
      if (!robot.paused && Chance(0.3)) Flush(robot, Uniform(robot.outbox.size()));
    }
  }

  // The robot answers the oldest `count` writes it got, one reply each.
  void Answer(Robot& robot, std::size_t count) {
    if (robot.paused || robot.stalled) return;
    for (; count > 0 && !robot.inbox.empty(); --count) {
      const Sent sent = robot.inbox.front();
      robot.inbox.pop_front();
      Replies replies = robot.replies;
      if (replies == Replies::kMixed) {
        const std::size_t pick = Uniform(5);
        replies = pick == 0 ? Replies::kDropped : pick == 1 ? Replies::kHeld : Replies::kDelivered;
      }
      if (replies == Replies::kDropped) continue;
      robot.outbox.push_back(sent);
      // Replies of one writer arrive in order: a prompt one brings the held ones before it.
      if (replies == Replies::kDelivered) Flush(robot, robot.outbox.size());
    }
  }

  void Flush(Robot& robot, std::size_t count) {
    for (; count > 0 && !robot.outbox.empty(); --count) {
      const Sent sent = robot.outbox.front();
      robot.outbox.pop_front();
      Reply(robot, sent);
    }
  }

  // The client's reply callback. The reply answers the exchange only if it answers one of the
  // exchange's own writes of its request.
  void Reply(const Robot& robot, const Sent& sent) {
    ++steps_;
    const std::uint64_t exchange = ledger_.CountReply(sent.key, ParticipantOf(robot.writer));
    if (exchange_ == ReplyLedger::kNoExchange || exchange != exchange_) {
      // A robot at the bound replied: a call held back for room writes now.
      if (ledger_.RoomAgain() && waiting_) {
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
    robot.outbox.clear();
    robot.paused = false;
    robot.stalled = false;
    robot.lease_expired = false;
  }

  // The library matched or lost an endpoint and reports it later. It adds one reader at a time:
  // it reports one before it adds the next.
  void Report(const EndpointId& endpoint, bool reader, bool matched) {
    if (reader && matched) {
      if (gap_open_) DeliverReports();
      gap_open_ = true;
      gap_writes_ = 0;
    }
    reports_.push_back({endpoint, reader, matched});
  }

  void DeliverReport() {
    const Match report = reports_.front();
    reports_.pop_front();
    ++steps_;
    const bool write_again = report.reader
                                 ? ledger_.RequestReaderMatched(report.endpoint, report.matched)
                                 : ledger_.ReplyWriterMatched(report.endpoint, report.matched);
    if (report.matched) {
      reported_.insert(report.endpoint);
    } else {
      reported_.erase(report.endpoint);
    }
    if (report.reader && report.matched) gap_open_ = false;
    if (report.reader) {
      if (report.matched) {
        reported_readers_.insert(report.endpoint);
      } else {
        reported_readers_.erase(report.endpoint);
      }
    }
    if (write_again && waiting_) {
      waiting_ = false;
      signal_ = Signal::kWriteAgain;
    }
  }

  // The ledger's memory stays bounded: participants gone are forgotten beyond a number, and
  // each participant keeps a bounded number of writes in order.
  void CheckMemory() {
    std::set<ParticipantId> present;
    for (const EndpointId& reader : reported_readers_) present.insert(ParticipantOf(reader));
    EXPECT_LE(ledger_.participants(), ReplyLedger::kMostGoneParticipants + present.size());
    EXPECT_LE(ledger_.ordered_writes(), ReplyLedger::kMostOrderedWrites * ledger_.participants());
  }

  std::mt19937_64 random_;
  ReplyLedger ledger_;
  std::vector<Robot> robots_;
  std::vector<EndpointId> passive_;
  std::deque<Match> reports_;
  std::set<EndpointId> reported_;  // endpoints matched in the ledger's view
  std::set<EndpointId> reported_readers_;
  std::uint64_t participants_ = 0;
  std::uint32_t entities_ = 0;
  bool chaos_ = false;
  double faults_ = 0;
  Moment moment_ = Moment::kWait;
  void (*during_)(World&) = nullptr;
  bool fail_next_write_ = false;
  // A reader the library delivers to and has not reported yet, and the writes made since.
  bool gap_open_ = false;
  std::size_t gap_writes_ = 0;
  // The client's running exchange, and whether it waits (FastDDSRpcClient::waiting_).
  std::uint64_t exchange_ = ReplyLedger::kNoExchange;
  bool waiting_ = false;
  Signal signal_ = Signal::kNone;
  std::uint64_t steps_ = 0;
  std::uint64_t answers_ = 0;
  // A steady clock in milliseconds: each attempt's wait ends at its deadline.
  std::uint64_t now_ms_ = 1'000'000;
};

// Calls that may go unanswered after healing. One: barriers may be held back for a robot that
// got some and has not replied since. A burst is capped, so a robot due more than a burst of
// writes of every barrier key but the call's needs a burst per kBurst of them.
std::uint64_t MayMiss(std::uint64_t due) {
  if (due < kBurst * (kBarrierKeys.size() - 1)) return 1;
  return (due + kBurst - 1) / kBurst + 1;
}

// After healing, a call is answered within `may_miss` + 1 calls, and so is every call after it.
// Returns the calls missed first.
std::uint64_t ExpectAnsweredAfterHealing(World& world, std::uint64_t may_miss) {
  std::uint64_t missed = 0;
  for (int answered = 0; answered < 3;) {
    if (world.Call(world.AnyKey(), world.AnyAttempts())) {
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

std::uint64_t Seed() {
  const char* seed = std::getenv("NORVAK_REPLY_LEDGER_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20240611;
}

// Faults of every kind mixed at random, each spell of them ended by healing. A reply is never
// taken for an answer it is not, and once one healthy robot is left, answers come back at once.
TEST(ReplyLedgerTest, RandomFaultsGiveNoWrongAnswerAndHealingBringsAnswersBack) {
  const std::uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NORVAK_REPLY_LEDGER_SEED repeats it)");
  World world(seed);
  world.AddRobot();
  world.DeliverReports();
  int heals = 0;
  int piles = 0;
  for (int round = 0; world.steps() < kSteps && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (world.Chance(0.02)) {
      // A robot stops answering but still gets writes, more than are kept in order, then comes
      // back or restarts.
      world.SetChaos(true, 0);
      const std::size_t r = world.Uniform(world.robots() - 1);
      world.Stall(r, true);
      for (int i = 0; i < kPileCalls; ++i) world.Call(world.AnyKey(), world.AnyAttempts());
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
          world.RestartWithSameGuids(r, world.Chance(0.5));
          break;
      }
    } else {
      world.SetChaos(true, 0.1);
      for (std::size_t i = 1 + world.Uniform(29); i > 0; --i) {
        world.Call(world.AnyKey(), world.AnyAttempts());
      }
    }
    world.SetChaos(false, 0);
    world.Heal(world.Uniform(1));
    ++heals;
    piles += ExpectAnsweredAfterHealing(world, MayMiss(world.DueAt(0))) > 1 ? 1 : 0;
  }
  std::cout << world.steps() << " steps, " << world.answers() << " answers, " << heals
            << " healings, " << piles << " needed more than one burst of barriers\n";
}

// Named faults, each from one healthy robot to its end; the newest robot is the one left.
TEST(ReplyLedgerTest, NamedFaultsGiveNoWrongAnswerAndTheNextCallsAreAnswered) {
  struct Scenario {
    const char* name;
    void (*fault)(World&);
  };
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
      {"same GUIDs restarted after the pile, reported",
       [](World& world) {
         PileUp(world);
         world.RestartWithSameGuids(0, true);
       }},
      {"same GUIDs restarted after the pile, not noticed",
       [](World& world) {
         PileUp(world);
         world.RestartWithSameGuids(0, false);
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
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    World world(1);
    world.AddRobot();
    world.DeliverReports();
    ASSERT_TRUE(world.Call(10, 1));
    scenario.fault(world);
    world.Heal(world.robots() - 1);
    ExpectAnsweredAfterHealing(world, 1);
  }
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
