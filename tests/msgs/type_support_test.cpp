// The type-support classes: constants and the operations the DDS library calls.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/BasicCartesianData.h"
#include "msgs/norvak_vyk_msgs/msg/BasicJointData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/norvak_vyk_msgs/msg/SystemStatus.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "msgs/std_msgs/msg/Bool.h"
#include "msgs_test_util.h"

namespace {

using namespace norvak::msgs::test;
using eprosima::fastdds::dds::XCDR2_DATA_REPRESENTATION;
using eprosima::fastdds::dds::XCDR_DATA_REPRESENTATION;
using Payload = eprosima::fastrtps::rtps::SerializedPayload_t;

// Everything one PubSubType reports about itself: its name, m_typeSize, is_bounded, is_plain for
// each representation, and whether construct_sample succeeded.
struct Constants {
  std::string name;
  std::uint32_t max_size;
  bool bounded;
  bool plain_xcdr1;
  bool plain_xcdr2;
  bool constructs;
};

// actual is a deferred call, so each type's support is built, and its checks fail, inside that
// type's own test instance rather than at instantiation.
struct ConstantsCase {
  Constants expected;
  std::function<Constants()> actual;
};

// gtest prints a parameter with this on failure, so the type name shows instead of a byte dump.
void PrintTo(const ConstantsCase& c, std::ostream* os) {
  *os << c.expected.name;
}

template <class PST>
ConstantsCase row(const char* name, std::uint32_t max, bool bounded, bool p1, bool p2) {
  // The sixth expected field repeats bounded: construct_sample must succeed exactly for bounded
  // types.
  return ConstantsCase{{name, max, bounded, p1, p2, bounded}, [] {
                         PST t;
                         // Raw storage sized and aligned for the record, for construct_sample to
                         // build into.
                         alignas(64) unsigned char memory[sizeof(typename PST::type)];
                         const bool constructs = t.construct_sample(memory);
                         if (constructs) {
                           using T = typename PST::type;
                           auto* sample = reinterpret_cast<T*>(memory);
                           // A built sample must equal a value-initialized record. Its destructor
                           // is run by hand because the storage was not obtained with new.
                           EXPECT_TRUE(*sample == T{});
                           sample->~T();
                         }
                         return Constants{t.getName(),
                                          t.m_typeSize,
                                          t.is_bounded(),
                                          t.is_plain(XCDR_DATA_REPRESENTATION),
                                          t.is_plain(XCDR2_DATA_REPRESENTATION),
                                          constructs};
                       }};
}

class TypeConstants : public ::testing::TestWithParam<ConstantsCase> {};

TEST_P(TypeConstants, MatchTheProtocol) {
  // Calling actual here puts any EXPECT inside the row lambda under this test.
  const Constants a = GetParam().actual();
  const Constants& e = GetParam().expected;
  EXPECT_EQ(a.name, e.name);
  EXPECT_EQ(a.max_size, e.max_size) << e.name;
  EXPECT_EQ(a.bounded, e.bounded) << e.name;
  EXPECT_EQ(a.plain_xcdr1, e.plain_xcdr1) << e.name;
  EXPECT_EQ(a.plain_xcdr2, e.plain_xcdr2) << e.name;
  EXPECT_EQ(a.constructs, e.constructs) << e.name;
}

namespace oxa = oxa_msgs::msg;
namespace vyk = norvak_vyk_msgs::msg;

// The columns are the name, the maximum size in bytes, bounded, plain in XCDR1 and plain in XCDR2.
// Plainness can differ by representation: oxa SystemStatus is plain only in XCDR1, while
// GripperStates is plain in both.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, TypeConstants,
    ::testing::Values(
        row<oxa::SystemStatusPubSubType>("oxa_msgs::msg::dds_::SystemStatus_", 24, true, true,
                                         false),
        row<oxa::GripperStatesPubSubType>("oxa_msgs::msg::dds_::GripperStates_", 16, true, true,
                                          true),
        row<oxa::RealtimeStatesPubSubType>("oxa_msgs::msg::dds_::RealtimeStates_", 36, true, false,
                                           false),
        row<oxa::ToolParamsPubSubType>("oxa_msgs::msg::dds_::ToolParams_", 332, false, false,
                                       false),
        row<oxa::RPCRequestPubSubType>("oxa_msgs::msg::dds_::RPCRequest_", 1040400, false, false,
                                       false),
        row<oxa::RPCReplyPubSubType>("oxa_msgs::msg::dds_::RPCReply_", 1000360, false, false,
                                     false),
        row<oxa::JointCommandsPubSubType>("oxa_msgs::msg::dds_::JointCommands_", 32, false, false,
                                          false),
        row<oxa::CartesianCommandsPubSubType>("oxa_msgs::msg::dds_::CartesianCommands_", 120, true,
                                              true, true),
        row<oxa::MotionCommandsPubSubType>("oxa_msgs::msg::dds_::MotionCommands_", 32, false, false,
                                           false),
        row<vyk::RPCRequestPubSubType>("norvak_vyk_msgs::msg::dds_::RPCRequest_", 8, true, true,
                                       true),
        row<vyk::RPCReplyPubSubType>("norvak_vyk_msgs::msg::dds_::RPCReply_", 20, false, false,
                                     false),
        row<vyk::EventLogPubSubType>("norvak_vyk_msgs::msg::dds_::EventLog_", 1052, false, false,
                                     false),
        row<vyk::SystemStatusPubSubType>("norvak_vyk_msgs::msg::dds_::SystemStatus_", 40, true,
                                         true, true),
        row<vyk::BasicJointDataPubSubType>("norvak_vyk_msgs::msg::dds_::BasicJointData_", 52, false,
                                           false, false),
        row<vyk::BasicCartesianDataPubSubType>("norvak_vyk_msgs::msg::dds_::BasicCartesianData_",
                                               156, true, true, true),
        row<vyk::AllBasicStreamDataPubSubType>("norvak_vyk_msgs::msg::dds_::AllBasicStreamData_",
                                               68, false, false, false),
        row<std_msgs::msg::BoolPubSubType>("std_msgs::msg::dds_::Bool_", 8, true, true, true),
        row<builtin_interfaces::msg::TimePubSubType>("builtin_interfaces::msg::dds_::Time_", 12,
                                                     true, true, true)));

