// Values and defaults of the public records that the client core fills and sends.
#include <type_traits>

#include <gtest/gtest.h>

#include "records/commands.h"
#include "records/device_values.h"
#include "records/enums.h"
#include "records/gripper.h"
#include "records/robot_data.h"
#include "records/safety_limits.h"
#include "records/targets.h"
#include "records/tool_params.h"

namespace {

using namespace norvak::oxa;

// These numbers are checked because they are what goes over the wire. FIRST and LAST are aliases
// of ARMS and ARM_2, so a FIRST..LAST range covers 2 to 4.
TEST(PublicRecords, EnumerationValuesTravelOnTheWire) {
  const std::pair<JointGroup, int> groups[] = {{JointGroup::UNKNOWN, 0}, {JointGroup::ARMS, 2},
                                               {JointGroup::ARM_1, 3},   {JointGroup::ARM_2, 4},
                                               {JointGroup::FIRST, 2},   {JointGroup::LAST, 4}};
  for (auto [g, v] : groups) EXPECT_EQ(static_cast<int>(g), v);
  EXPECT_EQ(static_cast<int>(Mode::RT_CARTESIAN_MOTION_FORCE), 9);
  EXPECT_EQ(static_cast<int>(Mode::NRT_SUPER_PRIMITIVE), 11);
  EXPECT_EQ(static_cast<int>(OperationalStatus::IN_AUTO_MODE), 11);
  EXPECT_EQ(static_cast<int>(CoordType::TCP), 1);
  // The event level is unscoped: it converts to int, and any robot value fits.
  int level = RobotEvent::CRITICAL;
  EXPECT_EQ(level, 4);
  RobotEvent e;
  // An unscoped enumeration holds 9 through a cast, so a level that has no enumerator survives.
  e.level = static_cast<RobotEvent::Level>(9);
  EXPECT_EQ(static_cast<int>(e.level), 9);
  // JointGroup is scoped, so it never converts implicitly to int.
  EXPECT_FALSE((std::is_convertible_v<JointGroup, int>));
}

TEST(PublicRecords, DefaultsAreZeroExceptWhereGiven) {
  RtJointTorqueCmd torque;
  EXPECT_TRUE(torque.enable_gravity_comp);
  EXPECT_TRUE(torque.enable_soft_limits);
  NrtCartesianCmd cart;
  // The limits carry nonzero defaults that the plain zero rule does not give.
  EXPECT_EQ(cart.max_linear_vel, 0.5);
  EXPECT_EQ(cart.max_angular_vel, 1.0);
  EXPECT_EQ(cart.max_linear_acc, 2.0);
  EXPECT_EQ(cart.max_angular_acc, 5.0);
  EXPECT_EQ(cart.pose_d[3], 0.0);

  // A declaration without braces still yields zeros, so every field here has its own initializer.
  ToolParams tool;  // even without braces
  EXPECT_EQ(tool.mass, 0.0);
  EXPECT_EQ(tool.tcp_location[3], 0.0);
  RobotStates states;
  EXPECT_EQ(states.timestamp, std::make_pair(0, 0));
  EXPECT_EQ(states.raw_ft_sensor[5], 0.0);
  RobotEvent event;
  EXPECT_EQ(event.level, RobotEvent::UNKNOWN);
  EXPECT_EQ(event.timestamp.time_since_epoch().count(), 0);
  GripperStates grip;
  EXPECT_FALSE(grip.is_moving);

  // Seven values fill q_m. The other arrays, here q_e, stay zero.
  const JPos from_arm({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(from_arm.q_m[6], 7.0);
  EXPECT_EQ(from_arm.q_e[5], 0.0);
  // The third argument fills ref_frame in order, while ref_q_m keeps its zero default.
  const Coord coord({1, 2, 3}, {4, 5, 6}, {"WORLD", "WORLD_ORIGIN"});
  EXPECT_EQ(coord.ref_frame[1], "WORLD_ORIGIN");
  EXPECT_EQ(coord.ref_q_m[0], 0.0);
}

TEST(PublicRecords, VariantAlternativesKeepTheirOrder) {
  // Moving an alternative would change the index that index() and std::get<N> rely on, so each
  // position and the counts are pinned.
  EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<3, ParamValue>, JPos>));
  EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<9, ParamValue>, std::vector<Coord>>));
  EXPECT_EQ(std::variant_size_v<ParamValue>, 10u);
  EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<0, DeviceParamValue>, int>));
  EXPECT_TRUE(
      (std::is_same_v<std::variant_alternative_t<4, DeviceParamValue>, std::vector<std::string>>));
  EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<0, DeviceCommandValue>, bool>));
  EXPECT_EQ(std::variant_size_v<DeviceCommandValue>, 3u);
}

}  // namespace
