// The stream services' sample handling, driven through their listener callbacks without a
// network: what a query returns for a given sample, and what a malformed sample does.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/motion_commands_pub.h"
#include "client/realtime_states_sub.h"
#include "client/vyk_data_stream.h"
#include "client/vyk_log_event.h"
#include "log_capture.h"

namespace norvak::oxa_impl {
namespace {

using norvak::oxa::JointGroup;
using norvak::test::LogCapture;
using spdlog::level::level_enum;

// Exact error text expected when a sample names group 5, which the stream rejects as an invalid
// joint group index; the malformed-sample cases compare log lines against it verbatim, so the
// message and this constant must change together.
const std::string kInvalidGroup5 =
    "[norvak::oxa::Robot] The received data contains invalid joint group index [5]";
// Expected text when one group index appears twice in a sample; it is the first line the
// repeated_group case expects from each query.
const std::string kDuplicateGroup2 =
    "[norvak::oxa::Robot] The received data contains duplicate joint group index [2]";

// Builds one joint-data entry whose values encode both the entry's base and the joint index: joint
// i gets link_position base + i, and each other per-joint list gets the same value shifted by a
// fixed offset. For example, base 100, joint 2 gives link_position 102, torque 105 and temperature
// 110, so a test can tell which entry and which list a value came from.
norvak_vyk_msgs::msg::BasicJointData JointData(float base, size_t joints = 7) {
  norvak_vyk_msgs::msg::BasicJointData d;
  for (size_t i = 0; i < joints; ++i) {
    const float v = base + static_cast<float>(i);
    d.link_position.push_back(v);
    d.motor_position.push_back(v + 0.5f);
    d.link_velocity.push_back(v + 1);
    d.motor_velocity.push_back(v + 2);
    d.torque.push_back(v + 3);
    d.torque_dot.push_back(v + 4);
    d.torque_ext.push_back(v + 5);
    d.torque_interact.push_back(v + 6);
    d.torque_des.push_back(v + 7);
    d.temperature.push_back(v + 8);
  }
  // Contact force and position hold three values each, base to base + 2 and base + 3 to base + 5;
  // with base 100 the positions are 103, 104, 105, as FillsEveryFieldWithExactFloatWidening
  // checks.
  d.link_contact_force = {base, base + 1, base + 2};
  d.link_contact_pos = {base + 3, base + 4, base + 5};
  return d;
}

// Cartesian counterpart of JointData: flange_pose element i is base + i, and the twist, local
// wrench, raw local wrench and raw sensor lists start at base + 10, + 20, + 30 and + 40, so no two
// fields share a value.
norvak_vyk_msgs::msg::BasicCartesianData CartData(float base) {
  norvak_vyk_msgs::msg::BasicCartesianData c{};
  for (size_t i = 0; i < 7; ++i) c.flange_pose[i] = base + static_cast<float>(i);
  // tcp_pose always ends with the quaternion (1, 0, 0, 0), the identity orientation, so the
  // world-frame wrenches derived from it must equal the local ones.
  c.tcp_pose = {0.1f, 0.2f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < 6; ++i) {
    c.tcp_twist[i] = base + 10 + static_cast<float>(i);
    c.tcp_wrench_local[i] = base + 20 + static_cast<float>(i);
    c.raw_tcp_wrench_local[i] = base + 30 + static_cast<float>(i);
    c.raw_ft_sensor[i] = base + 40 + static_cast<float>(i);
  }
  return c;
}

// A sample whose group i carries data built from base 100 * (i + 1).
norvak_vyk_msgs::msg::AllBasicStreamData Sample(const std::vector<uint16_t>& groups,
                                                size_t joint_entries, size_t cart_entries) {
  // Group indices and entry counts are set independently so that malformed samples can be built;
  // entry i gets base 100 * (i + 1), e.g. the second entry base 200. server_time is fixed at 12 s
  // and 345 ns, which each group's timestamp must reproduce.
  norvak_vyk_msgs::msg::AllBasicStreamData s;
  s.joint_groups = groups;
  for (size_t i = 0; i < joint_entries; ++i) s.joint_data.push_back(JointData(100.0f * (i + 1)));
  for (size_t i = 0; i < cart_entries; ++i) s.cartesian_data.push_back(CartData(100.0f * (i + 1)));
  s.server_time.sec = 12;
  s.server_time.nanosec = 345;
  return s;
}

// Fixture that feeds samples straight into the stream's listener callback, without any network,
// and captures every log line written meanwhile.
class VYKDataStreamTest : public ::testing::Test {
 protected:
  // Mimics an arrival by writing the sample into the buffer the callback reads, then running the
  // callback; reversing the two steps would make the callback process the previous buffer.
  void Deliver(const norvak_vyk_msgs::msg::AllBasicStreamData& sample) {
    stream.sample_buffer = sample;
    stream.SubCallback();
  }
  // log is declared before stream, so it is constructed first and destroyed last, and it exists
  // for the stream's whole lifetime.
  LogCapture log;
  VYKDataStream stream;
};

// Before any sample, every query answers with zeros or empty containers and logs nothing.
TEST_F(VYKDataStreamTest, BeforeFirstSampleEverythingIsEmptyAndSilent) {
  EXPECT_EQ(static_cast<int>(stream.GetSystemState()), 0);
  EXPECT_EQ(static_cast<int>(stream.SafetyBoardState()), 0);
  EXPECT_EQ(stream.SafetyInputs(), (std::array<bool, 8>{}));
  EXPECT_EQ(stream.GetDigitalInput(), (std::array<bool, 24>{}));
  EXPECT_TRUE(stream.GetJointGroups().empty());
  EXPECT_TRUE(stream.GetRobotStates().empty());
  EXPECT_FALSE(stream.ReadRobotStates().refused);  // no groups, none of them moving
  EXPECT_TRUE(stream.GetMultiContactForces().empty());
  EXPECT_TRUE(stream.GetMultiContactPositions().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(stream.received_count.load(), 0u);
}

// Every sample counts as a sign that the stream runs, a repeated or a malformed one too.
TEST_F(VYKDataStreamTest, CountsEverySample) {
  // Three deliveries, the second identical to the first and the third naming invalid group 5; each
  // one raises received_count by one.
  Deliver(Sample({2}, 1, 1));
  Deliver(Sample({2}, 1, 1));
  Deliver(Sample({5}, 1, 1));
  EXPECT_EQ(stream.received_count.load(), 3u);
}

// One mapping case: the group indices of a sample, and for each resulting JointGroup key the index
// of the entry its data must come from.
struct GroupCase {
  const char* name;
  std::vector<uint16_t> groups;
  // expected key -> index of the entry it is filled from
  std::map<JointGroup, size_t> expected;
};

// Runs the fixture once per GroupCase, using the case name as the test name.
class GroupMappingTest : public VYKDataStreamTest,
                         public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupMappingTest, EachGroupTakesItsOwnEntry) {
  const GroupCase& c = GetParam();
  // Gives as many joint and cartesian entries as groups, so each sample here is well formed.
  Deliver(Sample(c.groups, c.groups.size(), c.groups.size()));
  const auto states = stream.GetRobotStates();
  ASSERT_EQ(states.size(), c.expected.size());
  // The states are walked in their own key order alongside the std::map of expectations, so they
  // must come back in the same key order; each step checks the key before the values.
  auto it = states.begin();
  for (const auto& [group, index] : c.expected) {
    ASSERT_EQ(it->first, group);
    // The entry index maps back to its base: entry 1 means 200, so q[0], taken from link_position
    // of joint 0, and flange_pose[0] must both equal 200 when that entry fed the group.
    const float base = 100.0f * (index + 1);
    EXPECT_EQ(it->second.q.front(), static_cast<double>(base)) << c.name;
    EXPECT_EQ(it->second.flange_pose[0], static_cast<double>(base)) << c.name;
    ++it;
  }
  const auto forces = stream.GetMultiContactForces();
  ASSERT_EQ(forces.size(), c.expected.size());
  for (const auto& [group, index] : c.expected) {
    // Contact forces are keyed by the same groups; element 0 is link_contact_force[0], which
    // equals the entry's base.
    EXPECT_EQ(forces.at(group).front(), 100.0f * (index + 1));
  }
  EXPECT_TRUE(log.lines().empty());
}

// In the reversed case, group 4 comes before group 3 in the sample, yet the map still orders ARM_1
// first, and ARM_1 must take entry 1: each group is filled from the entry at its own position in
// joint_groups.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupMappingTest,
    ::testing::Values(
        GroupCase{"arms", {2}, {{JointGroup::ARMS, 0}}},
        GroupCase{"arm1_arm2", {3, 4}, {{JointGroup::ARM_1, 0}, {JointGroup::ARM_2, 1}}},
        GroupCase{
            "reversed_in_map_order", {4, 3}, {{JointGroup::ARM_1, 1}, {JointGroup::ARM_2, 0}}}),
    [](const auto& info) { return info.param.name; });

// Checks every field of one group: floats are widened to double exactly, so 0.1f becomes
// 0.100000001490116..., not 0.1, and status values pass through unchanged, including a negative
// safety state and the last slot of each input array.
TEST_F(VYKDataStreamTest, FillsEveryFieldWithExactFloatWidening) {
  auto sample = Sample({2}, 1, 1);
  sample.joint_data[0].link_position[0] = 0.1f;
  sample.system_status.system_state = 7;
  sample.system_status.safety_state = -1;
  sample.system_status.safety_inputs[7] = true;
  sample.system_status.digital_inputs[23] = true;
  Deliver(sample);
  const auto states = stream.GetRobotStates().at(JointGroup::ARMS);
  // The timestamp is the sample's server_time as (seconds, nanoseconds), here the 12 and 345 that
  // Sample sets.
  EXPECT_EQ(states.timestamp, (std::pair<int, int>{12, 345}));
  EXPECT_EQ(states.q[0], static_cast<double>(0.1f));
  EXPECT_NE(states.q[0], 0.1);
  const auto& j = sample.joint_data[0];
  // widened converts each float element to double, the same exact conversion the states are
  // expected to apply.
  auto widened = [](const std::vector<float>& v) {
    return std::vector<double>(v.begin(), v.end());
  };
  EXPECT_EQ(states.theta, widened(j.motor_position));
  EXPECT_EQ(states.dq, widened(j.link_velocity));
  EXPECT_EQ(states.dtheta, widened(j.motor_velocity));
  EXPECT_EQ(states.tau, widened(j.torque));
  EXPECT_EQ(states.tau_des, widened(j.torque_des));
  EXPECT_EQ(states.tau_dot, widened(j.torque_dot));
  EXPECT_EQ(states.tau_ext, widened(j.torque_ext));
  EXPECT_EQ(states.tau_interact, widened(j.torque_interact));
  EXPECT_EQ(states.temperature, widened(j.temperature));
  const auto& c = sample.cartesian_data[0];
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(states.flange_pose[i], static_cast<double>(c.flange_pose[i]));
    EXPECT_EQ(states.tcp_pose[i], static_cast<double>(c.tcp_pose[i]));
  }
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(states.tcp_twist[i], static_cast<double>(c.tcp_twist[i]));
    EXPECT_EQ(states.tcp_wrench_local[i], static_cast<double>(c.tcp_wrench_local[i]));
    EXPECT_EQ(states.raw_tcp_wrench_local[i], static_cast<double>(c.raw_tcp_wrench_local[i]));
    EXPECT_EQ(states.raw_ft_sensor[i], static_cast<double>(c.raw_ft_sensor[i]));
    // Identity orientation: the world wrenches equal the local ones.
    EXPECT_EQ(states.tcp_wrench[i], states.tcp_wrench_local[i]);
    EXPECT_EQ(states.raw_tcp_wrench[i], states.raw_tcp_wrench_local[i]);
  }
  EXPECT_EQ(static_cast<int>(stream.GetSystemState()), 7);
  EXPECT_EQ(static_cast<int>(stream.SafetyBoardState()), -1);
  EXPECT_TRUE(stream.SafetyInputs()[7]);
  EXPECT_FALSE(stream.SafetyInputs()[5]);
  EXPECT_TRUE(stream.GetDigitalInput()[23]);
  // The contact position of entry 0, with base 100, is 103 to 105, as JointData builds it.
  EXPECT_EQ(stream.GetMultiContactPositions().at(JointGroup::ARMS),
            (std::vector<float>{103, 104, 105}));
}