// The maximum size of a bounded type really bounds it: a record at its largest fits.
TEST(TypeSupport, BoundedMaximumsHold) {
  oxa::RealtimeStatesPubSubType t;
  oxa::RealtimeStates s;
  // The size counted for the record must stay within m_typeSize (36) in either representation.
  EXPECT_LE(t.calculate_serialized_size(&s, XCDR_DATA_REPRESENTATION), t.m_typeSize);
  EXPECT_LE(t.calculate_serialized_size(&s, XCDR2_DATA_REPRESENTATION), t.m_typeSize);
}

TEST(TypeSupport, SerializeWritesTheRequestedRepresentation) {
  std_msgs::msg::BoolPubSubType t;
  std_msgs::msg::Bool b;
  // A payload of m_typeSize (8) bytes is enough for either encoding.
  Payload p(t.m_typeSize);
  ASSERT_TRUE(t.serialize(&b, p, XCDR_DATA_REPRESENTATION));
  // Four header bytes, then the single false byte. The header's first two bytes differ between
  // representations: 00 01 here, 00 07 below.
  EXPECT_EQ(Bytes(p.data, p.data + p.length), hex("00 01 00 00 00"));
  EXPECT_EQ(p.encapsulation, CDR_LE);
  ASSERT_TRUE(t.serialize(&b, p, XCDR2_DATA_REPRESENTATION));
  EXPECT_EQ(Bytes(p.data, p.data + p.length), hex("00 07 00 00 00"));
  // The size counts the header too: 4 + 1 = 5.
  EXPECT_EQ(t.calculate_serialized_size(&b, XCDR_DATA_REPRESENTATION), 5u);
  EXPECT_EQ(t.calculate_serialized_size(&b, XCDR2_DATA_REPRESENTATION), 5u);
}

