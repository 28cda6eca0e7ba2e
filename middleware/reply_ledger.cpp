#include "middleware/reply_ledger.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace norvak {
namespace middleware {

ParticipantId ParticipantOf(const EndpointId& endpoint) {
  ParticipantId participant{};
  std::memcpy(participant.data(), endpoint.data(), participant.size());
  return participant;
}

namespace {

template <typename Set, typename T>
bool Contains(const Set& set, const T& item) {
  return std::find(set.begin(), set.end(), item) != set.end();
}

template <typename T>
void Erase(std::vector<T>& set, const T& item) {
  const auto found = std::find(set.begin(), set.end(), item);
  if (found != set.end()) set.erase(found);
}

// Numbers in [from, to) of a sorted list.
template <typename Numbers>
std::uint64_t CountIn(const Numbers& numbers, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return 0;
  const auto first = std::lower_bound(numbers.begin(), numbers.end(), from);
  const auto last = std::lower_bound(first, numbers.end(), to);
  return static_cast<std::uint64_t>(std::distance(first, last));
}

// Reply writers remembered per participant to tell one made anew.
constexpr std::size_t kPastWriters = 8;
// The log is trimmed of writes no participant may still answer every this many writes.
constexpr std::uint64_t kTrimEvery = 256;

}  // namespace

ReplyLedger::ReplyLedger(std::vector<std::uint32_t> barrier_keys)
    : barrier_keys_(std::move(barrier_keys)) {}

std::uint64_t ReplyLedger::BeginExchange(bool read_only) {
  EndExchange();
  running_ = ++exchanges_;
  read_only_ = read_only;
  return running_;
}

void ReplyLedger::EndExchange() {
  running_ = kNoExchange;
  unwritten_ = false;
  held_for_room_ = false;
  wrote_ = false;
  newest_end_ms_ = 0;
  rewrites_ = 0;
  newest_reached_.clear();
  read_only_ = true;
  written_in_wait_ = false;
  running_key_ = 0;
  own_requests_.clear();
  own_barriers_.clear();
}

std::uint64_t ReplyLedger::Logged(std::uint32_t key, std::uint64_t from, std::uint64_t to) const {
  const auto numbers = by_key_.find(key);
  return numbers == by_key_.end() ? 0 : CountIn(numbers->second, from, to);
}

std::uint64_t ReplyLedger::Logged(std::uint64_t from, std::uint64_t to) const {
  from = std::max(from, log_base_);
  to = std::min(to, writes_ + 1);
  if (from >= to) return 0;
  return to - from - CountIn(taken_back_, from, to);
}

std::uint64_t ReplyLedger::Due(const Peer& peer, std::uint32_t key) const {
  const auto older = peer.older.find(key);
  std::uint64_t due = peer.unknown + (older == peer.older.end() ? 0 : older->second);
  for (const Range& range : peer.due) due += Logged(key, range.from, range.to);
  return due;
}

std::uint64_t ReplyLedger::Due(const Peer& peer) const {
  std::uint64_t due = peer.unknown;
  for (const auto& [key, count] : peer.older) due += count;
  for (const Range& range : peer.due) due += Logged(range.from, range.to);
  return due;
}

std::uint64_t ReplyLedger::NthDue(const Peer& peer, std::uint32_t key, std::uint64_t n) const {
  const auto numbers = by_key_.find(key);
  if (numbers == by_key_.end() || n == 0) return 0;
  const std::deque<std::uint64_t>& of_key = numbers->second;
  for (const Range& range : peer.due) {
    const auto first = std::lower_bound(of_key.begin(), of_key.end(), range.from);
    const auto last = std::lower_bound(first, of_key.end(), range.to);
    const auto in_range = static_cast<std::uint64_t>(std::distance(first, last));
    if (n <= in_range) return *(first + static_cast<std::ptrdiff_t>(n - 1));
    n -= in_range;
  }
  return 0;
}

std::uint64_t ReplyLedger::OwnDue(const Peer& peer, const std::vector<std::uint64_t>& own) const {
  // Both are sorted: writes are numbered in the order they begin.
  std::uint64_t due = 0;
  for (const Range& range : peer.due) due += CountIn(own, range.from, range.to);
  return due;
}

bool ReplyLedger::AllFull() const {
  bool any = false;
  for (const auto& [participant, peer] : peers_) {
    if (!Answers(peer)) continue;
    if (!peer.probe_open || Due(peer) < kMostDueWrites) return false;
    any = true;
  }
  return any;
}

bool ReplyLedger::MayWrite(std::uint64_t now_ms) {
  // A robot that has not replied within kSettleMs of appearing is not waited for any more: it
  // may never answer (a process gone whose removal went unreported).
  for (auto& [participant, peer] : peers_) {
    if (peer.appeared_ms != 0 && now_ms >= peer.appeared_ms + kSettleMs) peer.appeared_ms = 0;
  }
  held_for_room_ = false;
  if (AllFull() && now_ms < next_probe_ms()) {
    held_for_room_ = true;
    unwritten_ = true;
    return false;
  }
  for (const auto& [participant, peer] : peers_) {
    if (AtBound(peer)) {
      last_probe_ms_ = now_ms;
      break;
    }
  }
  return true;
}

bool ReplyLedger::RoomAgain() const {
  return running_ != kNoExchange && unwritten_ && held_for_room_ && !AllFull();
}

bool ReplyLedger::DueOfAnother(const Peer& peer, std::uint32_t key) const {
  if (peer.unknown != 0 || peer.older.count(key) != 0) return true;
  std::uint64_t due = 0;
  for (const Range& range : peer.due) due += Logged(key, range.from, range.to);
  // The running exchange's own requests are not another's; its barriers have keys of their own.
  return due > (key == running_key_ ? OwnDue(peer, own_requests_) : 0);
}

std::optional<ReplyLedger::Barriers> ReplyLedger::BarriersBefore(std::uint32_t key) {
  running_key_ = key;
  std::vector<Peer*> unsure;
  for (auto& [participant, peer] : peers_) {
    if (!Answers(peer)) continue;
    // A robot that appeared and has not replied since may never have got the running exchange's
    // own writes of this key, or its barriers: its reply to a later write could be counted
    // against one of those and leave the write it answered due. Barriers settle either, and
    // their prompt reply tells that it got the request, which is then not written again.
    const bool unsettled = peer.appeared_ms != 0;
    if (unsettled || (!peer.burst_open && DueOfAnother(peer, key))) unsure.push_back(&peer);
  }
  if (unsure.empty()) return std::nullopt;
  const auto most_due = [&](std::size_t index) {
    std::uint64_t most = 0;
    for (const Peer* peer : unsure) most = std::max(most, Due(*peer, barrier_keys_[index]));
    return most;
  };
  std::optional<Barriers> chosen;
  std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
  // A robot that may still answer writes of keys unknown gets its bursts all of one key: its
  // replies to them are counted against those writes and leave the barriers they answer due, and
  // one key so used leaves the others free for the burst that settles it. So do the bursts one
  // exchange writes again to a robot that appeared and has not replied: while its side of the
  // match lags they are lost (or their replies are), and bursts of each key in turn would leave
  // no key free for the next exchange.
  for (const Peer* peer : unsure) {
    if (Sticky(*peer) && peer->burst_key < barrier_keys_.size() &&
        barrier_keys_[peer->burst_key] != key) {
      chosen = Barriers{peer->burst_key, 0};
      fewest = most_due(peer->burst_key);
      break;
    }
  }
  const bool sticky = chosen.has_value();
  for (std::size_t index = 0; index < barrier_keys_.size() && !sticky; ++index) {
    if (barrier_keys_[index] == key) continue;
    const std::uint64_t most = most_due(index);
    if (most < fewest) {
      fewest = most;
      chosen = Barriers{index, 0};
    }
  }
  if (!chosen) return std::nullopt;
  chosen->count = static_cast<std::size_t>(
      std::min<std::uint64_t>(fewest + 1, static_cast<std::uint64_t>(kMostBarriersAtOnce)));
  // A request that changes the robot is written only once it cannot be taken for another's
  // answer's write: every robot will have settled, through these barriers, all it owes of its key,
  // and one that appeared has shown by a reply that its side of the match is made.
  // Each robot that holds it back asks for the next write when it answered its burst.
  for (auto& [participant, peer] : peers_) peer.holds_request = false;
  if (!read_only_) {
    for (Peer* peer : unsure) {
      peer->holds_request = HoldsRequest(*peer, key, *chosen);
      chosen->hold_request = chosen->hold_request || peer->holds_request;
    }
    if (chosen->hold_request) unwritten_ = true;
  }
  for (Peer* peer : unsure) {
    peer->burst_key = peer->unknown != 0 || peer->appeared_ms != 0 ? chosen->index : kNoKey;
    peer->burst_exchange = running_;
    peer->burst_open = true;
  }
  return chosen;
}

bool ReplyLedger::HoldsRequest(const Peer& peer, std::uint32_t key, const Barriers& burst) const {
  if (peer.appeared_ms != 0 || peer.unknown != 0) return true;
  const std::uint32_t barrier = barrier_keys_[burst.index];
  if (Due(peer, barrier) < burst.count) return false;  // the burst settles all before it
  const auto older = peer.older.find(barrier);
  const std::uint64_t counted = older == peer.older.end() ? 0 : older->second;
  if (counted >= burst.count) return true;
  // Its replies to the burst settle at least through this write; does it owe one of the key after?
  const std::uint64_t through = NthDue(peer, barrier, burst.count - counted);
  std::uint64_t after = 0;
  for (const Range& range : peer.due)
    after += Logged(key, std::max(range.from, through + 1), range.to);
  std::uint64_t own_after = 0;
  for (const std::uint64_t number : own_requests_) own_after += number > through ? 1 : 0;
  return after > own_after;
}

void ReplyLedger::AddRange(Peer& peer, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  // Kept sorted, apart and disjoint: writes are added at the end but for those sent again.
  auto place = std::lower_bound(peer.due.begin(), peer.due.end(), from,
                                [](const Range& range, std::uint64_t at) { return range.to < at; });
  if (place == peer.due.end() || to < place->from) {
    peer.due.insert(place, Range{from, to});
    return;
  }
  place->from = std::min(place->from, from);
  place->to = std::max(place->to, to);
  auto next = std::next(place);
  while (next != peer.due.end() && next->from <= place->to) {
    place->to = std::max(place->to, next->to);
    next = peer.due.erase(next);
    place = std::prev(next);
  }
}

std::uint64_t ReplyLedger::BeginWrite(std::uint32_t key, bool barrier) {
  const std::uint64_t number = ++writes_;
  log_.push_back(LogEntry{key, false});
  by_key_[key].push_back(number);
  writing_.push_back(number);
  if (running_ != kNoExchange) (barrier ? own_barriers_ : own_requests_).push_back(number);
  for (auto& [participant, peer] : peers_) {
    if (!HasReader(peer)) continue;
    AddRange(peer, number, number + 1);
    if (AtBound(peer)) peer.probe_open = true;
    if (running_ != kNoExchange) {
      if (peer.awaited_exchange != running_) peer.awaited = 0;
      peer.awaited_exchange = running_;
      ++peer.awaited;
    }
  }
  return number;
}

void ReplyLedger::EndWrite(std::uint64_t number, bool written, std::uint64_t now_ms) {
  Erase(writing_, number);
  if (number < log_base_ || number > writes_) return;
  LogEntry& logged = log_[static_cast<std::size_t>(number - log_base_)];
  const bool request = std::binary_search(own_requests_.begin(), own_requests_.end(), number);
  const bool barrier = std::binary_search(own_barriers_.begin(), own_barriers_.end(), number);
  if (!written) {
    // A write again that failed still waits its turn: the next one comes after a longer wait.
    if (request && wrote_) {
      if (now_ms >= newest_end_ms_ + kFirstRewriteMs) ++rewrites_;
      newest_end_ms_ = now_ms;
    }
    if (!logged.taken_back) {
      logged.taken_back = true;
      std::deque<std::uint64_t>& of_key = by_key_[logged.key];
      const auto kept = std::lower_bound(of_key.begin(), of_key.end(), number);
      if (kept != of_key.end() && *kept == number) of_key.erase(kept);
      taken_back_.insert(std::lower_bound(taken_back_.begin(), taken_back_.end(), number), number);
    }
    Erase(own_requests_, number);
    Erase(own_barriers_, number);
    return;
  }
  // The exchange's newest write: its request, or its barriers while the request is held back.
  if (request || (barrier && unwritten_ && !held_for_room_)) {
    if (request) {
      unwritten_ = false;
      written_in_wait_ = true;
    }
    // A write made once the newest was older than the first rewrite's wait is one of those.
    if (wrote_ && now_ms >= newest_end_ms_ + kFirstRewriteMs) ++rewrites_;
    wrote_ = true;
    newest_end_ms_ = now_ms;
    newest_reached_.clear();
    for (const auto& [participant, peer] : peers_) {
      if (HasReader(peer)) newest_reached_.push_back(participant);
    }
  }
  if (number % kTrimEvery == 0 || log_.size() > kMostLoggedWrites) TrimLog();
}

void ReplyLedger::RememberSettled(Peer& peer, const Settled& settled) {
  // The newest settled stay at hand should its process restart and be sent them again.
  peer.settled.push_back(settled);
  if (peer.settled.size() > kWriterHistory) peer.settled.pop_front();
}

void ReplyLedger::SettleThrough(Peer& peer, std::uint64_t number) {
  // It answered that write, so it got or lost every earlier one, those counted per key (older
  // than all) among them: the newest of those may be sent again as well, of keys unknown here.
  std::vector<Settled> newest;
  for (auto range = peer.due.rbegin(); range != peer.due.rend(); ++range) {
    if (range->from > number) continue;
    for (std::uint64_t at = std::min(range->to, number + 1); at > range->from;) {
      --at;
      const LogEntry& logged = log_[static_cast<std::size_t>(at - log_base_)];
      if (!logged.taken_back) newest.push_back({Settled::Known::kWrite, at, logged.key});
      if (newest.size() == kWriterHistory) break;
    }
    if (newest.size() == kWriterHistory) break;
  }
  std::uint64_t counted = 0;
  for (const auto& [key, count] : peer.older) counted += count;
  for (std::uint64_t i = 0; i < counted && i + newest.size() < kWriterHistory; ++i) {
    RememberSettled(peer, {Settled::Known::kNothing, 0, 0});
  }
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) RememberSettled(peer, *it);
  auto kept = peer.due.begin();
  while (kept != peer.due.end() && kept->to <= number + 1) ++kept;
  peer.due.erase(peer.due.begin(), kept);
  if (!peer.due.empty()) peer.due.front().from = std::max(peer.due.front().from, number + 1);
  peer.older.clear();
}