// Message templates with fmt placeholders, filled per case; the states query reports the
// joint_data size, the cartesian_data size and the group count the stream accepted, which is 0
// once any index is invalid or repeated.
const std::string kStatesMismatch =
    "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data size is {}, "
    "cartesian_data size is {}, expected number of joint groups is {}";
// The contact template leaves out the cartesian size, since the contact queries compare only
// joint_data with the groups.
const std::string kContactMismatch =
    "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data size is {}, "
    "expected number of joint groups is {}";

// One malformed sample, given as its group list and entry counts, and what each query is expected
// to return and log for it.
struct MalformedCase {
  const char* name;
  std::vector<uint16_t> groups;
  size_t joint_entries;
  size_t cart_entries;
  size_t joint_groups;                      // entries GetJointGroups returns
  std::vector<std::string> states_errors;   // lines of GetRobotStates, which returns nothing
  size_t contact_entries;                   // entries of each contact query
  std::vector<std::string> contact_errors;  // lines of one contact query
};

class MalformedSampleTest : public VYKDataStreamTest,
                            public ::testing::WithParamInterface<MalformedCase> {
 protected:
  // Collects the captured lines as text, requiring each to be at error level, then clears the
  // capture so that the next query's lines are checked on their own.
  std::vector<std::string> ErrorsSinceClear() {
    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.level, spdlog::level::err) << line.text;
      errors.push_back(line.text);
    }
    log.clear();
    return errors;
  }
};

