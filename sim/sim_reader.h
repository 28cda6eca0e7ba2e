// A typed DDS reader of the simulated robot: owns its subscriber, topic and data reader
// and hands every valid sample to a callback on the DDS listener thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

namespace norvak::sim {

template <class PubSubType, class Sample>
class SimReader : private eprosima::fastdds::dds::DataReaderListener {
 public:
  using Callback = std::function<void(const Sample&)>;

  // `topic` is the whole DDS topic name. `reliable` chooses a reliable keep-last-`depth`
  // reader, else best effort (it still matches reliable writers).
  SimReader(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic,
            bool reliable, Callback callback, int depth = 10)
      : participant_(participant), type_(new PubSubType()), callback_(std::move(callback)) {
    namespace dds = eprosima::fastdds::dds;
    type_.register_type(participant_);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                  dds::StatusMask::none());
    if (subscriber_ == nullptr) throw std::runtime_error("Failed to create DDS subscriber");
    topic_ = participant_->create_topic(topic, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::none());
    if (topic_ == nullptr) {
      Release();
      throw std::runtime_error("Failed to create DDS subscriber topic");
    }
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.reliability().kind =
        reliable ? dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = depth;
    qos.resource_limits().max_samples = 10 * depth;
    qos.resource_limits().max_samples_per_instance = depth;
    qos.resource_limits().allocated_samples = depth;
    qos.endpoint().history_memory_policy =
        eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    qos.data_sharing().off();
    reader_ = subscriber_->create_datareader(topic_, qos, this, dds::StatusMask::all());
    if (reader_ == nullptr) {
      Release();
      throw std::runtime_error("Failed to create DDS reader");
    }
  }

  ~SimReader() override { Release(); }
  SimReader(const SimReader&) = delete;
  SimReader& operator=(const SimReader&) = delete;

  // Number of writers currently matched.
  int matched() const {
    eprosima::fastdds::dds::SubscriptionMatchedStatus status;
    reader_->get_subscription_matched_status(status);
    return status.current_count;
  }

 private:
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    eprosima::fastdds::dds::SampleInfo info;
    while (reader->take_next_sample(&sample_, &info) ==
           eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) callback_(sample_);
    }
  }

  void Release() {
    // The reader goes first so that no callback runs on a half-destroyed object.
    if (reader_ != nullptr) subscriber_->delete_datareader(reader_);
    if (topic_ != nullptr) participant_->delete_topic(topic_);
    if (subscriber_ != nullptr) participant_->delete_subscriber(subscriber_);
    reader_ = nullptr;
    topic_ = nullptr;
    subscriber_ = nullptr;
  }

  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::TypeSupport type_;
  Callback callback_;
  Sample sample_;  // touched by the listener thread only
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
};

}  // namespace norvak::sim