void ReplyLedger::Tracked(Peer& peer) {
  // Writes are counted for it from now on. Before, it may have got any write made since the
  // ledger last counted writes for it (its discovery, or since it was taken for gone).
  if (HasReader(peer)) return;
  if (peer.replies_untracked.empty()) {
    for (const auto& [key, count] : peer.window_older) peer.older[key] += count;
    AddRange(peer, std::max(peer.window_from, log_base_), writes_ + 1);
  } else {
    // Its replies meanwhile answered some of those, one each, but which ones cannot be told (a
    // process restarted in its participant may answer one of them twice): they are counted per
    // key, less one per reply. Counts stand before every logged write, so those due become counts
    // too.
    std::vector<std::uint32_t> keys;
    for (const auto& [key, numbers] : by_key_) keys.push_back(key);
    for (const Range& range : peer.due) {
      for (const std::uint32_t key : keys) {
        const std::uint64_t count = Logged(key, range.from, range.to);
        if (count != 0) peer.older[key] += count;
      }
    }
    peer.due.clear();
    std::map<std::uint32_t, std::uint64_t> window = peer.window_older;
    for (const std::uint32_t key : keys) {
      const std::uint64_t count = Logged(key, peer.window_from, writes_ + 1);
      if (count != 0) window[key] += count;
    }
    for (auto& [key, count] : window) {
      const auto replied = peer.replies_untracked.find(key);
      if (replied != peer.replies_untracked.end()) count -= std::min(count, replied->second);
      if (count != 0) peer.older[key] += count;
    }
  }
  peer.window_older.clear();
  peer.replies_untracked.clear();
}

