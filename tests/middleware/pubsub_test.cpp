/*
 * Exercises the publisher and subscriber wrappers on two participants: the QoS each profile sets,
 * topic naming, argument checks, cleanup after a failed topic, callback filtering, disposed
 * instances, bursts, matching, both data encodings, teardown under traffic, and the scheduling
 * policy of sending threads. Most tests write on the remote participant and read on the local one.
 * They wait until reader and writer both see the match before the first write, then poll with
 * WaitFor for delivery. The scheduling tests read each thread's policy from /proc to tell which
 * threads a writer started.
 */
#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/participant_setup.h"
#include "middleware/realtime_udp_node.h"
#include "probe_message.h"
#include "test_support.h"
#include "two_node_fixture.h"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace norvak {
namespace middleware {
namespace {

namespace dds = eprosima::fastdds::dds;
using norvak_test::kLoopbackOnly;
using norvak_test::kTestDomain;
using norvak_test::UniqueName;
using norvak_test::WaitFor;
using norvak_test::msg::Probe;

// Whether the writer knows a reader. A reliable volatile writer hands a sample only to the
// readers it already knows, and each side learns of the other on its own: the reader's
// `matched` alone can come first.
bool WriterMatched(dds::DataWriter* writer) {
  dds::PublicationMatchedStatus status;
  // The null check comes first, so a writer that was never created reads as unmatched instead of
  // being dereferenced.
  return writer != nullptr && writer->get_publication_matched_status(status) == compat::kRetOk &&
         status.current_count > 0;
}
using norvak_test::msg::ProbePubSubType;
using norvak_test::msg::UnnamedProbePubSubType;

using ProbePublisher = FastDDSPublisher<ProbePubSubType>;
using ProbeSubscriber = FastDDSSubscriber<ProbePubSubType>;

// Gives these tests a fixture name of their own; local() and remote() are the two participants
// that TwoNodeFixture provides.
class MiddlewareFixture : public norvak_test::TwoNodeFixture {};

// The settings every profile fixes, for writers and readers alike.
struct ProfileCase {
  const char* label;
  std::function<void(ProbePublisher&)> init_writer;
  std::function<void(ProbeSubscriber&)> init_reader;
  dds::ReliabilityQosPolicyKind reliability;
  bool short_blocking;
  // Expected as the history depth and also as max_samples_per_instance and allocated_samples.
  int32_t depth;
  // Ten times the depth in every case: depth 10 gives 100, depth 1 gives 10.
  int32_t max_samples;
  dds::PublishModeQosPolicyKind publish_mode;
};

// Written as a template because writer and reader QoS expose the same policy accessors, so one set
// of checks serves both.
template <typename Qos>
void ExpectProfile(const Qos& qos, const ProfileCase& c) {
  EXPECT_EQ(qos.durability().kind, dds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(qos.reliability().kind, c.reliability);
  if (c.short_blocking) {
    // Short-blocking cases expect exactly this bound; the others must keep the library's default.
    EXPECT_EQ(qos.reliability().max_blocking_time, compat::Duration(0, 50000));
  } else {
    EXPECT_EQ(qos.reliability().max_blocking_time, dds::ReliabilityQosPolicy().max_blocking_time);
  }
  EXPECT_EQ(qos.history().kind, dds::KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(qos.history().depth, c.depth);
  EXPECT_EQ(qos.resource_limits().max_samples, c.max_samples);
  EXPECT_EQ(qos.resource_limits().max_instances, dds::ResourceLimitsQosPolicy().max_instances);
  EXPECT_EQ(qos.resource_limits().max_samples_per_instance, c.depth);
  EXPECT_EQ(qos.resource_limits().allocated_samples, c.depth);
  EXPECT_EQ(qos.resource_limits().extra_samples, 1);
  EXPECT_EQ(qos.endpoint().history_memory_policy, compat::kPreallocatedWithRealloc);
  EXPECT_EQ(qos.data_sharing().kind(), dds::OFF);
}

class ProfileTest : public MiddlewareFixture, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, WriterCarriesTheProfile) {
  ProbePublisher pub(local(), UniqueName("profile"));
  // The case's init function picks the profile, so the same test covers each profile.
  GetParam().init_writer(pub);
  ASSERT_NE(pub.writer(), nullptr);
  const dds::DataWriterQos qos = pub.writer()->get_qos();
  ExpectProfile(qos, GetParam());
  EXPECT_EQ(qos.publish_mode().kind, GetParam().publish_mode);
}

TEST_P(ProfileTest, ReaderCarriesTheProfileAndAcceptsBothEncodings) {
  Probe buffer;
  // No callback and a filtering factor of 1; only the reader's QoS matters here.
  ProbeSubscriber sub(local(), UniqueName("profile"), nullptr, &buffer, 1);
  GetParam().init_reader(sub);
  ASSERT_NE(sub.reader(), nullptr);
  const dds::DataReaderQos qos = sub.reader()->get_qos();
  ExpectProfile(qos, GetParam());
  const std::vector<dds::DataRepresentationId_t> both{dds::XCDR_DATA_REPRESENTATION,
                                                      dds::XCDR2_DATA_REPRESENTATION};
  // The reader must list both encodings, in this order.
  EXPECT_EQ(compat::ReaderRepresentations(qos), both);
}

// A depth of 0 or below falls back to depth 1 with max_samples 10, the same limits as the
// real-time profile.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileTest,
    ::testing::Values(
        ProfileCase{"realtime_sync",
                    [](ProbePublisher& p) { p.InitializeRealtimeSocketProfile(true); },
                    [](ProbeSubscriber& s) { s.InitializeRealtimeSocketProfile(); },
                    dds::BEST_EFFORT_RELIABILITY_QOS, true, 1, 10, dds::SYNCHRONOUS_PUBLISH_MODE},
        ProfileCase{"realtime_async",
                    [](ProbePublisher& p) { p.InitializeRealtimeSocketProfile(false); },
                    [](ProbeSubscriber& s) { s.InitializeRealtimeSocketProfile(); },
                    dds::BEST_EFFORT_RELIABILITY_QOS, true, 1, 10, dds::ASYNCHRONOUS_PUBLISH_MODE},
        ProfileCase{"default_depth_10", [](ProbePublisher& p) { p.InitializeDefaultProfile(10); },
                    [](ProbeSubscriber& s) { s.InitializeDefaultProfile(10); },
                    dds::RELIABLE_RELIABILITY_QOS, false, 10, 100, dds::ASYNCHRONOUS_PUBLISH_MODE},
        ProfileCase{"default_depth_0", [](ProbePublisher& p) { p.InitializeDefaultProfile(0); },
                    [](ProbeSubscriber& s) { s.InitializeDefaultProfile(0); },
                    dds::RELIABLE_RELIABILITY_QOS, false, 1, 10, dds::ASYNCHRONOUS_PUBLISH_MODE},
        ProfileCase{"default_depth_negative",
                    [](ProbePublisher& p) { p.InitializeDefaultProfile(-5); },
                    [](ProbeSubscriber& s) { s.InitializeDefaultProfile(-5); },
                    dds::RELIABLE_RELIABILITY_QOS, false, 1, 10, dds::ASYNCHRONOUS_PUBLISH_MODE}),
    [](const auto& info) { return info.param.label; });

TEST_F(MiddlewareFixture, TopicNamesGetTheRtPrefix) {
  Probe buffer;
  // The empty topic must still get the prefix and come out as "rt/".
  for (const std::string& topic : {std::string("norvak_oxa/heartbeat/ABC_1"), std::string()}) {
    ProbePublisher pub(local(), topic);
    pub.InitializeDefaultProfile(10);
    EXPECT_EQ(pub.writer()->get_topic()->get_name(), "rt/" + topic);
  }
  ProbeSubscriber sub(local(), "norvak_oxa/rt_states/ABC_1", nullptr, &buffer, 1);
  sub.InitializeRealtimeSocketProfile();
  EXPECT_EQ(sub.reader()->get_topicdescription()->get_name(), "rt/norvak_oxa/rt_states/ABC_1");
}

TEST_F(MiddlewareFixture, SubscriberRejectsBadArguments) {
  Probe buffer;
  try {
    // Both arguments are invalid here, and the buffer error is the one expected, so the buffer is
    // checked before the factor.
    ProbeSubscriber sub(local(), "x", nullptr, nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Input param <message> is nullptr");
  }
  try {
    // The factor is unsigned, so zero is its only value that can fail this check.
    ProbeSubscriber sub(local(), "x", nullptr, &buffer, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Input param <filtering_factor> must be positive");
  }
}

// A type the participant refuses makes topic creation fail; nothing may stay behind, so the
// participant can still be deleted.
TEST(EndpointFailureTest, FailedTopicLeavesNothingBehind) {
  auto* factory = dds::DomainParticipantFactory::get_instance();
  auto qos = MakeNodeParticipantQos("norvak_test_failure");
  // Builds the participant directly from the setup helpers instead of a node, so the test itself
  // deletes it and sees the result.
  qos.transport().user_transports.push_back(MakeUdpTransport(kLoopbackOnly, false));
  auto* participant = factory->create_participant(kTestDomain, qos);
  ASSERT_NE(participant, nullptr);
  {
    FastDDSPublisher<UnnamedProbePubSubType> pub(participant, "unnamed");
    try {
      pub.InitializeDefaultProfile(10);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to create DDS publisher topic");
    }
    EXPECT_EQ(pub.writer(), nullptr);
    Probe sample;
    // With no writer, Write must report failure instead of sending.
    EXPECT_NE(pub.Write(sample), compat::kRetOk);
    Probe buffer;
    FastDDSSubscriber<UnnamedProbePubSubType> sub(participant, "unnamed", nullptr, &buffer, 1);
    try {
      sub.InitializeRealtimeSocketProfile();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to create DDS subscriber topic");
    }
    EXPECT_EQ(sub.reader(), nullptr);
    // The library refuses to delete a participant that still holds a publisher or subscriber.
    EXPECT_EQ(factory->delete_participant(participant), compat::kRetOk);
  }
}

// Counts callbacks and keeps the id the buffer held at each one.
struct Receiver {
  Probe buffer;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_id{0};
  std::function<void()> Callback() {
    return [this] {
      // Copies the id at callback time, because later samples overwrite the shared buffer.
      last_id = buffer.id;
      ++calls;
    };
  }
};

struct FilterCase {
  unsigned int factor;
  int samples;
  int expected_calls;
  uint32_t expected_last_id;
};

class FilteringTest : public MiddlewareFixture, public ::testing::WithParamInterface<FilterCase> {};

// The case table: with factor 3, samples 3 and 6 fire, so five samples give one call with id 3,
// six give two calls ending at 6, and two samples give none.
TEST_P(FilteringTest, CallbackRunsOnEveryNthValidSample) {
  const auto& c = GetParam();
  const std::string topic = UniqueName("filter");
  Receiver rx;
  ProbeSubscriber sub(local(), topic, rx.Callback(), &rx.buffer, c.factor);
  sub.InitializeDefaultProfile(10);
  ProbePublisher pub(remote(), topic);
  pub.InitializeDefaultProfile(10);
  ASSERT_TRUE(WaitFor([&] { return sub.matched() && WriterMatched(pub.writer()); }));
  for (int i = 1; i <= c.samples; ++i) {
    Probe sample{static_cast<uint32_t>(i), "s", {1.0 * i}};
    ASSERT_EQ(pub.Write(sample), compat::kRetOk);
    // Wait for delivery, so the count does not depend on history depth.
    ASSERT_TRUE(WaitFor([&] { return rx.buffer.id == static_cast<uint32_t>(i); }));
  }
  // Leaves time for any extra callback to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rx.calls, c.expected_calls);
  // last_id means something only after at least one call.
  if (c.expected_calls > 0) {
    EXPECT_EQ(rx.last_id, c.expected_last_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Factors, FilteringTest,
                         ::testing::Values(FilterCase{1, 3, 3, 3}, FilterCase{3, 2, 0, 0},
                                           FilterCase{3, 5, 1, 3}, FilterCase{3, 6, 2, 6}));

// A disposed instance arrives as a sample without valid data: it must neither reach the
// callback nor count towards the filtering factor.
TEST_F(MiddlewareFixture, DisposedInstanceIsNotCounted) {
  using KeyedProbePubSubType = norvak_test::msg::KeyedProbePubSubType;
  const std::string topic = UniqueName("dispose");
  Receiver rx;
  // Factor 2: the first sample counts one, the disposal must not count, and the second sample
  // makes two, so the only call carries id 2.
  FastDDSSubscriber<KeyedProbePubSubType> sub(local(), topic, rx.Callback(), &rx.buffer, 2);
  sub.InitializeDefaultProfile(10);
  FastDDSPublisher<KeyedProbePubSubType> pub(remote(), topic);
  pub.InitializeDefaultProfile(10);
  ASSERT_TRUE(WaitFor([&] { return sub.matched() && WriterMatched(pub.writer()); }));
  Probe first{1, "first", {}};
  ASSERT_EQ(pub.Write(first), compat::kRetOk);
  ASSERT_TRUE(WaitFor([&] { return rx.buffer.id == 1; }));
  // The key comes from the sample's id 1, so this disposes the instance that first belongs to.
  ASSERT_EQ(pub.writer()->dispose(&first, eprosima::fastrtps::rtps::c_InstanceHandle_Unknown),
            compat::kRetOk);
  Probe second{2, "second", {}};
  ASSERT_EQ(pub.Write(second), compat::kRetOk);
  ASSERT_TRUE(WaitFor([&] { return rx.buffer.id == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rx.calls, 1);
  EXPECT_EQ(rx.last_id, 2u);
}

TEST_F(MiddlewareFixture, EmptyCallbackStillFillsTheBuffer) {
  const std::string topic = UniqueName("nocallback");
  Probe buffer;
  ProbeSubscriber sub(local(), topic, nullptr, &buffer, 1);
  sub.InitializeDefaultProfile(10);
  ProbePublisher pub(remote(), topic);
  pub.InitializeDefaultProfile(10);
  ASSERT_TRUE(WaitFor([&] { return sub.matched() && WriterMatched(pub.writer()); }));
  Probe sample{42, "filled", {}};
  ASSERT_EQ(pub.Write(sample), compat::kRetOk);
  EXPECT_TRUE(WaitFor([&] { return buffer.id == 42; }));
}

// A burst lands in the reader faster than notifications are handled; every sample must still
// reach the callback without waiting for a later one.
TEST_F(MiddlewareFixture, BurstReachesTheCallbackCompletely) {
  const std::string topic = UniqueName("burst");
  Receiver rx;
  ProbeSubscriber sub(local(), topic, rx.Callback(), &rx.buffer, 1);
  // Depth 100 on both sides holds all 80 samples, so the keep-last history drops none before they
  // are read.
  sub.InitializeDefaultProfile(100);
  ProbePublisher pub(remote(), topic);
  pub.InitializeDefaultProfile(100);
  ASSERT_TRUE(WaitFor([&] { return sub.matched() && WriterMatched(pub.writer()); }));
  constexpr int kBurst = 80;
  for (int i = 1; i <= kBurst; ++i) {
    Probe sample{static_cast<uint32_t>(i), "burst", {}};
    ASSERT_EQ(pub.Write(sample), compat::kRetOk);
  }
  // Streams the count into the failure message, to show how many arrived.
  EXPECT_TRUE(WaitFor([&] { return rx.calls == kBurst; })) << rx.calls;
  EXPECT_EQ(rx.last_id, static_cast<uint32_t>(kBurst));
}

TEST_F(MiddlewareFixture, MatchedFollowsTheWriter) {
  const std::string topic = UniqueName("matched");
  Probe buffer;
  ProbeSubscriber sub(local(), topic, nullptr, &buffer, 1);
  sub.InitializeRealtimeSocketProfile();
  EXPECT_FALSE(sub.matched());
  {
    ProbePublisher pub(remote(), topic);
    pub.InitializeRealtimeSocketProfile(true);
    EXPECT_TRUE(WaitFor([&] { return sub.matched(); }));
  }
  // Leaving the block destroys the publisher, so the match must go away.
  EXPECT_TRUE(WaitFor([&] { return !sub.matched(); }));
}

// A controller whose writers announce the second encoding must still be heard.
TEST_F(MiddlewareFixture, ReaderMatchesWritersOfEitherEncoding) {
  for (auto representation : {dds::XCDR_DATA_REPRESENTATION, dds::XCDR2_DATA_REPRESENTATION}) {
    const std::string topic = UniqueName("encoding");
    Receiver rx;
    ProbeSubscriber sub(local(), topic, rx.Callback(), &rx.buffer, 1);
    sub.InitializeDefaultProfile(10);

    // Builds the writer with the plain DDS API, without the wrapper, so its representation can be
    // set; the topic name needs the "rt/" prefix to meet the subscriber's topic.
    dds::TypeSupport type(new ProbePubSubType());
    type.register_type(remote());
    auto* publisher = remote()->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    auto* dds_topic =
        remote()->create_topic("rt/" + topic, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
    // A reliable writer, because a best-effort writer does not match the subscriber's reliable
    // default profile.
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.representation().m_value = {representation};
    auto* writer = publisher->create_datawriter(dds_topic, qos);
    ASSERT_NE(writer, nullptr);

    EXPECT_TRUE(WaitFor([&] { return sub.matched() && WriterMatched(writer); }))
        << "representation " << representation;
    Probe sample{7, "encoded", {}};
    writer->write(&sample);
    EXPECT_TRUE(WaitFor([&] { return rx.calls == 1; }));
    // Deleted writer first, then publisher, then topic, because the topic cannot be deleted while
    // a writer still uses it.
    publisher->delete_datawriter(writer);
    remote()->delete_publisher(publisher);
    remote()->delete_topic(dds_topic);
  }
}

// Deleting a subscriber while samples pour in must stop the callbacks before the buffer and
// the callback's captures go.
TEST_F(MiddlewareFixture, SubscriberDestroyedUnderTraffic) {
  const std::string topic = UniqueName("teardown");
  ProbePublisher pub(remote(), topic);
  pub.InitializeRealtimeSocketProfile(true);
  std::atomic<bool> stop{false};
  // Keeps writing every 200 microseconds through all five rounds, so each subscriber is destroyed
  // while samples keep arriving.
  std::thread writer([&] {
    Probe sample{1, std::string(200, 'x'), std::vector<double>(20, 1.0)};
    while (!stop) {
      pub.Write(sample);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 5; ++round) {
    auto rx = std::make_unique<Receiver>();
    auto sub = std::make_unique<ProbeSubscriber>(local(), topic, rx->Callback(), &rx->buffer, 1);
    sub->InitializeRealtimeSocketProfile();
    // Callbacks are running before the subscriber is torn down.
    EXPECT_TRUE(WaitFor([&] { return rx->calls > 3; }));
    // The subscriber goes first: its callback captures rx and writes into rx's buffer.
    sub.reset();
    rx.reset();
  }
  stop = true;
  writer.join();
}

// The scheduling policy of every thread of this process.
std::map<int, int> ThreadPolicies() {
  std::map<int, int> policies;
  // /proc/self/task holds one entry per thread, named by thread id, along with "." and "..", which
  // the loop skips.
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    // On Linux a thread id passed to sched_getscheduler gives that one thread's policy.
    policies[tid] = sched_getscheduler(tid);
  }
  closedir(dir);
  return policies;
}

// The policies of the threads in `after` that are not in `before`.
std::vector<int> NewThreadPolicies(const std::map<int, int>& before,
                                   const std::map<int, int>& after) {
  std::vector<int> policies;
  for (const auto& [tid, policy] : after) {
    if (before.count(tid) == 0) policies.push_back(policy);
  }
  return policies;
}

TEST(SenderThreadTest, ScopeSwitchesToBatchAndBack) {
  // Precondition: the test thread starts under the normal policy, so the switch to batch and back
  // can be seen.
  ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
  {
    NoWakeupPreemptionScope scope;
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
    // A thread created inside the scope inherits batch.
    std::thread([] { EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH); }).join();
  }
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  // A thread under another policy keeps it, also after the scope.
  std::thread([] {
    const sched_param param{};
    ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &param), 0);
    { NoWakeupPreemptionScope scope; }
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
  }).join();
}

// Only the asynchronous sending thread, started with the participant's first asynchronous
// writer, runs under SCHED_BATCH; a synchronous writer starts none and the caller is unchanged.
TEST(SenderThreadTest, AsynchronousWriterStartsABatchSender) {
  RealtimeUdpNode node("sender_policy", kTestDomain, kLoopbackOnly);
  // Snapshot taken after the node exists, so the node's own threads are not counted as started by
  // a writer.
  const auto before = ThreadPolicies();
  FastDDSPublisher<ProbePubSubType> sync_pub(node.participant(), "norvak_test/sender_sync");
  sync_pub.InitializeRealtimeSocketProfile(true);
  const auto after_sync = ThreadPolicies();
  for (int policy : NewThreadPolicies(before, after_sync)) EXPECT_NE(policy, SCHED_BATCH);

  FastDDSPublisher<ProbePubSubType> async_pub(node.participant(), "norvak_test/sender_async");
  async_pub.InitializeRealtimeSocketProfile(false);
  FastDDSPublisher<ProbePubSubType> second_pub(node.participant(), "norvak_test/sender_async2");
  second_pub.InitializeRealtimeSocketProfile(false);
  const auto after_async = ThreadPolicies();
  const auto started = NewThreadPolicies(after_sync, after_async);
  // Two asynchronous writers, yet exactly one new batch thread: the second reuses the sender the
  // first one started.
  EXPECT_EQ(std::count(started.begin(), started.end(), SCHED_BATCH), 1);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
