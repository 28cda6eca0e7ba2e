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

template <typename T>
bool Contains(const std::vector<T>& set, const T& item) {
  return std::find(set.begin(), set.end(), item) != set.end();
}

template <typename T>
void Erase(std::vector<T>& set, const T& item) {
  const auto found = std::find(set.begin(), set.end(), item);
  if (found != set.end()) set.erase(found);
}

}  // namespace

ReplyLedger::ReplyLedger(std::vector<std::uint32_t> barrier_keys)
    : barrier_keys_(std::move(barrier_keys)) {}

std::uint64_t ReplyLedger::BeginExchange() {
  running_ = ++exchanges_;
  unwritten_ = false;
  held_for_room_ = false;
  wrote_ = false;
  newest_reached_.clear();
  return running_;
}

void ReplyLedger::EndExchange() {
  running_ = kNoExchange;
  unwritten_ = false;
  held_for_room_ = false;
  wrote_ = false;
  newest_reached_.clear();
  Trim();
}

std::uint64_t ReplyLedger::Due(const Peer& peer, std::uint32_t key) const {
  const auto older = peer.older.find(key);
  std::uint64_t due = older == peer.older.end() ? 0 : older->second;
  for (const Write& write : peer.ordered) due += write.key == key ? 1 : 0;
  return due;
}

std::uint64_t ReplyLedger::Due(const Peer& peer) {
  std::uint64_t due = peer.ordered.size();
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
  held_for_room_ = false;
  if (readers_ == 0) {
    unwritten_ = true;
    return false;
  }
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
  if (peer.older.count(key) != 0) return true;
  return std::any_of(peer.ordered.begin(), peer.ordered.end(), [&](const Write& write) {
    return write.key == key && (write.barrier || write.exchange != running_);
  });
}

std::optional<ReplyLedger::Barriers> ReplyLedger::BarriersBefore(std::uint32_t key) {
  std::vector<Peer*> unsure;
  for (auto& [participant, peer] : peers_) {
    if (Answers(peer) && !peer.burst_open && DueOfAnother(peer, key)) unsure.push_back(&peer);
  }
  if (unsure.empty()) return std::nullopt;
  std::optional<Barriers> chosen;
  std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t index = 0; index < barrier_keys_.size(); ++index) {
    if (barrier_keys_[index] == key) continue;
    std::uint64_t most = 0;
    for (const Peer* peer : unsure) most = std::max(most, Due(*peer, barrier_keys_[index]));
    if (most < fewest) {
      fewest = most;
      chosen = Barriers{index, 0};
    }
  }
  if (!chosen) return std::nullopt;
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

std::uint64_t ReplyLedger::BeginWrite(std::uint32_t key, bool barrier) {
  if (readers_ == 0) {
    if (!barrier) unwritten_ = true;
    return 0;
  }
  const Write write{++writes_, key, running_, barrier};
  for (auto& [participant, peer] : peers_) {
    if (peer.readers.empty()) continue;
    Add(peer, write);
    if (AtBound(peer)) peer.probe_open = true;
  }
  recent_.push_back({write, true});
  return write.number;
}

void ReplyLedger::EndWrite(std::uint64_t number, bool written) {
  const auto own = std::find_if(recent_.begin(), recent_.end(), [number](const Recent& recent) {
    return recent.write.number == number;
  });
  if (own == recent_.end()) return;
  own->writing = false;
  if (!written) {
    for (auto& [participant, peer] : peers_) {
      const auto kept =
          std::find_if(peer.ordered.begin(), peer.ordered.end(),
                       [number](const Write& write) { return write.number == number; });
      if (kept != peer.ordered.end()) peer.ordered.erase(kept);
    }
    recent_.erase(own);
    return;
  }
  if (!own->write.barrier && own->write.exchange == running_ && running_ != kNoExchange) {
    unwritten_ = false;
    wrote_ = true;
    newest_reached_.clear();
    for (const auto& [participant, peer] : peers_) {
      if (!peer.readers.empty()) newest_reached_.push_back(participant);
    }
  }
  Trim();
}

