// A typed DDS writer of the simulated robot: owns its publisher, topic and data writer.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

namespace norvak::sim {

// `PubSubType` is a type-support class; `Sample` the record it describes.
template <class PubSubType, class Sample>
class SimWriter {
 public:
  // `topic` is the whole DDS topic name ("rt/..."). `reliable` chooses a reliable
  // keep-last-`depth` writer, else a best-effort keep-last-1 one (the streams).
  SimWriter(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic,
            bool reliable, int depth = 10)
      : participant_(participant), type_(new PubSubType()) {
    namespace dds = eprosima::fastdds::dds;
    // Registers the type with the participant first, because create_topic below names the type by
    // get_type_name() and needs it registered.
    type_.register_type(participant_);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr,
                                                dds::StatusMask::none());
    if (publisher_ == nullptr) throw std::runtime_error("Failed to create DDS publisher");
    topic_ = participant_->create_topic(topic, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::none());
    // A constructor that throws runs no destructor, so Release deletes the publisher made above
    // before the exception leaves.
    if (topic_ == nullptr) {
      Release();
      throw std::runtime_error("Failed to create DDS publisher topic");
    }
    // Volatile durability means a reader that matches later receives none of the samples written
    // before it matched.
    dds::DataWriterQos qos = publisher_->get_default_datawriter_qos();
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    // Reliable example: depth 10 keeps the last 10 samples per instance, allows 100 in all and
    // preallocates 10.
    if (reliable) {
      qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
      qos.history().depth = depth;
      qos.resource_limits().max_samples = 10 * depth;
      qos.resource_limits().max_samples_per_instance = depth;
      qos.resource_limits().allocated_samples = depth;
    } else {
      // Best-effort keep-last-1: only the newest sample is held, so a reader that falls behind
      // sees the latest stream sample and never the ones it missed.
      qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
      qos.history().depth = 1;
      qos.resource_limits().max_samples = 10;
      qos.resource_limits().max_samples_per_instance = 1;
      qos.resource_limits().allocated_samples = 1;
    }
    // History buffers are preallocated and reallocated when a sample outgrows them, so
    // variable-length samples still fit.
    qos.endpoint().history_memory_policy =
        eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    // With data sharing off, samples go through the participant's transports even to readers on
    // the same host.
    qos.data_sharing().off();
    writer_ = publisher_->create_datawriter(topic_, qos, nullptr, dds::StatusMask::none());
    if (writer_ == nullptr) {
      Release();
      throw std::runtime_error("Failed to create DDS data writer");
    }
  }

  ~SimWriter() { Release(); }
  SimWriter(const SimWriter&) = delete;
  SimWriter& operator=(const SimWriter&) = delete;

  // True when the library accepted the sample.
  bool Write(const Sample& sample) { return writer_->write(const_cast<Sample*>(&sample)); }

  // Number of readers currently matched.
  int matched() const {
    // The return code of the status query is not checked; current_count is the number of readers
    // matched now.
    eprosima::fastdds::dds::PublicationMatchedStatus status;
    writer_->get_publication_matched_status(status);
    return status.current_count;
  }

  // Waits until at least one reader is matched; false after `timeout`.
  bool WaitForReader(std::chrono::milliseconds timeout) const {
    // Polls every 5 ms; with a zero timeout it checks the match once and returns.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (matched() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  // Deletes the writer before its publisher and deletes the topic last, after the writer that used
  // it; pointers are nulled so a second call does nothing.
  void Release() {
    if (writer_ != nullptr) publisher_->delete_datawriter(writer_);
    if (publisher_ != nullptr) participant_->delete_publisher(publisher_);
    if (topic_ != nullptr) participant_->delete_topic(topic_);
    writer_ = nullptr;
    publisher_ = nullptr;
    topic_ = nullptr;
  }

  // Not owned: the participant must outlive this writer, since Release deletes entities through
  // it.
  eprosima::fastdds::dds::DomainParticipant* participant_;
  // Owns the PubSubType instance created in the initializer list.
  eprosima::fastdds::dds::TypeSupport type_;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
};

}  // namespace norvak::sim
