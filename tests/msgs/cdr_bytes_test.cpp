// Exact wire bytes and sizes of the message records.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/std_msgs/msg/Bool.h"
#include "msgs_test_util.h"

namespace {

using namespace norvak::msgs::test;
namespace vyk = norvak_vyk_msgs::msg;
namespace oxa = oxa_msgs::msg;

// Encapsulation headers put before each payload: 00 01 is little-endian XCDR1 and 00 07 is
// little-endian XCDR2. The reader tests accept 00 00 and 00 06 as the big-endian forms. The two
// option bytes stay zero.
const std::string kH1 = "00 01 00 00 ";
const std::string kH2 = "00 07 00 00 ";

// Sets members in both nested records so that each one shows in the expected bytes. The float
// width 0.05f encodes as CD CC 4C 3D and force 10.0f as 00 00 20 41.
oxa::RealtimeStates example_states() {
  oxa::RealtimeStates s;
  s.system_status.program_running = true;
  s.system_status.timeliness_failures = 3;
  s.system_status.ctrl_mode = 9;
  s.gripper_states.width = 0.05f;
  s.gripper_states.force = 10.0f;
  s.gripper_states.is_moving = false;
  return s;
}

// One group and one JointCommands with two torques, with cartesian_commands left empty, so the
// bytes show both a filled and an empty struct sequence.
oxa::MotionCommands example_motion() {
  oxa::MotionCommands m;
  m.sequence_num = 5;
  m.joint_groups = {2};
  oxa::JointCommands jc;
  jc.tau_d = {1.0f, 2.0f};
  m.joint_commands = {jc};
  return m;
}

// In XCDR1 this body is 108 bytes, or 112 with the header, as EncodedSize expects: procedure_id 4,
// empty joint_groups count 4, int_args count and value 8, four zero counts 16, the empty tool name
// 5, padding 3, then 68 zero bytes.
oxa::RPCRequest request_with_int_arg() {
  oxa::RPCRequest r;
  r.procedure_id = 7;
  r.int_args = {9};
  return r;
}

// A sequence element that holds a NUL is written only up to it, so "ab\0c" becomes length 3
// "ab\0". A string member with a NUL instead makes encoding fail.
vyk::RPCReply reply_with_strings(std::vector<std::string> strings) {
  vyk::RPCReply r;
  r.string_container = std::move(strings);
  return r;
}

// The bars in expected only group the bytes by member. encode runs when the test runs, not when
// the case list is built.
struct BytesCase {
  const char* name;
  std::function<Bytes()> encode;
  std::string expected;
};

// Lets gtest name a failing case by its label instead of printing the std::function.
void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << c.name;
}

class WireBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(WireBytes, EncodesExactly) {
  // Compares hex text rather than raw bytes, so a mismatch prints both byte strings side by side.
  EXPECT_EQ(to_hex(GetParam().encode()), to_hex(hex(GetParam().expected)));
}