// A malformed sample is taken as it is, silently: its status fields are current, and each
// query that needs the malformed part answers empty with its own error lines.
TEST_P(MalformedSampleTest, QueriesReportItAndStatusStaysCurrent) {
  const MalformedCase& c = GetParam();
  // A well-formed sample goes first, so an empty answer afterwards shows that the malformed sample
  // replaced the earlier data and was not ignored.
  Deliver(Sample({2}, 1, 1));
  auto bad = Sample(c.groups, c.joint_entries, c.cart_entries);
  bad.system_status.system_state = 9;
  bad.system_status.safety_inputs[7] = true;
  Deliver(bad);
  // Delivery itself logs nothing; errors appear only when a query reads the sample.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(static_cast<int>(stream.GetSystemState()), 9);
  EXPECT_TRUE(stream.SafetyInputs()[7]);

  EXPECT_EQ(stream.GetJointGroups().size(), c.joint_groups);
  // With an invalid group, the first line of every query names it.
  const bool invalid = c.joint_groups != c.groups.size();
  EXPECT_EQ(ErrorsSinceClear(), invalid ? std::vector<std::string>{c.states_errors.front()}
                                        : std::vector<std::string>{});
  // The states read returns empty with refused set, and it logs the full states_errors list.
  const auto reading = stream.ReadRobotStates();
  EXPECT_TRUE(reading.states.empty());
  EXPECT_TRUE(reading.refused);
  EXPECT_EQ(ErrorsSinceClear(), c.states_errors);
  // Each contact query logs its lines again, so repeated queries repeat the errors.
  EXPECT_EQ(stream.GetMultiContactForces().size(), c.contact_entries);
  EXPECT_EQ(ErrorsSinceClear(), c.contact_errors);
  EXPECT_EQ(stream.GetMultiContactPositions().size(), c.contact_entries);
  EXPECT_EQ(ErrorsSinceClear(), c.contact_errors);
}

