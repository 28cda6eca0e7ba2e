/*
 * Keeps a token-keyed map of callbacks. For each participant the library reports as discovered, it
 * copies the GUID prefix into a ParticipantId and calls every callback under the mutex. A
 * Subscription hands its token back to Unsubscribe, which takes the same mutex and so waits for
 * any callback that is running.
 */
#include "middleware/participant_discovery.h"

#include <cstring>
#include <utility>

namespace norvak {
namespace middleware {

namespace dds = eprosima::fastdds::dds;

ParticipantDiscovery::Subscription& ParticipantDiscovery::Subscription::operator=(
    Subscription&& other) noexcept {
  // Guards against self-move: Reset would otherwise unsubscribe the very token that is kept.
  if (this != &other) {
    Reset();
    discovery_ = std::exchange(other.discovery_, nullptr);
    token_ = other.token_;
  }
  return *this;
}

void ParticipantDiscovery::Subscription::Reset() {
  if (discovery_ != nullptr) std::exchange(discovery_, nullptr)->Unsubscribe(token_);
}

ParticipantDiscovery* ParticipantDiscovery::Of(dds::DomainParticipant* participant) {
  if (participant == nullptr) return nullptr;
  // The library hands its listener back as const; the callbacks it holds are ours to add.
  return const_cast<ParticipantDiscovery*>(
      dynamic_cast<const ParticipantDiscovery*>(participant->get_listener()));
}

ParticipantDiscovery::Subscription ParticipantDiscovery::Subscribe(Callback callback) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Pre-increment makes tokens start at 1.
  const std::uint64_t token = ++next_token_;
  callbacks_.emplace(token, std::move(callback));
  return Subscription(this, token);
}

void ParticipantDiscovery::Unsubscribe(std::uint64_t token) {
  const std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(token);
}

void ParticipantDiscovery::on_participant_discovery(
    dds::DomainParticipant* /*participant*/,
    eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) {
  // Only new discoveries pass; every other status is ignored.
  if (info.status != eprosima::fastrtps::rtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
    return;
  }
  ParticipantId participant{};
  static_assert(sizeof(info.info.m_guid.guidPrefix.value) == sizeof(participant),
                "a participant is named by its GUID prefix");
  std::memcpy(participant.data(), info.info.m_guid.guidPrefix.value, participant.size());
  const std::lock_guard<std::mutex> lock(mutex_);
  // Callbacks run with the lock held, so a callback that subscribed or unsubscribed would lock the
  // non-recursive mutex again.
  for (const auto& [token, callback] : callbacks_) callback(participant);
}

}  // namespace middleware
}  // namespace norvak
