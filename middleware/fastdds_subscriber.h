// Receives one message type from one DDS topic into a caller-owned buffer. Owns the DDS
// subscriber, topic and data reader and the listener the reader notifies. Once the process is
// exiting (ExitGate) it touches none of them: the entities are left to the DDS library's own
// teardown, with the listener, which then ignores every notification.
#pragma once

#include "middleware/endpoint_qos.h"
#include "middleware/exit_gate.h"
#include "middleware/fastdds_listener.h"
#include "middleware/message_of.h"
#include "middleware/type_support_of.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace norvak {
namespace middleware {

template <typename T>
class FastDDSSubscriber {
 public:
  using Message = MessageOf<T>;

  // message: the caller's buffer, written by every taken sample; it and whatever the callback
  // uses must outlive this object. The callback runs on every filtering_factor-th valid
  // sample. The DDS topic is "rt/" + topic. Creates no DDS entity yet.
  FastDDSSubscriber(eprosima::fastdds::dds::DomainParticipant* participant,
                    const std::string& topic, std::function<void()> callback, Message* message,
                    unsigned int filtering_factor)
      : participant_(participant), type_(TypeSupportOf<T>()) {
    if (message == nullptr) throw std::invalid_argument("Input param <message> is nullptr");
    if (filtering_factor == 0) {
      throw std::out_of_range("Input param <filtering_factor> must be positive");
    }
    {
      const ExitGate::Pass pass;
      if (pass) (void)type_.register_type(participant_);
    }
    topic_name_ = "rt/" + topic;
    listener_->Configure(std::move(callback), message, filtering_factor);
  }

  // A reader left to the DDS library may still notify its listener, so the listener stays.
  virtual ~FastDDSSubscriber() {
    if (!DeleteEntities()) (void)listener_.release();
  }

  FastDDSSubscriber(const FastDDSSubscriber&) = delete;
  FastDDSSubscriber& operator=(const FastDDSSubscriber&) = delete;

  // Best effort, last sample only.
  void InitializeRealtimeSocketProfile() {
    Initialize([](eprosima::fastdds::dds::DataReaderQos& qos) { ApplyRealtimeSocketProfile(qos); });
  }

  // Reliable, keep last depth (below 1 counts as 1).
  void InitializeDefaultProfile(int depth) {
    Initialize(
        [depth](eprosima::fastdds::dds::DataReaderQos& qos) { ApplyDefaultProfile(qos, depth); });
  }

  // Reports each writer matched or unmatched, on the library's thread; set it before the
  // initialisation.
  void OnWriterMatched(typename FastDDSListener<T>::WriterCallback callback) {
    listener_->OnWriterMatched(std::move(callback));
  }
  // The information of the sample the callback was called for: it describes that sample inside
  // the callback; the object lives as long as the subscriber's listener (also past a reset).
  const eprosima::fastdds::dds::SampleInfo& sample_info() const { return listener_->info(); }

  // Null until an initialisation succeeded.
  eprosima::fastdds::dds::DataReader* reader() const { return reader_; }
  const std::string& topic_name() const { return topic_name_; }
  // Whether a writer is matched, as last reported by the library.
  bool matched() const { return listener_->matched(); }

 private:
  template <typename ApplyProfile>
  void Initialize(ApplyProfile apply_profile) {
    namespace dds = eprosima::fastdds::dds;
    const ExitGate::Pass pass;
    if (!pass) FailInitialization("Failed to create DDS subscriber");
    // A failed step takes back what the earlier steps made, so nothing half-made stays on the
    // participant.
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                  dds::StatusMask::all());
    if (subscriber_ == nullptr) FailInitialization("Failed to create DDS subscriber");
    topic_ = participant_->create_topic(topic_name_, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::all());
    if (topic_ == nullptr) FailInitialization("Failed to create DDS subscriber topic");
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    apply_profile(qos);
    reader_ = subscriber_->create_datareader(topic_, qos, listener_.get(), dds::StatusMask::all());
    if (reader_ == nullptr) FailInitialization("Failed to create DDS reader");
  }

  [[noreturn]] void FailInitialization(const char* message) {
    DeleteEntities();
    throw std::runtime_error(message);
  }

  // The reader goes first, so no notification reaches the listener or the caller's buffer
  // once this returns. False when the process is exiting and the reader was left in place.
  bool DeleteEntities() {
    const ExitGate::Pass pass;
    if (!pass) return reader_ == nullptr;
    if (reader_ != nullptr) (void)subscriber_->delete_datareader(reader_);
    if (topic_ != nullptr) (void)participant_->delete_topic(topic_);
    if (subscriber_ != nullptr) (void)participant_->delete_subscriber(subscriber_);
    reader_ = nullptr;
    topic_ = nullptr;
    subscriber_ = nullptr;
    return true;
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_;
  std::unique_ptr<FastDDSListener<T>> listener_ = std::make_unique<FastDDSListener<T>>();
};

}  // namespace middleware
}  // namespace norvak