// In invalid_group, two entries of each kind face 0 accepted groups. In missing_joint_data, the
// one group has 0 joint entries but 1 cartesian entry, so both kinds of query fail on a joint_data
// size of 0 against 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedSampleTest,
    ::testing::Values(
        MalformedCase{"invalid_group",
                      {2, 5},
                      2,
                      2,
                      0,
                      {kInvalidGroup5, fmt::format(fmt::runtime(kStatesMismatch), 2, 2, 0)},
                      0,
                      {kInvalidGroup5, fmt::format(fmt::runtime(kContactMismatch), 2, 0)}},
        // Which entry holds the group's data cannot be told.
        MalformedCase{"repeated_group",
                      {2, 2},
                      2,
                      2,
                      0,
                      {kDuplicateGroup2, fmt::format(fmt::runtime(kStatesMismatch), 2, 2, 0)},
                      0,
                      {kDuplicateGroup2, fmt::format(fmt::runtime(kContactMismatch), 2, 0)}},
        MalformedCase{"group_zero_without_data",
                      {0},
                      0,
                      0,
                      0,
                      {"[norvak::oxa::Robot] The received data contains invalid joint group "
                       "index [0]"},
                      0,
                      {"[norvak::oxa::Robot] The received data contains invalid joint group "
                       "index [0]"}},
        // Contact queries compare only the groups with the joint data, so they still answer.
        MalformedCase{"fewer_cartesian_entries",
                      {2, 3},
                      2,
                      1,
                      2,
                      {fmt::format(fmt::runtime(kStatesMismatch), 2, 1, 2)},
                      2,
                      {}},
        MalformedCase{"missing_joint_data",
                      {2},
                      0,
                      1,
                      1,
                      {fmt::format(fmt::runtime(kStatesMismatch), 0, 1, 1)},
                      0,
                      {fmt::format(fmt::runtime(kContactMismatch), 0, 1)}}),
    [](const auto& info) { return info.param.name; });