void ReplyLedger::Learn(Peer& peer) {
  // Its reader was never reported (or reported gone by mistake), yet it answers: from now on it
  // gets what everyone gets. Before that, it may still answer any write made while no writes were
  // counted for it, which it may hold however many.
  Tracked(peer);
  peer.inferred_reader = true;
  peer.unreported_reply_ms = 0;
  peer.gone_since = 0;
  peer.probe_open = false;
}

bool ReplyLedger::WriterSeen(Peer& peer, const EndpointId& writer) {
  if (Contains(peer.writers, writer)) return false;
  bool restored = false;
  // A reply writer made anew beside a request reader that stayed: the process restarted with the
  // same prefix and reader, and the library sends its reader again what is still in the request
  // writer's history, answered or not. Those are among the newest writes this participant settled.
  // With no reader known (its report late or lost, or its removal reported by mistake) it may be
  // one too: what it settled is due again all the same, and the request writer is made anew, which
  // costs calls only.
  if (!Contains(peer.past_writers, writer) && !peer.past_writers.empty()) {
    ++restarts_;
    // Barriers written since it restarted may not have reached it (see restarts()): the next write
    // takes barriers again.
    peer.burst_open = false;
    // Settled before every write due now, they are older than all of them. Their order is kept
    // only when every one of them is known by number and no count is due: a write settled by its
    // count may be newer than one settled by number before it.
    bool in_order = peer.unknown == 0 && peer.older.empty();
    for (const Settled& settled : peer.settled) {
      in_order = in_order && settled.known == Settled::Known::kWrite && settled.number >= log_base_;
    }
    for (const Settled& settled : peer.settled) {
      if (settled.known == Settled::Known::kNothing) {
        ++peer.unknown;
      } else if (!in_order) {
        ++peer.older[settled.key];
      } else if (!log_[static_cast<std::size_t>(settled.number - log_base_)].taken_back) {
        AddRange(peer, settled.number, settled.number + 1);
      }
    }
    restored = !peer.settled.empty();
    peer.settled.clear();
  }
  peer.writers.push_back(writer);
  if (!Contains(peer.past_writers, writer)) {
    peer.past_writers.push_back(writer);
    if (peer.past_writers.size() > kPastWriters) peer.past_writers.pop_front();
  }
  peer.had_writer = true;
  return restored;
}

