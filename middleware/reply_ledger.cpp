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

// Reply writers remembered per participant to tell one made anew.
constexpr std::size_t kPastWriters = 8;

}  // namespace

ReplyLedger::ReplyLedger(std::vector<std::uint32_t> barrier_keys)
    : barrier_keys_(std::move(barrier_keys)) {}

std::uint64_t ReplyLedger::BeginExchange() {
  EndExchange();
  running_ = ++exchanges_;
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
}

std::uint64_t ReplyLedger::Due(const Peer& peer, std::uint32_t key) {
  const auto older = peer.older.find(key);
  std::uint64_t due = peer.unknown + (older == peer.older.end() ? 0 : older->second);
  for (const Write& write : peer.ordered) due += write.key == key ? 1 : 0;
  return due;
}

std::uint64_t ReplyLedger::Due(const Peer& peer) {
  std::uint64_t due = peer.unknown + peer.ordered.size();
  for (const auto& [key, count] : peer.older) due += count;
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
  return std::any_of(peer.ordered.begin(), peer.ordered.end(), [&](const Write& write) {
    return write.key == key && (write.barrier || write.exchange != running_);
  });
}

std::optional<ReplyLedger::Barriers> ReplyLedger::BarriersBefore(std::uint32_t key) {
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
  for (Peer* peer : unsure) {
    peer->burst_key = peer->unknown != 0 || peer->appeared_ms != 0 ? chosen->index : kNoKey;
    peer->burst_exchange = running_;
  }
  chosen->count = static_cast<std::size_t>(
      std::min<std::uint64_t>(fewest + 1, static_cast<std::uint64_t>(kMostBarriersAtOnce)));
  for (Peer* peer : unsure) peer->burst_open = true;
  return chosen;
}

void ReplyLedger::Add(Peer& peer, const Write& write) {
  // Kept by number, the order in which the library sends them; each write once.
  auto place = peer.ordered.end();
  while (place != peer.ordered.begin() && std::prev(place)->number >= write.number) --place;
  if (place != peer.ordered.end() && place->number == write.number) return;
  peer.ordered.insert(place, write);
  while (peer.ordered.size() > kMostOrderedWrites) {
    ++peer.older[peer.ordered.front().key];
    peer.ordered.pop_front();
  }
}

void ReplyLedger::AddUnordered(Peer& peer, std::uint32_t key, std::uint64_t count) {
  // Counts stand before every ordered write: an ordered write older than these writes would be
  // taken for older than them, so the ordered ones become counts too.
  for (const Write& write : peer.ordered) ++peer.older[write.key];
  peer.ordered.clear();
  peer.older[key] += count;
}

void ReplyLedger::AddRecent(Peer& peer) const {
  for (const Slice& slice : slices_) {
    for (const auto& [key, count] : slice.counts) AddUnordered(peer, key, count);
  }
  for (const Recent& recent : recent_) Add(peer, recent.write);
}

std::map<std::uint32_t, std::uint64_t> ReplyLedger::WrittenBeforeRecent() const {
  std::map<std::uint32_t, std::uint64_t> written = written_;
  for (const Slice& slice : slices_) {
    for (const auto& [key, count] : slice.counts) written[key] -= count;
  }
  for (const Recent& recent : recent_) --written[recent.write.key];
  return written;
}

std::map<std::uint32_t, std::uint64_t> ReplyLedger::Untracked(const Peer& peer) const {
  // Per key, every write made since the ledger stopped counting writes for it, less one per reply
  // of its that answered nothing meanwhile: each answered one of those writes.
  std::map<std::uint32_t, std::uint64_t> untracked;
  for (const auto& [key, count] : written_) {
    const auto from = peer.untracked_from.find(key);
    std::uint64_t since = count - (from == peer.untracked_from.end() ? 0 : from->second);
    const auto replied = peer.replies_untracked.find(key);
    if (replied != peer.replies_untracked.end()) since -= std::min(since, replied->second);
    if (since != 0) untracked.emplace(key, since);
  }
  return untracked;
}

void ReplyLedger::AddUntracked(Peer& peer) {
  for (const auto& [key, count] : Untracked(peer)) AddUnordered(peer, key, count);
}