// Names one per-joint list of one entry to resize, so that its length differs from the joint
// count.
struct JointListCase {
  const char* name;
  size_t entry;  // joint-data entry changed
  size_t list;   // its per-joint list changed, in the order of kJointLists
  size_t new_size;
};

using JointList = std::vector<float> norvak_vyk_msgs::msg::BasicJointData::*;
// Member pointers let a case pick a list by index; the string is the field name that must appear
// in the error text.
const std::pair<const char*, JointList> kJointLists[] = {
    {"link_position", &norvak_vyk_msgs::msg::BasicJointData::link_position},
    {"motor_velocity", &norvak_vyk_msgs::msg::BasicJointData::motor_velocity},
    {"temperature", &norvak_vyk_msgs::msg::BasicJointData::temperature},
};

class JointListSizeTest : public VYKDataStreamTest,
                          public ::testing::WithParamInterface<JointListCase> {};

// Once the robot's joint count is known, a group whose per-joint list has another length is
// refused with the rest of the sample, by the states query only: the groups and contact lists
// do not depend on it.
TEST_P(JointListSizeTest, StatesRefuseAListOfAnotherLengthThanTheJointCount) {
  const JointListCase& c = GetParam();
  // Groups 3 and 4 with two entries of seven joints each; the next line resizes the chosen list
  // through the member pointer.
  auto sample = Sample({3, 4}, 2, 2);
  (sample.joint_data[c.entry].*kJointLists[c.list].second).resize(c.new_size);
  Deliver(sample);
  EXPECT_EQ(stream.GetRobotStates().size(), 2u);  // joint count not known yet: not checked
  EXPECT_FALSE(stream.ReadRobotStates().refused);

  // Setting the joint count to 7, the length JointData builds, makes later reads check each list's
  // length against it; the sample is not delivered again.
  stream.SetJointCount(7);
  // Lines logged so far are dropped, so that only the refused read's lines are compared.
  log.clear();
  const auto reading = stream.ReadRobotStates();
  EXPECT_TRUE(reading.states.empty());
  EXPECT_TRUE(reading.refused);
  // Exactly one line is expected, naming the entry, the list and its size; e.g. short_positions
  // yields joint_data[0].link_position size is 3.
  const std::vector<std::string> expected{
      fmt::format("[norvak::oxa::Robot] The received data has mismatched sizes: joint_data[{}].{} "
                  "size is {}, expected number of joints is 7",
                  c.entry, kJointLists[c.list].first, c.new_size)};
  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.level, spdlog::level::err);
    errors.push_back(line.text);
  }
  EXPECT_EQ(errors, expected);
  log.clear();
  // The group list and contact forces still answer for both groups and log nothing, since the
  // length check belongs to the states query alone.
  EXPECT_EQ(stream.GetJointGroups().size(), 2u);
  EXPECT_EQ(stream.GetMultiContactForces().size(), 2u);
  EXPECT_TRUE(log.lines().empty());

  // A fresh well-formed sample is accepted again, so a refusal lasts only while the bad sample is
  // current.
  Deliver(Sample({3, 4}, 2, 2));
  EXPECT_EQ(stream.GetRobotStates().size(), 2u);
  EXPECT_FALSE(stream.ReadRobotStates().refused);
}