bool ReplyLedger::Answered(const Peer& peer, bool own_counted) const {
  // Once one of its replies was counted against the newest write of the running exchange, it
  // answered or lost them all. Else, a robot answers in order: once it replied as often as it got
  // writes of the running exchange, the last reply counted against an older write, it answered
  // them and its answers were counted against writes it never got (or it holds more from before,
  // and answers them first: a burst written then only comes early).
  if (OwnDue(peer, own_barriers_) + OwnDue(peer, own_requests_) == 0) return true;
  return !own_counted && (peer.awaited_exchange != running_ || peer.awaited == 0);
}

bool ReplyLedger::Drains(const Peer& peer, bool own_counted) const {
  // It answered every write of the running exchange that reached it, and still owes writes of
  // the request's key, or its answer to the request was counted against an older write (it is
  // still due): another burst, at once, settles more (each of its replies settles at least the
  // write it is counted against, and a reply counted against one of the burst settles all before),
  // so a robot that answers is answered within a bounded number of bursts however many it owes.
  // A request that changes the robot is not written again: only the barriers go.
  return running_ != kNoExchange && wrote_ && Answers(peer) && Answered(peer, own_counted) &&
         (DueOfAnother(peer, running_key_) || (read_only_ && OwnDue(peer, own_requests_) != 0));
}