void ReplyLedger::ParticipantDiscovered(const ParticipantId& participant, std::uint64_t now_ms) {
  Trim(now_ms);
  // Known already: writes are counted for it, or were until it was taken for gone, which is
  // earlier than any reader of a discovery anew.
  if (peers_.count(participant) != 0) return;
  PeerOf(participant).untracked_from = WrittenBeforeRecent();
}

void ReplyLedger::Appeared(Peer& peer, std::uint64_t now_ms) {
  if (Answers(peer)) peer.appeared_ms = std::max<std::uint64_t>(now_ms, 1);
}

std::optional<std::uint64_t> ReplyLedger::NextRewriteMs() const {
  if (running_ == kNoExchange || !wrote_ || unwritten_) return std::nullopt;
  const std::uint64_t at =
      newest_end_ms_ + (kFirstRewriteMs << std::min<std::uint64_t>(rewrites_, 16));
  for (const auto& [participant, peer] : peers_) {
    if (Answers(peer) && peer.appeared_ms != 0 && at < peer.appeared_ms + kSettleMs) return at;
  }
  return std::nullopt;
}

std::uint64_t ReplyLedger::BeginWrite(std::uint32_t key, bool barrier) {
  const Write write{++writes_, key, running_, barrier};
  ++written_[key];
  for (auto& [participant, peer] : peers_) {
    if (!HasReader(peer)) continue;
    Add(peer, write);
    if (AtBound(peer)) peer.probe_open = true;
  }
  recent_.push_back({write, true, 0});
  return write.number;
}

void ReplyLedger::EndWrite(std::uint64_t number, bool written, std::uint64_t now_ms) {
  // Searched from the newest: a write ends soon after it begins.
  const auto newest_first =
      std::find_if(recent_.rbegin(), recent_.rend(),
                   [number](const Recent& recent) { return recent.write.number == number; });
  if (newest_first == recent_.rend()) return;
  const auto own = std::prev(newest_first.base());
  own->writing = false;
  own->end_ms = now_ms;
  const bool request =
      !own->write.barrier && own->write.exchange == running_ && running_ != kNoExchange;
  if (!written) {
    // A write again that failed still waits its turn: the next one comes after a longer wait.
    if (request && wrote_) {
      if (now_ms >= newest_end_ms_ + kFirstRewriteMs) ++rewrites_;
      newest_end_ms_ = now_ms;
    }
    for (auto& [participant, peer] : peers_) {
      const auto kept =
          std::find_if(peer.ordered.begin(), peer.ordered.end(),
                       [number](const Write& write) { return write.number == number; });
      if (kept != peer.ordered.end()) peer.ordered.erase(kept);
    }
    --written_[own->write.key];
    recent_.erase(own);
    return;
  }
  if (request) {
    unwritten_ = false;
    // A write made once the newest was older than the first rewrite's wait is one of those.
    if (wrote_ && now_ms >= newest_end_ms_ + kFirstRewriteMs) ++rewrites_;
    wrote_ = true;
    newest_end_ms_ = now_ms;
    newest_reached_.clear();
    for (const auto& [participant, peer] : peers_) {
      if (HasReader(peer)) newest_reached_.push_back(participant);
    }
  }
  Trim(now_ms);
}

void ReplyLedger::RememberSettled(Peer& peer, const Settled& settled) {
  // The newest settled stay at hand should its process restart and be sent them again.
  peer.settled.push_back(settled);
  if (peer.settled.size() > kWriterHistory) peer.settled.pop_front();
}

void ReplyLedger::Settle(Peer& peer, std::deque<Write>::iterator through) {
  // It answered that write, so it got or lost every earlier one, those counted per key (older
  // than all) among them: the newest of those may be sent again as well, of keys unknown here.
  const auto erased = static_cast<std::size_t>(std::distance(peer.ordered.begin(), through)) + 1;
  std::uint64_t counted = 0;
  for (const auto& [key, count] : peer.older) counted += count;
  for (std::uint64_t i = 0; i < counted && i + erased < kWriterHistory; ++i) {
    RememberSettled(peer, {Settled::Known::kNothing, Write{0, 0, kNoExchange, false}});
  }
  for (auto it = peer.ordered.begin(); it != std::next(through); ++it) {
    RememberSettled(peer, {Settled::Known::kWrite, *it});
  }
  peer.ordered.erase(peer.ordered.begin(), std::next(through));
  peer.older.clear();
}