// The cases cover a shorter, a longer and an empty list, in either entry.
INSTANTIATE_TEST_SUITE_P(Cases, JointListSizeTest,
                         ::testing::Values(JointListCase{"short_positions", 0, 0, 3},
                                           JointListCase{"long_velocities", 1, 1, 8},
                                           JointListCase{"empty_temperatures", 1, 2, 0}),
                         [](const auto& info) { return info.param.name; });

// No groups and no entries: all sizes agree at zero, so nothing is refused or logged.
TEST_F(VYKDataStreamTest, EmptySampleIsWellFormed) {
  Deliver(Sample({}, 0, 0));
  EXPECT_TRUE(stream.GetRobotStates().empty());
  EXPECT_FALSE(stream.ReadRobotStates().refused);
  EXPECT_TRUE(log.lines().empty());
}

// An orientation quaternion and a wrench given as force then moment, with the world-frame wrench
// expected from them.
struct WrenchCase {
  const char* name;
  std::array<double, 4> quaternion;  // w, x, y, z
  std::array<double, 6> local;
  std::array<double, 6> world;
};

class WrenchRotationTest : public ::testing::TestWithParam<WrenchCase> {};

// SetExtWrenchInWorld reads the orientation from tcp_pose indices 3 to 6 and rotates both the
// local wrench and the raw local wrench; the raw one is set to twice the local, so its result must
// be twice the world value.
TEST_P(WrenchRotationTest, RotatesForceAndMomentIntoWorld) {
  const WrenchCase& c = GetParam();
  norvak::oxa::RobotStates states{};
  states.tcp_pose[0] = 5.0;  // the position plays no part
  for (size_t i = 0; i < 4; ++i) states.tcp_pose[3 + i] = c.quaternion[i];
  for (size_t i = 0; i < 6; ++i) {
    states.tcp_wrench_local[i] = c.local[i];
    states.raw_tcp_wrench_local[i] = 2 * c.local[i];
  }
  // A fresh stream without any sample is enough here, since the conversion works on the passed
  // states alone.
  VYKDataStream stream;
  stream.SetExtWrenchInWorld(states);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(states.tcp_wrench[i], c.world[i], 1e-12) << c.name << " index " << i;
    EXPECT_NEAR(states.raw_tcp_wrench[i], 2 * c.world[i], 1e-12) << c.name << " index " << i;
  }
}

// Cosine and sine of 45 degrees, the quaternion components of a quarter turn.
const double kHalfSqrt2 = std::sqrt(0.5);

