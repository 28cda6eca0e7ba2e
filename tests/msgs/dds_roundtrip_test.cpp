// One loopback DDS exchange per registered type: two participants, UDPv4 on 127.0.0.1 only.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/std_msgs/msg/Bool.h"

namespace {

using namespace eprosima::fastdds::dds;

// Both participants join this domain. A mismatch on either side would leave the writer unmatched,
// and the wait below would fail after its 20 seconds.
constexpr DomainId_t kDomain = 10;

// A participant limited to UDPv4 on the loopback interface.
class Participant {
 public:
  // The participant gets only the user UDPv4 transport. Its whitelist limits traffic to the
  // loopback interface, so discovery and samples travel over local UDP.
  explicit Participant(const std::string& name) {
    DomainParticipantQos qos;
    qos.name(name);
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    // Without this, the default builtin transports would be added next to the user transport, and
    // samples could reach the reader another way.
    qos.transport().use_builtin_transports = false;
    // On failure create_participant returns null and participant_ keeps that value. The
    // constructor does not stop, so callers check get(), as expect_round_trip does.
    participant_ = DomainParticipantFactory::get_instance()->create_participant(kDomain, qos);
  }
  // Contained entities (topics, publishers, subscribers, writers, readers) are deleted before the
  // participant so that delete_participant can succeed. The null check covers a participant that
  // was never created.
  ~Participant() {
    if (participant_ == nullptr) return;
    participant_->delete_contained_entities();
    DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }
  DomainParticipant* get() const { return participant_; }

 private:
  DomainParticipant* participant_ = nullptr;
};

// Polls predicate every 20 ms. It returns true as soon as the predicate holds, even on the first
// call with no sleep, and false once the deadline has passed. A 20 second limit means about a
// thousand polls.
template <class Rec>
bool wait_for(Rec predicate, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Exchanges one sample on topic_name between two freshly built participants and compares it by
// operator== with the original. ASSERT_ macros return from this void function at the first
// failure, so later steps never run on entities that failed to build.
template <class PST>
void expect_round_trip(const typename PST::type& sample, const std::string& topic_name) {
  using T = typename PST::type;
  Participant writer_side("msgs_writer");
  Participant reader_side("msgs_reader");
  ASSERT_NE(writer_side.get(), nullptr);
  ASSERT_NE(reader_side.get(), nullptr);

  // Each side registers its own TypeSupport with its own participant. The sides share only the
  // type name and topic name, which is what discovery matches on.
  TypeSupport wtype(new PST());
  TypeSupport rtype(new PST());
  ASSERT_EQ(wtype.register_type(writer_side.get()), ReturnCode_t::RETCODE_OK);
  ASSERT_EQ(rtype.register_type(reader_side.get()), ReturnCode_t::RETCODE_OK);
  Topic* wtopic =
      writer_side.get()->create_topic(topic_name, wtype.get_type_name(), TOPIC_QOS_DEFAULT);
  Topic* rtopic =
      reader_side.get()->create_topic(topic_name, rtype.get_type_name(), TOPIC_QOS_DEFAULT);
  ASSERT_NE(wtopic, nullptr);
  ASSERT_NE(rtopic, nullptr);

  // Reliable keep-last with depth 1 on both sides is enough for a single sample and allows it to
  // be resent if a datagram is lost. Asynchronous mode leaves the sending to a library thread, so
  // write can return before the data is on the wire.
  DataWriterQos wqos = DATAWRITER_QOS_DEFAULT;
  wqos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  wqos.history().kind = KEEP_LAST_HISTORY_QOS;
  wqos.history().depth = 1;
  wqos.publish_mode().kind = ASYNCHRONOUS_PUBLISH_MODE;
  wqos.data_sharing().off();
  DataReaderQos rqos = DATAREADER_QOS_DEFAULT;
  rqos.reliability().kind = RELIABLE_RELIABILITY_QOS;
  rqos.history().kind = KEEP_LAST_HISTORY_QOS;
  rqos.history().depth = 1;
  // With data sharing off on both ends, the sample cannot pass between the participants through
  // shared memory.
  rqos.data_sharing().off();

  // The publisher and subscriber belong to their participant and are removed by
  // delete_contained_entities in the destructor.
  DataWriter* writer =
      writer_side.get()->create_publisher(PUBLISHER_QOS_DEFAULT)->create_datawriter(wtopic, wqos);
  DataReader* reader =
      reader_side.get()->create_subscriber(SUBSCRIBER_QOS_DEFAULT)->create_datareader(rtopic, rqos);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);

  // Waits until discovery has matched the writer with the reader, so the single write below goes
  // to a known reader.
  ASSERT_TRUE(wait_for(
      [&] {
        PublicationMatchedStatus status;
        writer->get_publication_matched_status(status);
        return status.current_count > 0;
      },
      std::chrono::seconds(20)))
      << "no match on " << topic_name;

  // write takes a non-const pointer, so a copy is written and sample stays untouched as the
  // reference for the comparison.
  T copy = sample;
  ASSERT_TRUE(writer->write(&copy));
  // Duration_t(30, 0) is 30 seconds and 0 nanoseconds.
  ASSERT_TRUE(reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(30, 0)))
      << "nothing received on " << topic_name;
  T received;
  SampleInfo info;
  // take_next_sample removes the sample from the reader. valid_data is checked separately because
  // a taken sample can carry only a state change and no data.
  ASSERT_EQ(reader->take_next_sample(&received, &info), ReturnCode_t::RETCODE_OK);
  EXPECT_TRUE(info.valid_data);
  EXPECT_TRUE(received == sample) << topic_name;
}