ReplyLedger::Counted ReplyLedger::CountReply(std::uint32_t key, const EndpointId& sender,
                                             std::uint64_t now_ms) {
  const ParticipantId participant = ParticipantOf(sender);
  Peer& peer = PeerOf(participant);
  Counted counted;
  // It answers while no reader of its is known: its reader's report may still come; if none came
  // in that time, it was lost, and the reader is learnt (either counts the same writes), before
  // its writer is looked at: a writer made anew beside that reader is a restart.
  bool learnt = false;
  if (!HasReader(peer)) {
    if (peer.unreported_reply_ms == 0) {
      peer.unreported_reply_ms = std::max<std::uint64_t>(now_ms, 1);
    } else if (now_ms >= peer.unreported_reply_ms + kReportDelayMs) {
      Learn(peer);
      learnt = true;
    }
  }
  // Writes its former process answered are due again: the running exchange's newest write has
  // gone without barriers before it.
  counted.write_again = WriterSeen(peer, sender) && running_ != kNoExchange;
  if (learnt) {
    counted.write_again = counted.write_again || WriteAgainFor(participant);
    BoundPresent(participant);
  }
  // It is alive: more barriers, and another write at the bound, may reach it.
  if (peer.awaited != 0) --peer.awaited;
  peer.last_heard_ms = now_ms;
  peer.burst_open = false;
  peer.probe_open = false;
  bool settled_now = false;  // it showed now that its side of the match is made
  bool own_counted = false;  // counted against a write of the running exchange
  const auto older = peer.older.find(key);
  if (older != peer.older.end()) {
    // The oldest due write of this key is one whose order is lost: it is settled, and the ones
    // before it cannot be told, so they stay due.
    if (--older->second == 0) peer.older.erase(older);
    RememberSettled(peer, {Settled::Known::kKey, 0, key});
  } else if (peer.unknown != 0) {
    --peer.unknown;
    RememberSettled(peer, {Settled::Known::kNothing, 0, key});
  } else {
    const std::uint64_t answered = NthDue(peer, key, 1);
    // Nothing of its is due with this key: a duplicate or a stale reply, or one to a write no
    // report told of. Only such a reply can have answered a write made while no reader of its was
    // known (one counted above settled a write it got before, or one it never got).
    if (answered == 0) {
      if (!HasReader(peer)) {
        // It answered one of the writes not counted for it: should its process restart in its
        // participant, that write may be sent to it again.
        ++peer.replies_untracked[key];
        RememberSettled(peer, {Settled::Known::kKey, 0, key});
      }
      return counted;
    }
    if (std::binary_search(own_requests_.begin(), own_requests_.end(), answered)) {
      counted.exchange = running_;
    }
    own_counted = counted.exchange != kNoExchange ||
                  std::binary_search(own_barriers_.begin(), own_barriers_.end(), answered);
    SettleThrough(peer, answered);
    // It got a write made after it appeared: its side of the match is made. A reply to one it held
    // from before shows only that its replies reach the client.
    if (peer.appeared_ms != 0 && answered > peer.appeared_after) {
      peer.appeared_ms = 0;
      settled_now = true;
    }
  }
  if (counted.exchange == kNoExchange && running_ != kNoExchange) {
    // A robot that held the request back answered all its barriers: the request may go now, or
    // behind another burst.
    const bool released = unwritten_ && !held_for_room_ && peer.holds_request &&
                          (settled_now || (peer.appeared_ms == 0 && Answered(peer, own_counted)));
    if (released || Drains(peer, own_counted)) counted.write_again = true;
  }
  return counted;
}