// Unnormalised quaternions must rotate like their normalised form, and the zero quaternion leaves
// the wrench unchanged. A quarter turn about z maps force (1,0,0) to (0,1,0) and keeps moment
// (0,0,1); (3,0,3,0) is a quarter turn about y, mapping x to -z and z to x.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrenchRotationTest,
    ::testing::Values(
        WrenchCase{"identity", {1, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        WrenchCase{"unnormalised_identity", {2, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        WrenchCase{"zero_quaternion", {0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        WrenchCase{"quarter_turn_z",
                   {kHalfSqrt2, 0, 0, kHalfSqrt2},
                   {1, 0, 0, 0, 0, 1},
                   {0, 1, 0, 0, 0, 1}},
        WrenchCase{"half_turn_x", {0, 1, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, -2, -3, 4, -5, -6}},
        WrenchCase{
            "unnormalised_quarter_turn_y", {3, 0, 3, 0}, {1, 0, 0, 0, 0, 1}, {0, 0, -1, 1, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// ---- Real-time states ----------------------------------------------------------------

TEST(RealtimeStatesSubTest, DefaultsBeforeFirstSample) {
  // Before any sample, every getter returns zero, false or an empty gripper state.
  RealtimeStatesSub sub;
  EXPECT_EQ(sub.TimelinessFailures(), 0u);
  EXPECT_FALSE(sub.ProgramRunning());
  EXPECT_EQ(static_cast<int>(sub.CurrExtCtrlMode()), 0);
  const auto gripper = sub.GripperStates();
  EXPECT_EQ(gripper.width, 0.0);
  EXPECT_EQ(gripper.force, 0.0);
  EXPECT_FALSE(gripper.is_moving);
  EXPECT_EQ(sub.received_count.load(), 0u);
}

TEST(RealtimeStatesSubTest, CopiesEverySampleAndCountsRepeats) {
  RealtimeStatesSub sub;
  // Fills the listener buffer directly, as an arrival would, then runs the callback twice.
  sub.sample_buffer.system_status.program_running = true;
  // The largest 64-bit count must pass through unchanged.
  sub.sample_buffer.system_status.timeliness_failures = UINT64_MAX;
  sub.sample_buffer.system_status.ctrl_mode = 13;  // above the known modes: passed on
  sub.sample_buffer.gripper_states.width = 0.05f;
  sub.sample_buffer.gripper_states.force = 12.5f;
  sub.sample_buffer.gripper_states.is_moving = true;
  sub.SubCallback();
  sub.SubCallback();  // same content again still counts
  EXPECT_EQ(sub.received_count.load(), 2u);
  EXPECT_TRUE(sub.ProgramRunning());
  EXPECT_EQ(sub.TimelinessFailures(), UINT64_MAX);
  EXPECT_EQ(static_cast<int>(sub.CurrExtCtrlMode()), 13);
  const auto gripper = sub.GripperStates();
  // 0.05f widened exactly to double is 0.05000000074505806, not 0.05, so the gripper values are
  // expected to be copied without rounding.
  EXPECT_EQ(gripper.width, 0.05000000074505806);
  EXPECT_EQ(gripper.force, 12.5);
  EXPECT_TRUE(gripper.is_moving);
}

// ---- Motion commands -----------------------------------------------------------------

TEST(MotionCommandsPubTest, FillsKeepTheOtherCommandKindAndClearEmptiesAll) {
  // SetJointCommands and SetCartesianCommands each overwrite the sequence number and group list
  // but leave the other kind's command list in place; Clear resets both and releases the lists'
  // storage, leaving capacity 0.
  MotionCommandsPub pub;
  oxa_msgs::msg::JointCommands joint;
  joint.tau_d = {1.0f, 2.0f};
  oxa_msgs::msg::CartesianCommands cart{};
  cart.pose_d[0] = 0.5f;
  pub.SetJointCommands({joint}, {2}, 7);
  pub.SetCartesianCommands({cart, cart}, {3, 4}, 8);
  EXPECT_EQ(pub.sample.sequence_num, 8u);
  EXPECT_EQ(pub.sample.joint_groups, (std::vector<uint16_t>{3, 4}));
  ASSERT_EQ(pub.sample.joint_commands.size(), 1u);
  EXPECT_EQ(pub.sample.joint_commands[0].tau_d, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(pub.sample.cartesian_commands.size(), 2u);
  pub.Clear();
  EXPECT_EQ(pub.sample.sequence_num, 0u);
  EXPECT_TRUE(pub.sample.joint_groups.empty());
  EXPECT_EQ(pub.sample.joint_commands.capacity(), 0u);
  EXPECT_EQ(pub.sample.cartesian_commands.capacity(), 0u);
}

TEST(MotionCommandsPubTest, PublishWithoutWriterFailsWithoutThrowing) {
  // As on a lite client, which never creates the writer.
  LogCapture log;
  // Publish is expected to return the code 300000 here rather than throw.
  MotionCommandsPub pub;
  pub.SetJointCommands({oxa_msgs::msg::JointCommands{}}, {2}, 1);
  EXPECT_EQ(pub.Publish().code, 300000);
}

// ---- Event log -----------------------------------------------------------------------

struct EventCase {
  // level is the raw event level; logged says whether the event is echoed to the log, and
  // log_level is the spdlog level expected when it is.
  const char* name;
  uint16_t level;
  bool logged;
  level_enum log_level;
};

class VYKLogEventTest : public ::testing::TestWithParam<EventCase> {};

// Each event is stored with all its fields and a receive timestamp, and it is echoed as "[Event
// Log] [id] description" only for levels 1 to 4.
TEST_P(VYKLogEventTest, StoresEveryEventAndEchoesKnownLevels) {
  const EventCase& c = GetParam();
  LogCapture log;
  VYKLogEvent events;
  events.sample_buffer.level = c.level;
  events.sample_buffer.id = 42;
  events.sample_buffer.description = "Joint 3 overheated";
  events.sample_buffer.consequences = "cons";
  events.sample_buffer.probable_causes = "cause";
  events.sample_buffer.recommended_actions = "act";
  // Clock reads taken just before and after the callback bracket the timestamp the stream assigns.
  const auto before = std::chrono::system_clock::now();
  events.SubCallback();
  const auto after = std::chrono::system_clock::now();
  const auto list = events.GetEvents();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(static_cast<int>(list[0].level), c.level);
  EXPECT_EQ(list[0].id, 42);
  EXPECT_EQ(list[0].description, "Joint 3 overheated");
  EXPECT_EQ(list[0].consequences, "cons");
  EXPECT_EQ(list[0].probable_causes, "cause");
  EXPECT_EQ(list[0].recommended_actions, "act");
  EXPECT_GE(list[0].timestamp, before);
  EXPECT_LE(list[0].timestamp, after);
  const auto lines = log.lines();
  if (c.logged) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.log_level);
    EXPECT_EQ(lines[0].text, "[Event Log] [42] Joint 3 overheated");
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

// Levels 1 to 4 map to info, warn, err and critical; levels 0 and 9 are stored but not logged, so
// their log_level is never compared.
INSTANTIATE_TEST_SUITE_P(Levels, VYKLogEventTest,
                         ::testing::Values(EventCase{"unknown", 0, false, spdlog::level::off},
                                           EventCase{"info", 1, true, spdlog::level::info},
                                           EventCase{"warning", 2, true, spdlog::level::warn},
                                           EventCase{"error", 3, true, spdlog::level::err},
                                           EventCase{"critical", 4, true, spdlog::level::critical},
                                           EventCase{"beyond_known", 9, false, spdlog::level::off}),
                         [](const auto& info) { return info.param.name; });

// Events accumulate in arrival order with duplicates kept, and GetEvents copies them without
// draining the list.
TEST(VYKLogEventListTest, KeepsArrivalOrderAndRepeats) {
  LogCapture log;
  VYKLogEvent events;
  EXPECT_TRUE(events.GetEvents().empty());
  // Id 3 twice, then 1: the list must keep both 3s ahead of the 1.
  for (int id : {3, 3, 1}) {
    events.sample_buffer.id = id;
    events.SubCallback();
  }
  const auto first = events.GetEvents();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].id, 3);
  EXPECT_EQ(first[1].id, 3);
  EXPECT_EQ(first[2].id, 1);
  EXPECT_EQ(events.GetEvents().size(), 3u);  // reading removes nothing
}

// A reader never sees a half-copied sample while the listener replaces it.
TEST_F(VYKDataStreamTest, ConcurrentReadsSeeWholeSamples) {
  // The writer alternates bases 2000 and 1000 while the main thread reads. Within one snapshot,
  // q[0] must equal flange_pose[0] and tau[0] must be q[0] + 3; both checks fail if a read mixes
  // fields of two samples.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      const float base = static_cast<float>(i % 2 ? 1000 : 2000);
      auto s = Sample({2}, 1, 1);
      s.joint_data[0] = JointData(base);
      s.cartesian_data[0] = CartData(base);
      Deliver(s);
    }
    done = true;
  });
  // Polls until the writer finishes, skipping the empty results seen before the first delivery.
  while (!done) {
    const auto states = stream.GetRobotStates();
    if (states.empty()) continue;
    const auto& s = states.begin()->second;
    EXPECT_EQ(s.q.front(), s.flange_pose[0]);
    EXPECT_EQ(s.tau.front(), s.q.front() + 3);
  }
  writer.join();
}

}  // namespace
}  // namespace norvak::oxa_impl
