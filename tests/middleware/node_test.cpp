/*
 * Checks that both node kinds build their DDS participant with the expected name, domain,
 * discovery settings and transports, that each constructor pauses for discovery, and that a
 * participant the library refuses becomes an exception. One parameterised test covers both kinds:
 * each case builds one node, reads the participant's QoS back and compares it field by field with
 * the case. Transports are checked by position in the list: shared memory first when a segment
 * size is set, UDPv4 always last.
 */
#include "middleware/default_node.h"
#include "middleware/fastdds_compat.h"
#include "middleware/participant_setup.h"
#include "middleware/realtime_udp_node.h"
#include "test_support.h"

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace norvak {
namespace middleware {
namespace {

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastdds::rtps;
using norvak_test::kLoopbackOnly;
using norvak_test::kTestDomain;

// What the participant of one node must carry.
struct NodeCase {
  // Becomes the suffix of the test's name through the naming lambda at instantiation, so it may
  // hold only letters, digits and underscores.
  const char* label;
  bool realtime;
  // Zero means no shared-memory transport is expected; any other value is the expected segment
  // size and makes the transport list two entries long. Real-time cases use zero because that
  // constructor takes no size.
  unsigned int shm_segment_size;
  // Handed to the node constructor unchanged.
  std::vector<std::string> allow_list;
  std::vector<std::string> expected_white_list;
};

class NodeQosTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeQosTest, ParticipantCarriesTheNodeSettings) {
  const auto& c = GetParam();
  // Both holders live at test scope, so whichever node is built, and with it the participant
  // pointer, stays alive through every check below.
  std::unique_ptr<DefaultNode> default_node;
  std::unique_ptr<RealtimeUdpNode> realtime_node;
  dds::DomainParticipant* participant = nullptr;
  if (c.realtime) {
    realtime_node = std::make_unique<RealtimeUdpNode>("rt_node", kTestDomain, c.allow_list);
    participant = realtime_node->participant();
  } else {
    default_node = std::make_unique<DefaultNode>("default_node", c.shm_segment_size, kTestDomain,
                                                 c.allow_list);
    participant = default_node->participant();
  }
  // ASSERT rather than EXPECT, so the test stops before dereferencing a null participant.
  ASSERT_NE(participant, nullptr);
  const dds::DomainParticipantQos qos = participant->get_qos();

  EXPECT_EQ(std::string(qos.name().c_str()), c.realtime ? "rt_node" : "default_node");
  EXPECT_EQ(participant->get_domain_id(), kTestDomain);
  const auto& discovery = qos.wire_protocol().builtin.discovery_config;
  EXPECT_EQ(discovery.discoveryProtocol, compat::kSimpleDiscovery);
  EXPECT_TRUE(discovery.use_SIMPLE_EndpointDiscoveryProtocol);
  EXPECT_EQ(discovery.initial_announcements.count, 100u);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter);
  // With the built-in transports off, only the user transports checked below carry traffic.
  EXPECT_FALSE(qos.transport().use_builtin_transports);

  const auto& transports = qos.transport().user_transports;
  // For example, "default_with_shm" sets 1 << 20 and expects two transports; every other case sets
  // 0 and expects one.
  const size_t expected_count = c.shm_segment_size != 0 ? 2 : 1;
  ASSERT_EQ(transports.size(), expected_count);
  if (c.shm_segment_size != 0) {
    auto shm = std::dynamic_pointer_cast<rtps::SharedMemTransportDescriptor>(transports.front());
    ASSERT_NE(shm, nullptr) << "shared memory must come first";
    EXPECT_EQ(shm->segment_size(), c.shm_segment_size);
  }
  // When there is only one transport, back() is that same entry, so the UDP checks run in every
  // case.
  auto udp = std::dynamic_pointer_cast<rtps::UDPv4TransportDescriptor>(transports.back());
  ASSERT_NE(udp, nullptr) << "UDPv4 must come last";
  EXPECT_EQ(udp->interfaceWhiteList, c.expected_white_list);
  // Only the real-time node sends without blocking.
  EXPECT_EQ(udp->non_blocking_send, c.realtime);
  // The default node's sockets hold a whole 1 MB file; the real-time node keeps the system's.
  const uint32_t buffer_bytes = c.realtime ? 0u : kDefaultNodeSocketBufferBytes;
  EXPECT_EQ(udp->sendBufferSize, buffer_bytes);
  EXPECT_EQ(udp->receiveBufferSize, buffer_bytes);
}

// The naming lambda gives names such as
// Cases/NodeQosTest.ParticipantCarriesTheNodeSettings/realtime_empty_list.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeQosTest,
    ::testing::Values(
        NodeCase{"default_udp_only", false, 0, {"127.0.0.1"}, {"127.0.0.1"}},
        NodeCase{"default_with_shm", false, 1 << 20, {"127.0.0.1"}, {"127.0.0.1"}},
        NodeCase{"default_two_entries", false, 0, {"lo", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}},
        NodeCase{"realtime", true, 0, {"127.0.0.1"}, {"127.0.0.1"}},
        NodeCase{"realtime_two_entries", true, 0, {"127.0.0.1", "lo"}, {"127.0.0.1", "127.0.0.1"}},
        // Inside the test namespace loopback is the only interface, so an empty list is safe.
        NodeCase{"realtime_empty_list", true, 0, {}, {}}),
    [](const auto& info) { return info.param.label; });

TEST(NodeTest, LongNameIsCutTo255Characters) {
  const std::string name(300, 'n');
  DefaultNode node(name, 0, kTestDomain, kLoopbackOnly);
  // A 300-character name must come back as its first 255 characters.
  EXPECT_EQ(std::string(node.participant()->get_qos().name().c_str()), name.substr(0, 255));
}

// Each node gives discovery 100 ms before the caller creates its first endpoint.
TEST(NodeTest, ConstructionWaitsForDiscovery) {
  // Each node is timed on its own, so both pauses are checked separately rather than only their
  // sum.
  const auto start = std::chrono::steady_clock::now();
  DefaultNode default_node("paced_default", 0, kTestDomain, kLoopbackOnly);
  const auto between = std::chrono::steady_clock::now();
  RealtimeUdpNode realtime_node("paced_rt", kTestDomain, kLoopbackOnly);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_GE(between - start, std::chrono::milliseconds(100));
  EXPECT_GE(end - between, std::chrono::milliseconds(100));
}

TEST(NodeTest, RefusedParticipantThrows) {
  // Domains above 232 give port numbers beyond 65535; the library would end the process.
  for (int realtime = 0; realtime < 2; ++realtime) {
    try {
      if (realtime) {
        RealtimeUdpNode node("refused", 233, kLoopbackOnly);
      } else {
        // The second argument is the shared-memory segment size, so this participant would have
        // only UDP.
        DefaultNode node("refused", 0, 233, kLoopbackOnly);
      }
      // Reached only when the constructor returned; the node has already been destroyed at the end
      // of its block.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to create DDS participant");
    }
  }
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