void ReplyLedger::Tracked(Peer& peer, bool unreported) {
  // Writes are counted for it from now on. A reader reported got none older than kReportDelayMs;
  // one learnt, or reported after its robot answered unreported for longer than a report takes
  // (a second reader: the first one's report was lost), may have got any made meanwhile.
  if (unreported) {
    AddUntracked(peer);
  } else {
    AddRecent(peer);
  }
  peer.untracked_from.clear();
  peer.replies_untracked.clear();
}

void ReplyLedger::Learn(Peer& peer) {
  // Its reader was never reported (or reported gone by mistake), yet it answers: from now on it
  // gets what everyone gets. Before that, it may still answer any write made while no writes were
  // counted for it, which it may hold however many.
  peer.inferred_reader = true;
  peer.unreported_reply_ms = 0;
  peer.gone_since = 0;
  peer.probe_open = false;
  Tracked(peer, true);
}

bool ReplyLedger::WriterSeen(Peer& peer, const EndpointId& writer) {
  if (Contains(peer.writers, writer)) return false;
  bool restored = false;
  // A reply writer made anew beside a request reader that stayed: the process restarted with the
  // same prefix and reader, and the library sends its reader again what is still in the request
  // writer's history, answered or not. Those are among the newest writes this participant settled.
  if (!Contains(peer.past_writers, writer) && !peer.past_writers.empty() && HasReader(peer)) {
    ++restarts_;
    // Barriers written since it restarted may not have reached it (see restarts()): the next write
    // takes barriers again.
    peer.burst_open = false;
    for (const struct Settled& settled : peer.settled) {
      if (settled.known == Settled::Known::kNothing) {
        ++peer.unknown;
      } else if (settled.known == Settled::Known::kKey || peer.unknown != 0 ||
                 !peer.older.empty()) {
        AddUnordered(peer, settled.write.key, 1);
      } else {
        Add(peer, settled.write);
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

ReplyLedger::Counted ReplyLedger::CountReply(std::uint32_t key, const EndpointId& sender,
                                             std::uint64_t now_ms) {
  Trim(now_ms);
  const ParticipantId participant = ParticipantOf(sender);
  Peer& peer = PeerOf(participant);
  Counted counted;
  // Writes its former process answered are due again: the running exchange's newest write has
  // gone without barriers before it.
  counted.write_again = WriterSeen(peer, sender) && running_ != kNoExchange;
  // It is alive: more barriers, and another write at the bound, may reach it, and its side of
  // the match is made.
  peer.last_heard_ms = now_ms;
  peer.burst_open = false;
  peer.probe_open = false;
  peer.appeared_ms = 0;
  // It answers while no reader of its is known: its reader's report may still come (it would
  // count every write that reader got); if none came in that time, it was lost, and the reader
  // is learnt.
  if (!HasReader(peer)) {
    if (peer.unreported_reply_ms == 0) {
      peer.unreported_reply_ms = std::max<std::uint64_t>(now_ms, 1);
    } else if (now_ms >= peer.unreported_reply_ms + kReportDelayMs) {
      Learn(peer);
      counted.write_again = counted.write_again || WriteAgainFor(participant);
      BoundPresent(participant);
    }
  }
  const auto older = peer.older.find(key);
  if (older != peer.older.end()) {
    // The oldest due write of this key is one whose order is lost: it is settled, and the ones
    // before it cannot be told, so they stay due.
    if (--older->second == 0) peer.older.erase(older);
    RememberSettled(peer, {Settled::Known::kKey, Write{0, key, kNoExchange, false}});
  } else if (peer.unknown != 0) {
    --peer.unknown;
    RememberSettled(peer, {Settled::Known::kNothing, Write{0, key, kNoExchange, false}});
  } else {
    const auto answered = std::find_if(peer.ordered.begin(), peer.ordered.end(),
                                       [key](const Write& write) { return write.key == key; });
    // Nothing of its is due with this key: a duplicate or a stale reply, or one to a write no
    // report told of. Only such a reply can have answered a write made while no reader of its was
    // known (one counted above settled a write it got before, or one it never got).
    if (answered == peer.ordered.end()) {
      if (!HasReader(peer)) ++peer.replies_untracked[key];
      return counted;
    }
    counted.exchange = answered->barrier ? kNoExchange : answered->exchange;
    Settle(peer, answered);
  }
  return counted;
}

ReplyLedger::Peer& ReplyLedger::PeerOf(const ParticipantId& participant) {
  const auto [place, added] = peers_.try_emplace(participant);
  if (added) {
    place->second.gone_since = ++goings_;
    // Forgotten once, it may still answer what it held then. Every write is counted as one it may
    // have got, unless its discovery tells since when (ParticipantDiscovered).
    place->second.unknown = forgotten_.MayAnswer(participant);
    // It is the newest of those without a reader: another may be forgotten, never this one.
    ForgetGone();
  }
  return place->second;
}

void ReplyLedger::Gone(Peer& peer) {
  // Nothing new reaches it; what it got it may still answer when it comes back.
  for (const Write& write : peer.ordered) ++peer.older[write.key];
  peer.ordered.clear();
  peer.inferred_reader = false;
  peer.unreported_reply_ms = 0;
  peer.burst_open = false;
  peer.probe_open = false;
  peer.appeared_ms = 0;
  peer.gone_since = ++goings_;
  // From now on no write is counted for it: should it answer with no reader reported, any of the
  // later writes may be one it got.
  peer.untracked_from = written_;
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

void ReplyLedger::Trim(std::uint64_t now_ms) {
  const auto expired = [now_ms](std::uint64_t end_ms) { return end_ms + kReportDelayMs < now_ms; };
  for (auto it = recent_.begin(); it != recent_.end();) {
    if (it->writing) {
      ++it;
    } else if (expired(it->end_ms)) {
      it = recent_.erase(it);
    } else {
      break;
    }
  }
  while (!slices_.empty() && expired(slices_.front().end_ms)) slices_.pop_front();
  // Beyond the bound, the oldest are kept as counts in the slice of their end: a reader reported
  // next still counts them, and each slice goes once its newest write is old enough.
  while (recent_.size() > kMostOrderedWrites) {
    const auto oldest = std::find_if(recent_.begin(), recent_.end(),
                                     [](const Recent& recent) { return !recent.writing; });
    if (oldest == recent_.end()) break;
    if (slices_.empty() || oldest->end_ms / kSliceMs > slices_.back().end_ms / kSliceMs) {
      slices_.push_back({oldest->end_ms, {}});
    }
    // A write that ended before the newest slice's (writes end out of order) joins it: the slice
    // then lives as long as its newest write, which keeps the count for at least as long.
    Slice& slice = slices_.back();
    slice.end_ms = std::max(slice.end_ms, oldest->end_ms);
    ++slice.counts[oldest->write.key];
    recent_.erase(oldest);
  }
}

bool ReplyLedger::NewestMissed(const ParticipantId& participant) const {
  return wrote_ && !Contains(newest_reached_, participant);
}

bool ReplyLedger::WriteAgainFor(const ParticipantId& participant) const {
  return running_ != kNoExchange && NewestMissed(participant);
}

bool ReplyLedger::RequestReaderReported(const EndpointId& reader, Report report,
                                        std::uint64_t now_ms) {
  Trim(now_ms);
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
  // It answered, with no reader known, longer ago than a report takes: through a reader before
  // this one, whose report was lost. It may still hold what that reader got.
  Tracked(peer,
          peer.unreported_reply_ms != 0 && now_ms >= peer.unreported_reply_ms + kReportDelayMs);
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
  Trim(now_ms);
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
  return found == peers_.end() ? 0 : Due(found->second) - found->second.ordered.size();
}

std::uint64_t ReplyLedger::untracked_writes(const ParticipantId& participant) const {
  const auto found = peers_.find(participant);
  if (found == peers_.end() || HasReader(found->second)) return 0;
  std::uint64_t untracked = 0;
  for (const auto& [key, count] : Untracked(found->second)) untracked += count;
  return untracked;
}

std::size_t ReplyLedger::ordered_writes() const {
  std::size_t ordered = 0;
  for (const auto& [participant, peer] : peers_) ordered += peer.ordered.size();
  return ordered;
}

}  // namespace middleware
}  // namespace norvak