class DdsRoundTrip : public ::testing::Test {
 protected:
  // Runs once before any test of the suite creates a participant. With intraprocess delivery off,
  // samples between participants in the same process are serialized and sent over the transport
  // instead of being handed over directly.
  static void SetUpTestSuite() {
    // Force every sample through the UDP transport and the type support.
    eprosima::fastrtps::LibrarySettingsAttributes settings;
    settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  }
};

TEST_F(DdsRoundTrip, Heartbeat) {
  expect_round_trip<std_msgs::msg::BoolPubSubType>(std_msgs::msg::Bool{true}, "rt/hb_test");
}

TEST_F(DdsRoundTrip, RealtimeStates) {
  oxa_msgs::msg::RealtimeStates s;
  // The brace lists fill the nested structures' members in declaration order.
  s.system_status = {true, 123456789012ull, 9};
  s.gripper_states = {0.05f, 10.0f, true};
  expect_round_trip<oxa_msgs::msg::RealtimeStatesPubSubType>(s, "rt/states_test");
}

// A one-megabyte byte sequence is far larger than one UDP datagram can hold, so this sample
// arrives only if the library fragments and reassembles it.
TEST_F(DdsRoundTrip, OperationRequestWithMegabytePayload) {
  oxa_msgs::msg::RPCRequest r;
  r.procedure_id = 71;
  r.joint_groups = {2, 3};
  r.int_args = {-5, 7};
  r.float_args = {1.25f};
  r.string_args = {"plan", "file.txt"};
  r.long_string_args = {std::string(10000, 'L')};
  r.raw_bytes_arg.resize(1000000);
  for (std::size_t i = 0; i < r.raw_bytes_arg.size(); ++i) {
    // 31 is odd, so i * 31 + 7 truncated to 8 bits takes every byte value once in each run of 256.
    // For example, i = 0 gives 7, i = 8 gives 255, and i = 9 gives 286 - 256 = 30.
    r.raw_bytes_arg[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  r.tool_params.name = "gripper";
  r.tool_params.mass = 1.5f;
  expect_round_trip<oxa_msgs::msg::RPCRequestPubSubType>(r, "rt/req_test");
}

TEST_F(DdsRoundTrip, OperationReply) {
  oxa_msgs::msg::RPCReply r;
  r.procedure_id = 7;
  r.success = true;
  r.int_container = {1, 2, 3};
  r.float_container = {0.5f};
  r.string_container = {"v2.0"};
  r.raw_bytes_container = {9, 8, 7};
  r.tool_params.tcp_location = {0, 0, 0.1f, 1, 0, 0, 0};
  expect_round_trip<oxa_msgs::msg::RPCReplyPubSubType>(r, "rt/rep_test");
}

TEST_F(DdsRoundTrip, MotionCommands) {
  oxa_msgs::msg::MotionCommands m;
  m.sequence_num = 99;
  m.joint_groups = {3, 4};
  // Each of the two elements sets a different member (tau_d in the first, the flag in the second),
  // so a swapped or repeated element fails the comparison.
  m.joint_commands.resize(2);
  m.joint_commands[0].tau_d.assign(7, 0.25f);
  m.joint_commands[1].disable_soft_limit = true;
  m.cartesian_commands.resize(2);
  m.cartesian_commands[1].max_angular_acc = 5.0f;
  expect_round_trip<oxa_msgs::msg::MotionCommandsPubSubType>(m, "rt/mc_test");
}

TEST_F(DdsRoundTrip, DataQueries) {
  // Each expect_round_trip call builds and tears down its own participants, so the second exchange
  // starts from new ones.
  expect_round_trip<norvak_vyk_msgs::msg::RPCRequestPubSubType>(norvak_vyk_msgs::msg::RPCRequest{8},
                                                                "rt/vreq_test");
  norvak_vyk_msgs::msg::RPCReply r;
  r.request_id = 3;
  r.success = true;
  // The empty middle string checks that zero-length strings survive between non-empty ones.
  r.string_container = {"pt", "", "node"};
  r.float_container = {0.5f, 1.0f};
  expect_round_trip<norvak_vyk_msgs::msg::RPCReplyPubSubType>(r, "rt/vrep_test");
}

TEST_F(DdsRoundTrip, EventLog) {
  norvak_vyk_msgs::msg::EventLog e;
  e.level = 3;
  e.id = -17;
  e.description = std::string(1000, 'd');
  e.recommended_actions = "restart";
  expect_round_trip<norvak_vyk_msgs::msg::EventLogPubSubType>(e, "rt/log_test");
}

TEST_F(DdsRoundTrip, SevenJointStreamSample) {
  norvak_vyk_msgs::msg::AllBasicStreamData d;
  d.system_status.system_state = 5;
  d.system_status.safety_state = -1;
  d.system_status.safety_inputs[7] = true;
  d.joint_groups = {2};
  d.joint_data.resize(1);
  float v = 0.0f;
  // members hands every member of the joint data to the lambda. Each member is resized to 7 and
  // filled from one running value that rises by 0.5: the first member gets 0.5 to 3.5, the second
  // 4.0 to 7.0, and so on. No two members are equal, so any mix-up between them shows.
  norvak_vyk_msgs::msg::BasicJointData::members(d.joint_data[0], [&](auto&... seq) {
    ((seq.resize(7),
      [&] {
        for (auto& x : seq) x = v += 0.5f;
      }()),
     ...);
  });
  d.cartesian_data.resize(1);
  d.cartesian_data[0].tcp_pose = {0.1f, 0.2f, 0.3f, 1, 0, 0, 0};
  d.server_time = {1700000000, 999999999};
  expect_round_trip<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>(d, "rt/stream_test");
}

}  // namespace
