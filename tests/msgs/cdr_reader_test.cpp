// Decoding of received payloads, the hostile ones included.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs_test_util.h"

namespace {

using namespace norvak::msgs::test;
namespace vyk = norvak_vyk_msgs::msg;
namespace oxa = oxa_msgs::msg;

// The example_states bodies in each encoding and byte order. XCDR2 cuts the bool's padding from 7
// to 3, and big-endian reverses each multibyte value.
const std::string kStatesBody1 =
    "01 00 00 00 00 00 00 00 | 03 00 00 00 00 00 00 00 | 09 00 00 00 | CD CC 4C 3D | 00 00 20 41 "
    "| 00";
const std::string kStatesBody2 =
    "01 00 00 00 | 03 00 00 00 00 00 00 00 | 09 00 00 00 | CD CC 4C 3D | 00 00 20 41 | 00";
const std::string kStatesBody1Be =
    "01 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 03 | 00 09 00 00 | 3D 4C CC CD | 41 20 00 00 "
    "| 00";
const std::string kStatesBody2Be =
    "01 00 00 00 | 00 00 00 00 00 00 00 03 | 00 09 00 00 | 3D 4C CC CD | 41 20 00 00 | 00";

class StatesForms : public ::testing::TestWithParam<std::string> {};

TEST_P(StatesForms, DecodeToTheSameRecord) {
  oxa::RealtimeStates s;
  ASSERT_TRUE(decode_bytes(hex(GetParam()), s));
  EXPECT_TRUE(s.system_status.program_running);
  EXPECT_EQ(s.system_status.timeliness_failures, 3u);
  EXPECT_EQ(s.system_status.ctrl_mode, 9);
  EXPECT_FLOAT_EQ(s.gripper_states.width, 0.05f);
  EXPECT_FLOAT_EQ(s.gripper_states.force, 10.0f);
  EXPECT_FALSE(s.gripper_states.is_moving);
}

// The last form has three extra bytes after the record, and it must still decode, so trailing data
// is ignored.
INSTANTIATE_TEST_SUITE_P(XcdrAndByteOrder, StatesForms,
                         ::testing::Values("00 01 00 00 " + kStatesBody1,
                                           "00 07 00 00 " + kStatesBody2,
                                           "00 00 00 00 " + kStatesBody1Be,
                                           "00 06 00 00 " + kStatesBody2Be,
                                           "00 01 00 00 " + kStatesBody1 + " 77 88 99"));

// The largest uint64 and ctrl_mode 13 must come back exactly from both encodings.
TEST(Reader, ExtremeValuesPassUnchanged) {
  oxa::RealtimeStates s;
  s.system_status.ctrl_mode = 13;
  s.system_status.timeliness_failures = ~std::uint64_t{0};
  for (auto bytes : {x1(s), x2(s)}) {
    oxa::RealtimeStates back;
    ASSERT_TRUE(decode_bytes(bytes, back));
    EXPECT_EQ(back, s);
  }
}

// Covers an empty header, a 3-byte header, a nonzero first byte, and identifiers other than the
// four that StatesForms accepts.
TEST(Reader, UnknownOrShortHeaderFails) {
  for (const char* h : {"", "00 01 00", "01 01 00 00 00", "00 02 00 00 00", "00 03 00 00 00",
                        "00 08 00 00 00", "00 0B 00 00 00"}) {
    oxa::RealtimeStates s;
    EXPECT_FALSE(decode_bytes(hex(h), s)) << h;
  }
}

// Every proper prefix of a valid payload must fail, whatever member it cuts.
template <class T>
void expect_every_prefix_fails(const T& record) {
  // n runs from 0 (empty input) to one byte short, so the input is cut once at every offset, both
  // between members and inside them. The full payload must still decode to an equal record.
  for (auto bytes : {x1(record), x2(record)}) {
    ASSERT_FALSE(bytes.empty());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      T back;
      Bytes cut(bytes.begin(), bytes.begin() + n);
      EXPECT_FALSE(decode_bytes(cut, back)) << "prefix " << n << " of " << bytes.size();
    }
    T back;
    EXPECT_TRUE(decode_bytes(bytes, back));
    EXPECT_EQ(back, record);
  }
}