ReplyLedger::Peer& ReplyLedger::PeerOf(const ParticipantId& participant) {
  const auto [place, added] = peers_.try_emplace(participant);
  if (added) {
    Peer& peer = place->second;
    peer.gone_since = ++goings_;
    // Forgotten once, it may still answer what it held then. Every write is counted as one it may
    // have got, unless its discovery tells since when (ParticipantDiscovered).
    peer.unknown = forgotten_.MayAnswer(participant);
    peer.window_from = log_base_;
    peer.window_older = dropped_;
    // It is the newest of those without a reader: another may be forgotten, never this one.
    ForgetGone();
  }
  return place->second;
}

void ReplyLedger::Gone(Peer& peer) {
  // Nothing new reaches it; what it got it may still answer when it comes back, in order.
  peer.inferred_reader = false;
  peer.unreported_reply_ms = 0;
  peer.burst_open = false;
  peer.probe_open = false;
  peer.appeared_ms = 0;
  peer.gone_since = ++goings_;
  // From now on no write is counted for it: should it answer with no reader reported, or be
  // reported again, any of the later writes may be one it got.
  peer.window_from = writes_ + 1;
  peer.window_older.clear();
  peer.replies_untracked.clear();
  ForgetGone();
}

void ReplyLedger::ForgetGone() {
  std::size_t gone = 0;
  for (const auto& [participant, peer] : peers_) gone += peer.gone_since != 0 ? 1 : 0;
  while (gone > kMostGoneParticipants) {
    auto oldest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      if (it->second.gone_since == 0) continue;
      if (oldest == peers_.end() || it->second.gone_since < oldest->second.gone_since) oldest = it;
    }
    // Should it come back, it is given no fewer writes due than it has now.
    forgotten_.Remember(oldest->first, Due(oldest->second) + oldest->second.settled.size());
    peers_.erase(oldest);
    --gone;
  }
}

void ReplyLedger::BoundPresent(const ParticipantId& newest) {
  // Readers without a reply writer (monitors, recorders) go first, robots only beyond a bound of
  // their own: each removal is reported, and more of them than that means reports were lost.
  const auto passive = [](const Peer& peer) { return HasReader(peer) && peer.writers.empty(); };
  const auto robot = [](const Peer& peer) { return HasReader(peer) && !peer.writers.empty(); };
  BoundPresent(newest, passive);
  BoundPresent(newest, robot);
}