TEST(TypeSupport, LibraryEntryPointsUseXcdr1LittleEndian) {
  oxa::MotionCommandsPubSubType t;
  oxa::MotionCommands m;
  m.sequence_num = 5;
  m.joint_groups = {2};
  m.joint_commands.resize(1);
  // getSerializedSizeProvider returns a callable. Its value matches the XCDR1 encoding, as do the
  // bytes from the void* and payload-pointer overloads below.
  const std::uint32_t size = t.getSerializedSizeProvider(&m)();
  EXPECT_EQ(size, x1(m).size());
  Payload p(size);
  ASSERT_TRUE(t.serialize(static_cast<void*>(&m), &p));
  EXPECT_EQ(Bytes(p.data, p.data + p.length), x1(m));
  oxa::MotionCommands back;
  ASSERT_TRUE(t.deserialize(&p, &back));
  EXPECT_EQ(back, m);
}

TEST(TypeSupport, TooSmallPayloadFailsAndKeepsItsLength) {
  oxa::RPCRequestPubSubType t;
  oxa::RPCRequest r;
  r.raw_bytes_arg.assign(100, 1);
  // length is preset to 17 so the test can tell whether a failed serialize overwrote it. The
  // 100-byte argument cannot fit in 64 bytes.
  Payload p(64);
  p.length = 17;
  EXPECT_FALSE(t.serialize(&r, p, XCDR_DATA_REPRESENTATION));
  EXPECT_EQ(p.length, 17u);
  // A name with an embedded NUL cannot be encoded at any payload size. calculate_serialized_size
  // then reports 0 rather than a length.
  r.tool_params.name = std::string("a\0b", 3);
  Payload big(4096);
  EXPECT_FALSE(t.serialize(&r, big, XCDR_DATA_REPRESENTATION));
  EXPECT_EQ(t.calculate_serialized_size(&r, XCDR_DATA_REPRESENTATION), 0u);
}

TEST(TypeSupport, DeserializeReportsTheByteOrderFound) {
  oxa::RealtimeStatesPubSubType t;
  // Big-endian bytes under an encapsulation that claims CDR_LE. deserialize goes by the bytes and
  // rewrites encapsulation to CDR_BE.
  const Bytes be =
      norvak::msgs::cdr::encode(oxa::RealtimeStates{}, norvak::msgs::cdr::Encoding::kXcdr2,
                                norvak::msgs::cdr::ByteOrder::kBig);
  Payload p(static_cast<std::uint32_t>(be.size()));
  std::copy(be.begin(), be.end(), p.data);
  p.length = static_cast<std::uint32_t>(be.size());
  p.encapsulation = CDR_LE;
  oxa::RealtimeStates s;
  ASSERT_TRUE(t.deserialize(p, &s));
  EXPECT_EQ(p.encapsulation, CDR_BE);
  // One byte short truncates the record, so decoding fails.
  p.length -= 1;
  EXPECT_FALSE(t.deserialize(p, &s));
}

TEST(TypeSupport, DataLifecycleAndKeys) {
  vyk::AllBasicStreamDataPubSubType t;
  // create_data must yield a value-initialized record that delete_data can free.
  void* data = t.create_data();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(*static_cast<vyk::AllBasicStreamData*>(data) == vyk::AllBasicStreamData{});
  eprosima::fastrtps::rtps::InstanceHandle_t handle;
  Payload p(16);
  // This type has no key: both compute_key forms and getKey return false, the handle stays
  // undefined, and m_isGetKeyDefined is false.
  EXPECT_FALSE(t.compute_key(data, handle, false));
  EXPECT_FALSE(t.compute_key(p, handle, true));
  EXPECT_FALSE(t.getKey(data, &handle, false));
  EXPECT_FALSE(handle.isDefined());
  t.delete_data(data);
  // A null pointer must be accepted by delete_data.
  t.delete_data(nullptr);
  EXPECT_FALSE(t.m_isGetKeyDefined);
  alignas(64) unsigned char memory[sizeof(vyk::AllBasicStreamData)] = {};
  // Unbounded, so construct_sample refuses, as in its row of the table.
  EXPECT_FALSE(t.construct_sample(memory));
}

}  // namespace