// Fills sequences of numbers, strings (one of them empty), raw bytes, a nested name, struct
// sequences and a time, so the truncations reach each kind of member.
TEST(Reader, TruncatedPayloadsFail) {
  oxa::RPCRequest req;
  req.procedure_id = 3;
  req.joint_groups = {2, 3};
  req.int_args = {1, -2};
  req.float_args = {0.5f};
  req.string_args = {"plan", ""};
  req.long_string_args = {"long"};
  req.raw_bytes_arg = {1, 2, 3};
  req.tool_params.name = "gripper";
  expect_every_prefix_fails(req);

  vyk::AllBasicStreamData d;
  d.joint_groups = {2};
  d.joint_data.resize(1);
  d.joint_data[0].torque = {1.0f, 2.0f};
  d.cartesian_data.resize(1);
  d.server_time = {5, 6};
  expect_every_prefix_fails(d);

  vyk::EventLog e;
  e.description = "d";
  e.recommended_actions = "ra";
  expect_every_prefix_fails(e);

  oxa::RealtimeStates s;
  expect_every_prefix_fails(s);
}

// The XCDR2 reply with string_container = ["a", "bc"], its DHEADER replaced.
Bytes two_strings_with_dheader(std::uint32_t dheader) {
  vyk::RPCReply r;
  r.string_container = {"a", "bc"};
  Bytes b = x2(r);
  // Body offset 4 is the string sequence's DHEADER, right after the reply's leading 4-byte member.
  // It is written little-endian to match header 00 07, since the unchanged 19 must still decode.
  norvak::msgs::cdr::store(b.data() + 4 + 4, dheader, false);
  return b;
}

class Dheader : public ::testing::TestWithParam<std::pair<std::uint32_t, bool>> {};

TEST_P(Dheader, MustCountExactlyTheElements) {
  vyk::RPCReply r;
  EXPECT_EQ(decode_bytes(two_strings_with_dheader(GetParam().first), r), GetParam().second);
}

// 19 is the exact size from TwoStringsXcdr2, and 18 and 20 are one byte off. 10 covers count 4,
// length 4 and "a" with NUL 2, ending before the padding and the second string.
INSTANTIATE_TEST_SUITE_P(Values, Dheader,
                         ::testing::Values(std::make_pair(19u, true), std::make_pair(18u, false),
                                           std::make_pair(20u, false),
                                           std::make_pair(10u, false),  // ends after "a"
                                           std::make_pair(0u, false),
                                           std::make_pair(0xFFFFFFFFu, false)));

TEST(Reader, DheaderOfStructSequenceIsChecked) {
  oxa::MotionCommands m;
  m.joint_groups = {2};
  m.joint_commands.resize(1);
  Bytes b = x2(m);
  // joint_commands DHEADER sits at body offset 16, after sequence_num and the one group.
  ASSERT_EQ(u32_at(b, 16), 30u);
  // 30 is count 4 plus one default JointCommands of 26 bytes. Writing 26 leaves out the count, so
  // the reader must reject a DHEADER that disagrees with the bytes its elements take.
  norvak::msgs::cdr::store(b.data() + 4 + 16, std::uint32_t{26}, false);
  oxa::MotionCommands back;
  EXPECT_FALSE(decode_bytes(b, back));
}

// Counts and lengths far beyond the payload must fail before anything is allocated.
struct HugeCount {
  const char* name;
  std::function<bool()> decode;
};

void PrintTo(const HugeCount& c, std::ostream* os) {
  *os << c.name;
}

class HugeCounts : public ::testing::TestWithParam<HugeCount> {};

TEST_P(HugeCounts, FailWithoutAllocating) {
  EXPECT_FALSE(GetParam().decode());
}

