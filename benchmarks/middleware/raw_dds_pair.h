// A request/reply exchange written directly on Fast DDS, as the anchor that the middleware's
// and the client core's round trips are measured against. Same topics layout ("rt/" + name +
// "_request" / "_reply"), same QoS as the middleware's default profile (reliable, keep last 10,
// asynchronous publishing), same loopback-only UDPv4 participant setup; no middleware code.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace norvak {
namespace bench {

namespace raw_dds = eprosima::fastdds::dds;

// A participant on loopback only (UDPv4 to 127.0.0.1, built-in transports off).
inline raw_dds::DomainParticipant* CreateLoopbackParticipant(const std::string& name,
                                                             unsigned int domain_id) {
  raw_dds::DomainParticipantQos qos;
  qos.name() = name;
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.push_back("127.0.0.1");
  qos.transport().user_transports.push_back(udp);
  auto* participant =
      raw_dds::DomainParticipantFactory::get_instance()->create_participant(domain_id, qos);
  if (participant == nullptr) throw std::runtime_error("raw participant not created");
  return participant;
}

inline void DeleteLoopbackParticipant(raw_dds::DomainParticipant* participant) {
  participant->delete_contained_entities();
  raw_dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

// The writer and reader settings of the middleware's default profile with depth 10.
template <typename Qos>
void ApplyReliableDepth10(Qos& qos) {
  qos.durability().kind = raw_dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = raw_dds::RELIABLE_RELIABILITY_QOS;
  qos.history().kind = raw_dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 10;
  qos.resource_limits().max_samples = 100;
  qos.resource_limits().max_samples_per_instance = 10;
  qos.resource_limits().allocated_samples = 10;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

// One writer on out_topic and one reader (with this object as listener) on in_topic.
template <typename OutT, typename InT>
class RawEndpointPair : public raw_dds::DataReaderListener {
 public:
  using Out = typename OutT::type;
  using In = typename InT::type;

  RawEndpointPair(raw_dds::DomainParticipant* participant, const std::string& out_topic,
                  const std::string& in_topic)
      : participant_(participant), out_type_(new OutT()), in_type_(new InT()) {
    out_type_.register_type(participant_);
    in_type_.register_type(participant_);
    publisher_ = participant_->create_publisher(raw_dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(raw_dds::SUBSCRIBER_QOS_DEFAULT);
    out_topic_ = participant_->create_topic("rt/" + out_topic, out_type_.get_type_name(),
                                            raw_dds::TOPIC_QOS_DEFAULT);
    in_topic_ = participant_->create_topic("rt/" + in_topic, in_type_.get_type_name(),
                                           raw_dds::TOPIC_QOS_DEFAULT);
    raw_dds::DataWriterQos wqos = publisher_->get_default_datawriter_qos();
    ApplyReliableDepth10(wqos);
    wqos.publish_mode().kind = raw_dds::ASYNCHRONOUS_PUBLISH_MODE;
    writer_ = publisher_->create_datawriter(out_topic_, wqos);
    if (writer_ == nullptr) throw std::runtime_error("raw writer not created");
  }

  ~RawEndpointPair() override {
    StopReading();
    publisher_->delete_datawriter(writer_);
    participant_->delete_subscriber(subscriber_);
    participant_->delete_publisher(publisher_);
    participant_->delete_topic(in_topic_);
    participant_->delete_topic(out_topic_);
  }

  RawEndpointPair(const RawEndpointPair&) = delete;
  RawEndpointPair& operator=(const RawEndpointPair&) = delete;

  bool Send(Out& sample) { return writer_->write(&sample); }

 protected:
  // The reader starts once the derived object is complete and stops before it goes, so
  // OnSample never runs on a half-built or half-destroyed object.
  void StartReading() {
    raw_dds::DataReaderQos rqos = subscriber_->get_default_datareader_qos();
    ApplyReliableDepth10(rqos);
    reader_ = subscriber_->create_datareader(in_topic_, rqos, this);
    if (reader_ == nullptr) throw std::runtime_error("raw reader not created");
  }
  void StopReading() {
    if (reader_ != nullptr) subscriber_->delete_datareader(reader_);
    reader_ = nullptr;
  }

  // Runs on the listener thread for every valid sample taken.
  virtual void OnSample(In& sample) = 0;

 private:
  void on_data_available(raw_dds::DataReader* reader) override {
    raw_dds::SampleInfo info;
    while (reader->take_next_sample(&in_, &info) ==
           eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) OnSample(in_);
    }
  }

  raw_dds::DomainParticipant* participant_;
  raw_dds::TypeSupport out_type_;
  raw_dds::TypeSupport in_type_;
  raw_dds::Publisher* publisher_ = nullptr;
  raw_dds::Subscriber* subscriber_ = nullptr;
  raw_dds::Topic* out_topic_ = nullptr;
  raw_dds::Topic* in_topic_ = nullptr;
  raw_dds::DataWriter* writer_ = nullptr;
  raw_dds::DataReader* reader_ = nullptr;
  In in_{};
};

// Writes a request and blocks until the next reply or the time-out.
template <typename ReqT, typename RepT>
class RawRequester : public RawEndpointPair<ReqT, RepT> {
 public:
  using Request = typename ReqT::type;
  using Reply = typename RepT::type;

  RawRequester(raw_dds::DomainParticipant* participant, const std::string& name)
      : RawEndpointPair<ReqT, RepT>(participant, name + "_request", name + "_reply") {
    this->StartReading();
  }
  ~RawRequester() override { this->StopReading(); }

  bool Exchange(Request& request, Reply& reply, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    done_ = false;
    lock.unlock();
    if (!this->Send(request)) return false;
    lock.lock();
    const bool got = cv_.wait_for(lock, timeout, [this] { return done_; });
    waiting_ = false;
    if (got) reply = reply_;
    return got;
  }

 private:
  void OnSample(Reply& sample) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_ || done_) return;
    std::swap(reply_, sample);
    done_ = true;
    cv_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool done_ = false;
  Reply reply_{};
};

// Answers every request at once with make_reply(request, reply).
template <typename ReqT, typename RepT>
class RawResponder : public RawEndpointPair<RepT, ReqT> {
 public:
  using Request = typename ReqT::type;
  using Reply = typename RepT::type;

  RawResponder(raw_dds::DomainParticipant* participant, const std::string& name,
               std::function<void(const Request&, Reply&)> make_reply)
      : RawEndpointPair<RepT, ReqT>(participant, name + "_reply", name + "_request"),
        make_reply_(std::move(make_reply)) {
    this->StartReading();
  }
  ~RawResponder() override { this->StopReading(); }

 private:
  void OnSample(Request& request) override {
    make_reply_(request, reply_);
    this->Send(reply_);
  }

  std::function<void(const Request&, Reply&)> make_reply_;
  Reply reply_{};
};

}  // namespace bench
}  // namespace norvak
