// Sends one message type on one DDS topic. Owns the DDS publisher, topic and data writer.
// Once the process is exiting (ExitGate) it touches none of them: writes fail, and the
// entities are left to the DDS library's own teardown.
#pragma once

#include "base/cancellation_held_off.h"
#include "middleware/endpoint_qos.h"
#include "middleware/exit_gate.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_writer_listener.h"
#include "middleware/message_of.h"
#include "middleware/participant_setup.h"
#include "middleware/type_support_of.h"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvak {
namespace middleware {

// T is a type-support class; samples are records of MessageOf<T>.
template <typename T>
class FastDDSPublisher {
 public:
  using Message = MessageOf<T>;

  // Registers the type on the participant (not owned; it must outlive this object). The DDS
  // topic is "rt/" + topic. Creates no DDS entity yet.
  FastDDSPublisher(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic)
      : participant_(participant), type_(TypeSupportOf<T>()) {
    const ExitGate::Pass pass;
    if (pass) (void)type_.register_type(participant_);
    topic_name_ = "rt/" + topic;
  }

  // A writer left to the DDS library may still notify its listener, so the listener stays.
  virtual ~FastDDSPublisher() {
    if (!DeleteEntities()) (void)listener_.release();
  }

  FastDDSPublisher(const FastDDSPublisher&) = delete;
  FastDDSPublisher& operator=(const FastDDSPublisher&) = delete;

  // Best effort, last sample; synchronous (true) or asynchronous (false) publishing.
  void InitializeRealtimeSocketProfile(bool synchronous) {
    Initialize([synchronous](eprosima::fastdds::dds::DataWriterQos& qos) {
      ApplyRealtimeSocketProfile(qos, synchronous);
    });
  }

  // Reliable, keep last depth (below 1 counts as 1).
  void InitializeDefaultProfile(int depth) {
    Initialize(
        [depth](eprosima::fastdds::dds::DataWriterQos& qos) { ApplyDefaultProfile(qos, depth); });
  }

  // Reports every reader the writer matches or unmatches, on the DDS library's thread; whatever
  // the callback uses must outlive this object. Set before the initialisation.
  void OnReaderMatched(FastDDSWriterListener::Callback callback) {
    listener_->Configure(std::move(callback));
  }

  // Null until an initialisation succeeded.
  eprosima::fastdds::dds::DataWriter* writer() const { return writer_; }
  const std::string& topic_name() const { return topic_name_; }

  // Makes the data writer anew on the same topic, with the same QoS and listener, then deletes the
  // former one: a writer with a new GUID, which every reader matches afresh (the library reports
  // nothing of the former writer's readers when it is deleted). Not concurrent with Write. False,
  // the former writer kept, when the new one cannot be made or the process is exiting.
  bool RemakeWriter() {
    const ExitGate::Pass pass;
    if (!pass || writer_ == nullptr) return false;
    // The former writer already started the participant's sending thread, if it needs one.
    eprosima::fastdds::dds::DataWriter* writer =
        publisher_->create_datawriter(topic_, writer_->get_qos(), listener_.get(),
                                      eprosima::fastdds::dds::StatusMask::publication_matched());
    if (writer == nullptr) return false;
    (void)publisher_->delete_datawriter(writer_);
    writer_ = writer;
    return true;
  }

  // Writes one sample; any code other than compat::kRetOk is a failed send (also before a
  // successful initialisation). Never cut by a cancellation of the calling thread: a
  // synchronous write sends on this thread, and the network library is not made to be left
  // half-way; the cancellation acts after the write.
  compat::ReturnCode Write(Message& sample) {
    const base::CancellationHeldOff held_off;
    const ExitGate::Pass pass;
    if (!pass || writer_ == nullptr) return compat::kRetError;
    return compat::Write(*writer_, &sample);
  }

 private:
  template <typename ApplyProfile>
  void Initialize(ApplyProfile apply_profile) {
    namespace dds = eprosima::fastdds::dds;
    const ExitGate::Pass pass;
    if (!pass) FailInitialization("Failed to create DDS publisher");
    // A failed step takes back what the earlier steps made, so nothing half-made stays on the
    // participant.
    publisher_ =
        participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr, dds::StatusMask::all());
    if (publisher_ == nullptr) FailInitialization("Failed to create DDS publisher");
    topic_ = participant_->create_topic(topic_name_, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::all());
    if (topic_ == nullptr) FailInitialization("Failed to create DDS publisher topic");
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    apply_profile(qos);
    {
      // The participant's first asynchronous writer starts its sending thread.
      std::optional<NoWakeupPreemptionScope> scope;
      if (qos.publish_mode().kind == dds::ASYNCHRONOUS_PUBLISH_MODE) scope.emplace();
      writer_ = publisher_->create_datawriter(topic_, qos, listener_.get(),
                                              dds::StatusMask::publication_matched());
    }
    if (writer_ == nullptr) FailInitialization("Failed to create DDS data writer");
  }

  [[noreturn]] void FailInitialization(const char* message) {
    DeleteEntities();
    throw std::runtime_error(message);
  }

  // The writer goes first, so no notification reaches the listener once this returns. False
  // when the process is exiting and the writer was left in place.
  bool DeleteEntities() {
    const ExitGate::Pass pass;
    if (!pass) return writer_ == nullptr;
    if (writer_ != nullptr) (void)publisher_->delete_datawriter(writer_);
    if (publisher_ != nullptr) (void)participant_->delete_publisher(publisher_);
    if (topic_ != nullptr) (void)participant_->delete_topic(topic_);
    writer_ = nullptr;
    publisher_ = nullptr;
    topic_ = nullptr;
    return true;
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_;
  std::unique_ptr<FastDDSWriterListener> listener_ = std::make_unique<FastDDSWriterListener>();
};

}  // namespace middleware
}  // namespace norvak