// Puts the little-endian XCDR1 or XCDR2 header before a hex body that declares a count or length
// far beyond the bytes that follow.
template <class T>
HugeCount huge(const char* name, const std::string& body, bool xcdr2 = false) {
  return HugeCount{name, [=] {
                     T r;
                     return decode_bytes(hex((xcdr2 ? "00 07 00 00 " : "00 01 00 00 ") + body), r);
                   }};
}

// After RPCReply's leading member: FloatCount and StringCount declare 0xFFFFFFFF elements, and
// StringLength declares one string of that length. StructCount gives 0x7FFFFFFF joint_data entries
// after an empty joint_groups at body 36. DheaderCount pairs DHEADER 8 with count 0xFFFFFFFF.
// MemberStringLength gives description that length after level and id.
INSTANTIATE_TEST_SUITE_P(
    Members, HugeCounts,
    ::testing::Values(
        huge<vyk::RPCReply>("FloatCount", "00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00"),
        huge<vyk::RPCReply>("StringCount", "00 00 00 00 FF FF FF FF 01 00 00 00 00"),
        huge<vyk::RPCReply>("StringLength", "00 00 00 00 01 00 00 00 FF FF FF FF 61 00"),
        huge<vyk::AllBasicStreamData>("StructCount", zeros(36) + "00 00 00 00 FF FF FF 7F"),
        huge<vyk::RPCReply>("DheaderCount", "00 00 00 00 08 00 00 00 FF FF FF FF 00 00 00 00",
                            true),
        huge<vyk::EventLog>("MemberStringLength", "00 00 00 00 00 00 00 00 FF FF FF FF")),
    [](const auto& info) { return std::string(info.param.name); });

// Body offset 4 holds the default reply's success bool. The value 0x02 still decodes, and reads as
// true.
TEST(Reader, AnyNonZeroBoolByteReadsTrue) {
  oxa::RPCReply r;
  Bytes b = x1(r);
  b[4 + 4] = 0x02;
  ASSERT_TRUE(decode_bytes(b, r));
  EXPECT_TRUE(r.success);
}

// other's payload, cut by one byte, must fail. target must then keep every original field, so a
// failed decode writes no partial result.
TEST(Reader, FailedDecodeLeavesTheRecordUntouched) {
  vyk::EventLog original;
  original.id = 42;
  original.description = "kept";
  vyk::EventLog target = original;
  vyk::EventLog other;
  other.id = 7;
  other.description = "new";
  Bytes b = x1(other);
  b.pop_back();
  EXPECT_FALSE(decode_bytes(b, target));
  EXPECT_EQ(target, original);
}

TEST(Reader, LongTextIsCutToItsBound) {
  // A reply-side string of 10001 characters read into the bounded element.
  oxa::RPCRequest r;
  r.string_args = {std::string(10001, 'q')};
  Bytes b = x1(r);
  // Move the text from string_args to long_string_args: same bytes, counts swapped.
  // string_args count at 16, long_string_args count follows the string.
  const std::size_t long_count_at = 4 + 20 + 4 + 10002 + 2;  // after the padding
  ASSERT_EQ(norvak::msgs::cdr::load<std::uint32_t>(b.data() + long_count_at, false), 0u);
  // Inserts a zero string_args count, shifts the original count, length and text four bytes later
  // into long_string_args' place, then drops that member's zero count. The total size and all
  // later alignment stay the same.
  Bytes swapped(b.begin(), b.begin() + 4 + 16);
  const Bytes zero4 = hex("00 00 00 00");
  swapped.insert(swapped.end(), zero4.begin(), zero4.end());                     // string_args
  swapped.insert(swapped.end(), b.begin() + 4 + 16, b.begin() + long_count_at);  // long texts
  swapped.insert(swapped.end(), b.begin() + long_count_at + 4, b.end());
  oxa::RPCRequest back;
  ASSERT_TRUE(decode_bytes(swapped, back));
  ASSERT_EQ(back.long_string_args.size(), 1u);
  // The 10001-character element is read as 10000 characters, so an over-long long_string_args
  // element is truncated, not rejected.
  EXPECT_EQ(back.long_string_args[0].size(), 10000u);
  EXPECT_TRUE(back.string_args.empty());
}

}  // namespace