template <typename Kept>
void ReplyLedger::BoundPresent(const ParticipantId& newest, const Kept& kept) {
  std::size_t present = 0;
  for (const auto& [participant, peer] : peers_) present += kept(peer) ? 1 : 0;
  while (present > kMostPresentParticipants) {
    auto quietest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      if (!kept(it->second) || it->first == newest) continue;
      if (quietest == peers_.end() || it->second.last_heard_ms < quietest->second.last_heard_ms) {
        quietest = it;
      }
    }
    quietest->second.readers.clear();
    Gone(quietest->second);
    --present;
  }
}

void ReplyLedger::TrimLog() {
  // Writes no participant may still answer, nor be given when its reader is reported, go; beyond
  // kMostLoggedWrites the oldest go as well, kept per participant as counts per key.
  std::uint64_t keep_from = writes_ + 1;
  for (const std::uint64_t number : writing_) keep_from = std::min(keep_from, number);
  const std::uint64_t writing_from = keep_from;
  for (const auto& [participant, peer] : peers_) {
    if (!peer.due.empty()) keep_from = std::min(keep_from, peer.due.front().from);
    if (!HasReader(peer)) keep_from = std::min(keep_from, peer.window_from);
  }
  if (writes_ + 1 - keep_from > kMostLoggedWrites) {
    keep_from = std::min(writing_from, writes_ + 1 - kMostLoggedWrites / 4 * 3);
  }
  if (keep_from <= log_base_) return;
  std::vector<std::uint32_t> keys;
  for (const auto& [key, numbers] : by_key_) keys.push_back(key);
  const auto count_into = [&](std::map<std::uint32_t, std::uint64_t>& counts, std::uint64_t from,
                              std::uint64_t to) {
    for (const std::uint32_t key : keys) {
      const std::uint64_t count = Logged(key, from, to);
      if (count != 0) counts[key] += count;
    }
  };
  for (auto& [participant, peer] : peers_) {
    // Counts stand before every logged write: the oldest due writes are the ones that go.
    while (!peer.due.empty() && peer.due.front().from < keep_from) {
      Range& range = peer.due.front();
      count_into(peer.older, range.from, std::min(range.to, keep_from));
      if (range.to <= keep_from) {
        peer.due.erase(peer.due.begin());
      } else {
        range.from = keep_from;
      }
    }
    if (!HasReader(peer) && peer.window_from < keep_from) {
      count_into(peer.window_older, peer.window_from, keep_from);
      peer.window_from = keep_from;
    }
  }
  count_into(dropped_, log_base_, keep_from);
  log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(keep_from - log_base_));
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    std::deque<std::uint64_t>& numbers = it->second;
    numbers.erase(numbers.begin(), std::lower_bound(numbers.begin(), numbers.end(), keep_from));
    it = numbers.empty() ? by_key_.erase(it) : std::next(it);
  }
  taken_back_.erase(taken_back_.begin(),
                    std::lower_bound(taken_back_.begin(), taken_back_.end(), keep_from));
  log_base_ = keep_from;
  // Settled writes that went from the log can no longer be told by number, only by key.
}

bool ReplyLedger::NewestMissed(const ParticipantId& participant) const {
  return wrote_ && !Contains(newest_reached_, participant);
}

bool ReplyLedger::WriteAgainFor(const ParticipantId& participant) const {
  return running_ != kNoExchange && NewestMissed(participant);
}

std::optional<std::uint64_t> ReplyLedger::NextRewriteMs() const {
  if (running_ == kNoExchange || !wrote_ || (unwritten_ && held_for_room_)) return std::nullopt;
  const std::uint64_t at =
      newest_end_ms_ + (kFirstRewriteMs << std::min<std::uint64_t>(rewrites_, 16));
  for (const auto& [participant, peer] : peers_) {
    if (Answers(peer) && peer.appeared_ms != 0 && at < peer.appeared_ms + kSettleMs) return at;
  }
  return std::nullopt;
}

