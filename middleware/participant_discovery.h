// The listener of a node's participant: tells the parties that subscribed of each participant
// the DDS library discovers, on the library's thread, before the library matches any endpoint of
// it. The reply ledger learns from it since when a robot's reader may have got requests.
#pragma once

#include "middleware/forgotten_participants.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace norvak {
namespace middleware {

class ParticipantDiscovery : public eprosima::fastdds::dds::DomainParticipantListener {
 public:
  using Callback = std::function<void(const ParticipantId&)>;

  // Ends its subscription when destroyed; once that returns, the callback runs no more.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(ParticipantDiscovery* discovery, std::uint64_t token)
        : discovery_(discovery), token_(token) {}
    ~Subscription() { Reset(); }
    Subscription(Subscription&& other) noexcept
        : discovery_(std::exchange(other.discovery_, nullptr)), token_(other.token_) {}
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void Reset();

   private:
    ParticipantDiscovery* discovery_ = nullptr;
    std::uint64_t token_ = 0;
  };

  // The listener of a participant created with one (CreateNodeParticipant), or null.
  static ParticipantDiscovery* Of(eprosima::fastdds::dds::DomainParticipant* participant);

  // The callback must not throw, and must not subscribe or unsubscribe.
  Subscription Subscribe(Callback callback);

  void on_participant_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override;

 private:
  void Unsubscribe(std::uint64_t token);

  // Held while callbacks run: unsubscribing waits for one running.
  std::mutex mutex_;
  std::map<std::uint64_t, Callback> callbacks_;
  std::uint64_t next_token_ = 0;
};

}  // namespace middleware
}  // namespace norvak