// RealtimeStates in XCDR1 puts 7 padding bytes after the bool, because its uint64 aligns to 8
// there; XCDR2 puts only 3. ctrl_mode is two bytes plus two padding bytes before the float width,
// as 00 09 00 00 in the big-endian case shows. No length word comes before this XCDR2 struct.
INSTANTIATE_TEST_SUITE_P(
    Records, WireBytes,
    ::testing::Values(
        BytesCase{"BoolXcdr1", [] { return x1(std_msgs::msg::Bool{}); }, kH1 + "00"},
        BytesCase{"BoolXcdr2", [] { return x2(std_msgs::msg::Bool{}); }, kH2 + "00"},
        BytesCase{"RealtimeStatesXcdr1", [] { return x1(example_states()); },
                  kH1 + "01 00 00 00 00 00 00 00 | 03 00 00 00 00 00 00 00 | 09 00 00 00 |" +
                      " CD CC 4C 3D | 00 00 20 41 | 00"},
        BytesCase{"RealtimeStatesXcdr2", [] { return x2(example_states()); },
                  kH2 + "01 00 00 00 | 03 00 00 00 00 00 00 00 | 09 00 00 00 |" +
                      " CD CC 4C 3D | 00 00 20 41 | 00"},
        BytesCase{"Time",
                  [] {
                    // nanosec 500000000 is 0x1DCD6500, so it appears as 00 65 CD 1D after sec 1.
                    return x1(builtin_interfaces::msg::Time{1, 500000000});
                  },
                  kH1 + "01 00 00 00 00 65 CD 1D"},
        BytesCase{"NegativeTime",
                  [] {
                    // sec -1 and nanosec 4294967295 both come out as four FF bytes.
                    return x2(builtin_interfaces::msg::Time{-1, 4294967295u});
                  },
                  kH2 + "FF FF FF FF FF FF FF FF"},
        BytesCase{"DataQueryRequest", [] { return x1(vyk::RPCRequest{3}); }, kH1 + "03 00"},
        BytesCase{"OperationRequestXcdr1", [] { return x1(request_with_int_arg()); },
                  kH1 + "07 00 00 00 | 00 00 00 00 | 01 00 00 00 09 00 00 00 |" + zeros(16) +
                      "| 01 00 00 00 00 | 00 00 00 |" + zeros(68)},
        BytesCase{"OperationRequestOneNameXcdr2",
                  [] {
                    // The XCDR2 string sequence gets DHEADER 0x0E = 14: count 4, length 4, and
                    // "abcde" with NUL 6. The two padding bytes after it lie outside that count.
                    // The empty long_string_args still carries DHEADER 4, which covers only its
                    // zero count.
                    oxa::RPCRequest r;
                    r.string_args = {"abcde"};
                    return x2(r);
                  },
                  kH2 + "00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 |" +
                      " 0E 00 00 00 01 00 00 00 06 00 00 00 61 62 63 64 65 00 | 00 00 |" +
                      " 04 00 00 00 00 00 00 00 | 00 00 00 00 | 01 00 00 00 00 00 00 00 |" +
                      zeros(68)},
        BytesCase{"MotionCommandsXcdr1", [] { return x1(example_motion()); },
                  kH1 + "05 00 00 00 00 00 00 00 | 01 00 00 00 02 00 | 00 00 | 01 00 00 00 |" +
                      " 02 00 00 00 00 00 80 3F 00 00 00 40 |" + zeros(20) +
                      "| 00 00 | 00 00 | 00 00 00 00"},
        BytesCase{"MotionCommandsXcdr2", [] { return x2(example_motion()); },
                  kH2 + "05 00 00 00 00 00 00 00 | 01 00 00 00 02 00 | 00 00 | 26 00 00 00 |" +
                      " 01 00 00 00 | 02 00 00 00 00 00 80 3F 00 00 00 40 |" + zeros(20) +
                      "| 00 00 | 00 00 | 04 00 00 00 | 00 00 00 00"},
        BytesCase{"EventLogLevelAndId",
                  [] {
                    // level and id fill the first eight bytes. Each of the four empty strings is
                    // length 1 with only its NUL, padded to 4 except the last. That gives 37 body
                    // bytes, the 41 in EncodedSize.
                    vyk::EventLog e;
                    e.level = 4;
                    e.id = -1;
                    return x1(e);
                  },
                  kH1 + "04 00 00 00 FF FF FF FF | 01 00 00 00 00 00 00 00 |" +
                      " 01 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 | 01 00 00 00 00"},
        BytesCase{"TwoStringsXcdr2",
                  [] {
                    // DHEADER 0x13 = 19 covers count 4, "a" as length 4 + 2 bytes + 2 padding, and
                    // "bc" as length 4 + 3 bytes. The one padding byte before the float count lies
                    // outside it.
                    return x2(reply_with_strings({"a", "bc"}));
                  },
                  kH2 + "00 00 00 00 | 13 00 00 00 | 02 00 00 00 | 02 00 00 00 61 00 00 00 |" +
                      " 03 00 00 00 62 63 00 | 00 | 00 00 00 00"},
        BytesCase{"ElementCutAtNul",
                  [] { return x1(reply_with_strings({std::string("ab\0c", 4)})); },
                  kH1 + "00 00 00 00 | 01 00 00 00 | 03 00 00 00 61 62 00 | 00 | 00 00 00 00"},
        BytesCase{"EmptyStringElement", [] { return x1(reply_with_strings({""})); },
                  kH1 + "00 00 00 00 | 01 00 00 00 | 01 00 00 00 00 | 00 00 00 | 00 00 00 00"},
        BytesCase{"SafetyStateAndInputs",
                  [] {
                    // safety_state takes two signed bytes after a zero two-byte member. The fixed
                    // safety_inputs array has no count and one byte per bool, so entries 5 and 7
                    // show as 01 at body offsets 9 and 11.
                    vyk::SystemStatus s;
                    s.safety_state = -1;
                    s.safety_inputs[5] = true;
                    s.safety_inputs[7] = true;
                    return x1(s);
                  },
                  kH1 + "00 00 FF FF | 00 00 00 00 00 01 00 01 |" + zeros(24)},
        BytesCase{"RealtimeStatesBigEndianXcdr1",
                  [] {
                    // Big-endian XCDR1 has header 00 00 and reverses every multibyte value, while
                    // the padding stays in the same places.
                    return norvak::msgs::cdr::encode(example_states(),
                                                     norvak::msgs::cdr::Encoding::kXcdr1,
                                                     norvak::msgs::cdr::ByteOrder::kBig);
                  },
                  "00 00 00 00 01 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 03 | 00 09 00 00 |"
                  " 3D 4C CC CD | 41 20 00 00 | 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoded sizes, header included, in XCDR1 and XCDR2.
struct SizeCase {
  const char* name;
  std::function<Bytes(norvak::msgs::cdr::Encoding)> encode;
  std::function<std::size_t(norvak::msgs::cdr::Encoding)> size;
  std::size_t xcdr1;
  std::size_t xcdr2;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

// Both callables build their own record from the same factory, so encode and encoded_size measure
// identical input.
template <class T>
SizeCase size_case(const char* name, std::function<T()> make, std::size_t s1, std::size_t s2) {
  return SizeCase{
      name, [make](norvak::msgs::cdr::Encoding e) { return norvak::msgs::cdr::encode(make(), e); },
      [make](norvak::msgs::cdr::Encoding e) { return norvak::msgs::cdr::encoded_size(make(), e); },
      s1, s2};
}

// For each group, adds one BasicJointData, with every sequence set through members() to joints
// copies of 1.5f, and one default cartesian entry. Each extra group therefore adds a fixed number
// of bytes.
vyk::AllBasicStreamData stream_sample(std::vector<std::uint16_t> groups, std::size_t joints) {
  vyk::AllBasicStreamData d;
  d.joint_groups = groups;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    vyk::BasicJointData j;
    vyk::BasicJointData::members(j, [&](auto&... seq) { ((seq.assign(joints, 1.5f)), ...); });
    d.joint_data.push_back(j);
    d.cartesian_data.emplace_back();
  }
  return d;
}

// Seven torques instead of two add 20 bytes: 64 becomes 84 in XCDR1 and 72 becomes 92 in XCDR2.
oxa::MotionCommands torque_command() {
  oxa::MotionCommands m;
  m.joint_groups = {2};
  oxa::JointCommands jc;
  jc.tau_d.assign(7, 0.5f);
  m.joint_commands = {jc};
  return m;
}

// Takes the default motion's 20 body bytes, adds one group padded to 4 and one default
// CartesianCommands of 116 body bytes: 140 plus the header is 144. XCDR2 adds the DHEADERs of the
// two struct sequences, giving 152.
oxa::MotionCommands cartesian_command() {
  oxa::MotionCommands m;
  m.joint_groups = {2};
  m.cartesian_commands.emplace_back();
  return m;
}

class EncodedSize : public ::testing::TestWithParam<SizeCase> {};

// Checks the actual encoded length and the encoded_size prediction against the same numbers, so
// the two cannot drift apart.
TEST_P(EncodedSize, MatchesLayoutInBothEncodings) {
  using norvak::msgs::cdr::Encoding;
  const auto& c = GetParam();
  EXPECT_EQ(c.encode(Encoding::kXcdr1).size(), c.xcdr1);
  EXPECT_EQ(c.encode(Encoding::kXcdr2).size(), c.xcdr2);
  EXPECT_EQ(c.size(Encoding::kXcdr1), c.xcdr1);
  EXPECT_EQ(c.size(Encoding::kXcdr2), c.xcdr2);
}

// Default motion: sequence_num 8 plus three zero counts is a 20-byte body, 24 with the header, and
// XCDR2 adds two DHEADERs for 32. SystemStatus is 22 against 18 only because of the uint64
// padding.
INSTANTIATE_TEST_SUITE_P(
    Records, EncodedSize,
    ::testing::Values(
        size_case<std_msgs::msg::Bool>(
            "Bool", [] { return std_msgs::msg::Bool{}; }, 5, 5),
        size_case<builtin_interfaces::msg::Time>(
            "Time", [] { return builtin_interfaces::msg::Time{}; }, 12, 12),
        size_case<oxa::SystemStatus>(
            "SystemStatus", [] { return oxa::SystemStatus{}; }, 22, 18),
        size_case<oxa::RealtimeStates>("RealtimeStates", example_states, 33, 29),
        size_case<oxa::RPCRequest>(
            "DefaultRequest", [] { return oxa::RPCRequest{}; }, 108, 116),
        size_case<oxa::RPCReply>(
            "DefaultReply", [] { return oxa::RPCReply{}; }, 104, 108),
        size_case<oxa::RPCRequest>("RequestWithIntArg", request_with_int_arg, 112, 120),
        size_case<oxa::MotionCommands>(
            "DefaultMotion", [] { return oxa::MotionCommands{}; }, 24, 32),
        size_case<oxa::MotionCommands>("ExampleMotion", example_motion, 64, 72),
        size_case<oxa::MotionCommands>("TorqueSevenJoints", torque_command, 84, 92),
        size_case<oxa::MotionCommands>("CartesianOneGroup", cartesian_command, 144, 152),
        size_case<oxa::JointCommands>(
            "DefaultJointCommands", [] { return oxa::JointCommands{}; }, 30, 30),
        size_case<oxa::CartesianCommands>(
            "CartesianCommands", [] { return oxa::CartesianCommands{}; }, 120, 120),
        size_case<vyk::RPCRequest>(
            "DataQueryRequest", [] { return vyk::RPCRequest{3}; }, 6, 6),
        size_case<vyk::RPCReply>(
            "EmptyDataQueryReply", [] { return vyk::RPCReply{}; }, 16, 20),
        size_case<vyk::RPCReply>(
            "DataQueryReplyWithValues",
            [] {
              // Body: leading member 4, count 4, length 4, "abc" with NUL 4, float count 4 and six
              // floats 24. That is 44, or 48 with the header; XCDR2 adds the string sequence's
              // DHEADER for 52.
              auto r = reply_with_strings({"abc"});
              r.float_container.assign(6, 1.0f);
              return r;
            },
            48, 52),
        size_case<vyk::EventLog>(
            "DefaultEventLog", [] { return vyk::EventLog{}; }, 41, 41),
        size_case<vyk::SystemStatus>(
            "StreamSystemStatus", [] { return vyk::SystemStatus{}; }, 40, 40),
        size_case<vyk::AllBasicStreamData>(
            "DefaultStream", [] { return vyk::AllBasicStreamData{}; }, 60, 68),
        size_case<vyk::AllBasicStreamData>(
            "StreamOneGroup", [] { return stream_sample({2}, 7); }, 600, 608),
        size_case<vyk::AllBasicStreamData>(
            "StreamTwoGroups",
            [] {
              // The groups take 4 bytes either way (one uint16 plus padding, or two). Each group
              // adds 384 bytes of joint data and 152 of cartesian data: 60 + 540 = 600 and 60 +
              // 1076 = 1136.
              return stream_sample({3, 4}, 7);
            },
            1136, 1144)),
    [](const auto& info) { return std::string(info.param.name); });

// Positions of members inside a layout.
TEST(WireLayout, StreamDheadersCountTheElements) {
  // u32_at counts from the body start: joint_groups count at 36, the group at 40, padding to 44.
  // 388 is count 4 plus 384 bytes of joint data, and 392 skips that DHEADER and its contents.
  const Bytes one = x2(stream_sample({2}, 7));
  EXPECT_EQ(u32_at(one, 44), 388u);        // joint_data DHEADER right after the 2-byte group
  EXPECT_EQ(u32_at(one, 44 + 392), 156u);  // cartesian_data DHEADER
  const Bytes two = x2(stream_sample({3, 4}, 7));
  // Two groups double the element bytes: 4 + 2 × 384 = 772 and 4 + 2 × 152 = 308.
  EXPECT_EQ(u32_at(two, 44), 772u);
  EXPECT_EQ(u32_at(two, 44 + 776), 308u);
  EXPECT_EQ(u32_at(x1(stream_sample({2}, 7)), 44), 1u);  // XCDR1: the count itself
}

TEST(WireLayout, StringMembersStartOnFourByteBoundaries) {
  vyk::EventLog e;
  e.description = "abc";
  const Bytes b = x1(e);
  // After level and id, body offset 8 holds description's length 4 ("abc" and NUL). The NUL sits
  // at 15, so consequences' length starts at 16 without padding.
  EXPECT_EQ(u32_at(b, 8), 4u);
  EXPECT_EQ(b[4 + 15], 0);          // NUL of the description
  EXPECT_EQ(u32_at(b, 16), 1u);     // consequences
  e.description.assign(1000, 'x');  // longer than the size budget, written in full
  vyk::EventLog back;
  ASSERT_TRUE(decode_bytes(x1(e), back));
  EXPECT_EQ(back.description.size(), 1000u);
}

// The bool at body offset 0 puts the uint64 at 8 in XCDR1 but at 4 in XCDR2. Its low byte 0x08
// comes first.
TEST(WireLayout, Uint64AlignsToEightOnlyInXcdr1) {
  oxa::SystemStatus s;
  s.timeliness_failures = 0x0102030405060708ull;
  EXPECT_EQ(x1(s)[4 + 8], 0x08);
  EXPECT_EQ(x2(s)[4 + 4], 0x08);
}

// A NUL inside a string member makes both encodings return an empty buffer and makes encoded_size
// 0. A sequence element with a NUL is cut at it instead.
TEST(WireLayout, StringMemberWithNulCannotBeEncoded) {
  vyk::EventLog e;
  e.consequences = std::string("ab\0c", 4);
  EXPECT_TRUE(x1(e).empty());
  EXPECT_EQ(norvak::msgs::cdr::encoded_size(e, norvak::msgs::cdr::Encoding::kXcdr1), 0u);
  oxa::RPCRequest r;
  r.tool_params.name = std::string("t\0", 2);
  EXPECT_TRUE(x2(r).empty());
}

// Five long strings and 1000001 raw bytes come back unchanged, so neither side limits these
// sequence lengths.
TEST(WireLayout, SequenceBoundsAreNotEnforced) {
  oxa::RPCRequest r;
  r.long_string_args = {"a", "b", "c", "d", "e"};
  r.raw_bytes_arg.assign(1000001, 0x5A);
  oxa::RPCRequest back;
  ASSERT_TRUE(decode_bytes(x2(r), back));
  EXPECT_EQ(back, r);
}

}  // namespace