void ReplyLedger::ParticipantDiscovered(const ParticipantId& participant) {
  // Known already: writes are counted for it, or were until it was taken for gone, which is
  // earlier than any reader of a discovery anew.
  if (peers_.count(participant) != 0) return;
  Peer& peer = PeerOf(participant);
  // No reader of it can have got a write that ended before now; those being written it may.
  std::uint64_t from = writes_ + 1;
  for (const std::uint64_t number : writing_) from = std::min(from, number);
  // (The log keeps every write still being written.)
  peer.window_from = std::max(from, log_base_);
  peer.window_older.clear();
}

void ReplyLedger::Appeared(Peer& peer, std::uint64_t now_ms) {
  if (!Answers(peer)) return;
  peer.appeared_ms = std::max<std::uint64_t>(now_ms, 1);
  peer.appeared_after = writes_;
}

bool ReplyLedger::RequestReaderReported(const EndpointId& reader, Report report,
                                        std::uint64_t now_ms) {
  const ParticipantId participant = ParticipantOf(reader);
  const auto found = peers_.find(participant);
  const bool known = found != peers_.end() && Contains(found->second.readers, reader);
  if (report == Report::kGone) {
    if (!known) return false;
    Erase(found->second.readers, reader);
    if (!HasReader(found->second)) Gone(found->second);
    return false;
  }
  if (known) {
    // Matched again: by a request writer made anew, which it may not have matched on its side
    // yet. The running exchange writes again until it replies (see NextRewriteMs).
    if (report == Report::kMatched) {
      Appeared(found->second, now_ms);
      return running_ != kNoExchange && wrote_;
    }
    // Something changed: it may have gone, which is left to be learnt, as taking it for gone
    // while it is there could leave its writes uncounted.
    return false;
  }
  Peer& peer = PeerOf(participant);
  Tracked(peer);
  peer.readers.push_back(reader);
  peer.inferred_reader = false;
  peer.unreported_reply_ms = 0;
  peer.gone_since = 0;
  // A reader reported anew (remade, or back after its lease) has no write at the bound yet.
  peer.probe_open = false;
  peer.last_heard_ms = now_ms;
  Appeared(peer, now_ms);
  BoundPresent(participant);
  if (running_ == kNoExchange) return false;
  return unwritten_ || (!peer.writers.empty() && NewestMissed(participant));
}

bool ReplyLedger::ReplyWriterReported(const EndpointId& writer, Report report,
                                      std::uint64_t now_ms) {
  const ParticipantId participant = ParticipantOf(writer);
  const auto found = peers_.find(participant);
  const bool known = found != peers_.end() && Contains(found->second.writers, writer);
  if (report == Report::kGone) {
    if (!known) return false;
    Peer& peer = found->second;
    Erase(peer.writers, writer);
    // A reader known only from its replies goes with them.
    if (peer.writers.empty() && peer.inferred_reader) {
      peer.inferred_reader = false;
      if (peer.readers.empty()) Gone(peer);
    }
    return false;
  }
  if (known) return false;
  Peer& peer = PeerOf(participant);
  const bool restored = WriterSeen(peer, writer);
  peer.last_heard_ms = now_ms;
  Appeared(peer, now_ms);
  BoundPresent(participant);
  if (running_ == kNoExchange) return false;
  return restored || (HasReader(peer) && NewestMissed(participant));
}

std::uint64_t ReplyLedger::due_writes() const {
  std::uint64_t due = 0;
  for (const auto& [participant, peer] : peers_) due += Due(peer);
  return due;
}

std::uint64_t ReplyLedger::due_writes(const ParticipantId& participant) const {
  const auto found = peers_.find(participant);
  return found == peers_.end() ? 0 : Due(found->second);
}

std::uint64_t ReplyLedger::unordered_writes(const ParticipantId& participant) const {
  const auto found = peers_.find(participant);
  if (found == peers_.end()) return 0;
  std::uint64_t unordered = found->second.unknown;
  for (const auto& [key, count] : found->second.older) unordered += count;
  return unordered;
}

std::uint64_t ReplyLedger::untracked_writes(const ParticipantId& participant) const {
  const auto found = peers_.find(participant);
  if (found == peers_.end() || HasReader(found->second)) return 0;
  const Peer& peer = found->second;
  std::uint64_t untracked = Logged(peer.window_from, writes_ + 1);
  for (const auto& [key, count] : peer.window_older) untracked += count;
  std::uint64_t replies = 0;
  for (const auto& [key, count] : peer.replies_untracked) replies += count;
  return untracked - std::min(untracked, replies);
}

}  // namespace middleware
}  // namespace norvak