std::uint64_t ReplyLedger::CountReply(std::uint32_t key, const ParticipantId& sender) {
  const auto found = peers_.find(sender);
  // Nothing written can have reached it: whatever it answers is not ours.
  if (found == peers_.end()) return kNoExchange;
  Peer& peer = found->second;
  // It is alive: more barriers, and another write at the bound, may reach it.
  peer.burst_open = false;
  peer.probe_open = false;
  std::uint64_t exchange = kNoExchange;
  const auto older = peer.older.find(key);
  if (older != peer.older.end()) {
    // The oldest due write of this key is one whose order is lost: it is settled, and the ones
    // before it cannot be told, so they stay due.
    if (--older->second == 0) peer.older.erase(older);
  } else {
    const auto answered = std::find_if(peer.ordered.begin(), peer.ordered.end(),
                                       [key](const Write& write) { return write.key == key; });
    // Its duplicate or stale reply: nothing of its is due with this key.
    if (answered == peer.ordered.end()) return kNoExchange;
    exchange = answered->barrier ? kNoExchange : answered->exchange;
    // It answered that write, so it got or lost every earlier one.
    peer.ordered.erase(peer.ordered.begin(), std::next(answered));
    peer.older.clear();
  }
  if (peer.gone_since != 0 && peer.writers.empty() && peer.ordered.empty() && peer.older.empty()) {
    peers_.erase(found);
  }
  return exchange;
}

ReplyLedger::Peer& ReplyLedger::PeerOf(const ParticipantId& participant) {
  const auto [place, added] = peers_.try_emplace(participant);
  if (added) place->second.gone_since = ++goings_;
  return place->second;
}

void ReplyLedger::Gone(Peer& peer) {
  // Nothing new reaches it; what it got it may still answer when it comes back.
  for (const Write& write : peer.ordered) ++peer.older[write.key];
  peer.ordered.clear();
  peer.burst_open = false;
  peer.probe_open = false;
  peer.gone_since = ++goings_;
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
    peers_.erase(oldest);
    --gone;
  }
}

void ReplyLedger::Trim() {
  // Kept: writes still being written, the running exchange's, and the newest few made since the
  // last report.
  std::size_t since_report = 0;
  for (auto it = recent_.rbegin(); it != recent_.rend();) {
    const Recent& recent = *it;
    const bool running = running_ != kNoExchange && recent.write.exchange == running_;
    bool keep = recent.writing || running;
    if (!keep && recent.write.number > reported_through_ && since_report < kReportGapWrites) {
      keep = true;
      ++since_report;
    }
    it = keep ? std::next(it) : std::make_reverse_iterator(recent_.erase(std::next(it).base()));
  }
}

bool ReplyLedger::NewestMissed(const ParticipantId& participant) const {
  return wrote_ && !Contains(newest_reached_, participant);
}

bool ReplyLedger::RequestReaderMatched(const EndpointId& reader, bool matched) {
  const ParticipantId participant = ParticipantOf(reader);
  if (!matched) {
    const auto found = peers_.find(participant);
    if (found == peers_.end() || !Contains(found->second.readers, reader)) return false;
    Erase(found->second.readers, reader);
    --readers_;
    if (found->second.readers.empty()) Gone(found->second);
    return false;
  }
  Peer& peer = PeerOf(participant);
  if (!Contains(peer.readers, reader)) {
    peer.readers.push_back(reader);
    ++readers_;
  }
  peer.gone_since = 0;
  // A reader reported anew (remade, or back after its lease) has no write at the bound yet.
  peer.probe_open = false;
  for (const Recent& recent : recent_) Add(peer, recent.write);
  // A write still being written may yet reach a reader that the library adds after this report.
  reported_through_ = writes_;
  for (const Recent& recent : recent_) {
    if (recent.writing) reported_through_ = std::min(reported_through_, recent.write.number - 1);
  }
  Trim();
  if (running_ == kNoExchange) return false;
  return unwritten_ || (!peer.writers.empty() && NewestMissed(participant));
}

bool ReplyLedger::ReplyWriterMatched(const EndpointId& writer, bool matched) {
  const ParticipantId participant = ParticipantOf(writer);
  if (!matched) {
    const auto found = peers_.find(participant);
    if (found != peers_.end()) Erase(found->second.writers, writer);
    return false;
  }
  Peer& peer = PeerOf(participant);
  if (!Contains(peer.writers, writer)) peer.writers.push_back(writer);
  peer.had_writer = true;
  ForgetGone();
  if (running_ == kNoExchange) return false;
  return !peer.readers.empty() && NewestMissed(participant);
}

std::uint64_t ReplyLedger::due_writes() const {
  std::uint64_t due = 0;
  for (const auto& [participant, peer] : peers_) due += Due(peer);
  return due;
}

std::size_t ReplyLedger::ordered_writes() const {
  std::size_t ordered = 0;
  for (const auto& [participant, peer] : peers_) ordered += peer.ordered.size();
  return ordered;
}

}  // namespace middleware
}  // namespace norvak
