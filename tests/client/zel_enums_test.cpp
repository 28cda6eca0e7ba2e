// The robot-side codes: numbers fixed by the robot's software and the names they show as.
#include "client/zel_enums.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

// uint16_t, the same width as SystemState's underlying type.
struct SystemStateCase {
  std::uint16_t value;
  const char* name;
};

// Signed, because UNKNOWN is -1.
struct SafetyCase {
  std::int16_t value;
  const char* name;
};

TEST(ExtCtrlModeTest, NamesAreIndexedByTheRobotsCode) {
  const char* expected[] = {"UNKNOWN",
                            "IDLE",
                            "RT_JOINT_TORQUE",
                            "RT_JOINT_IMPEDANCE",
                            "NRT_JOINT_IMPEDANCE",
                            "RT_JOINT_POSITION",
                            "NRT_JOINT_POSITION",
                            "NRT_PLAN_EXECUTION",
                            "NRT_PRIMITIVE_EXECUTION",
                            "RT_CARTESIAN_MOTION_FORCE",
                            "NRT_CARTESIAN_MOTION_FORCE",
                            "NRT_SUPER_PRIMITIVE",
                            "AUTO_RECOVERY"};
  // 13 names for codes 0 to 12, indexed directly by the enum's integer value.
  ASSERT_EQ(zel::kExtCtrlModeNames.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(zel::kExtCtrlModeNames[i], expected[i]) << i;
  EXPECT_EQ(static_cast<int>(zel::ExtCtrlMode::IDLE), 1);
  EXPECT_EQ(static_cast<int>(zel::ExtCtrlMode::NRT_SUPER_PRIMITIVE), 11);
  EXPECT_EQ(static_cast<int>(zel::ExtCtrlMode::AUTO_RECOVERY), 12);
  EXPECT_EQ(zel::kExtCtrlModeNames[static_cast<int>(zel::ExtCtrlMode::AUTO_RECOVERY)],
            "AUTO_RECOVERY");
}

TEST(SystemStateTest, EveryCodeHasItsName) {
  const SystemStateCase cases[] = {
      {0, "UNKNOWN"},
      {1, "INIT"},
      {2, "STOPPED_MANUAL"},
      {3, "STOPPED_AUTO"},
      {4, "STOPPED_EXTERNAL_AUTO"},
      // In the WORKING and REWIND groups the EXTERNAL_AUTO variant comes first.
      {5, "WORKING_EXTERNAL_AUTO"},
      {6, "WORKING_MANUAL_EXECUTE"},
      {7, "WORKING_AUTO_EXECUTE"},
      {8, "REWIND_EXTERNAL_AUTO"},
      {9, "REWIND_MANUAL"},
      {10, "REWIND_AUTO"},
      {11, "FREEDRIVE_MANUAL"},
      {12, "FREEDRIVE_AUTO"},
      {13, "FAULT_MANUAL"},
      {14, "FAULT_AUTO"},
      {15, "FAULT_EXTERNAL_AUTO"},
      {16, "RECOVERY_MANUAL"},
      {17, "RECOVERY_AUTO"},
      {18, "RECOVERY_EXTERNAL_AUTO"},
  };
  // The size check makes sure the map holds no names beyond the 19 codes 0-18.
  EXPECT_EQ(zel::kSystemStateNames.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = zel::kSystemStateNames.find(static_cast<zel::SystemState>(c.value));
    ASSERT_NE(it, zel::kSystemStateNames.end()) << c.value;
    EXPECT_EQ(it->second, c.name) << c.value;
  }
  // 19 is just past the last code and has no name.
  EXPECT_EQ(zel::kSystemStateNames.count(static_cast<zel::SystemState>(19)), 0u);
  EXPECT_EQ(static_cast<int>(zel::SystemState::WORKING_EXTERNAL_AUTO), 5);
  EXPECT_EQ(static_cast<int>(zel::SystemState::REWIND_EXTERNAL_AUTO), 8);
  EXPECT_EQ(static_cast<int>(zel::SystemState::RECOVERY_EXTERNAL_AUTO), 18);
}

TEST(SafetyBoardStateTest, NamedCodesAndGaps) {
  // The codes are sparse, from -1 up to 136.
  const SafetyCase cases[] = {
      {-1, "UNKNOWN"},    {0, "STARTUP"},     {8, "SYNC"},         {9, "RECOVERY"},
      {10, "REDUCED"},    {12, "NORMAL"},     {14, "TRANSITION"},  {24, "RELEASE_BRAKE"},
      {40, "CAT_0_STOP"}, {72, "CAT_1_STOP"}, {136, "CAT_2_STOP"},
  };
  EXPECT_EQ(zel::kSafetyBoardStateNames.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = zel::kSafetyBoardStateNames.find(static_cast<zel::SafetyBoardState>(c.value));
    ASSERT_NE(it, zel::kSafetyBoardStateNames.end()) << c.value;
    EXPECT_EQ(it->second, c.name) << c.value;
  }
  // Codes between the named ones, and -2 below UNKNOWN, have no entry.
  for (const std::int16_t unnamed : {1, 2, 3, 4, 5, 6, 7, 11, 13, -2}) {
    EXPECT_EQ(zel::kSafetyBoardStateNames.count(static_cast<zel::SafetyBoardState>(unnamed)), 0u)
        << unnamed;
  }
  // Ordered by code, so a listing runs from UNKNOWN to the category 2 stop.
  EXPECT_EQ(zel::kSafetyBoardStateNames.begin()->second, "UNKNOWN");
  // The map is ordered by code, so -1 comes first and 136 last.
  EXPECT_EQ(zel::kSafetyBoardStateNames.rbegin()->second, "CAT_2_STOP");
}

TEST(RobotCodesTest, UnderlyingTypesMatchTheWireWidths) {
  // Any code received fits its type, so an unnamed code is a value, not undefined behaviour.
  static_assert(std::is_same_v<std::underlying_type_t<zel::ExtCtrlMode>, std::uint16_t>);
  static_assert(std::is_same_v<std::underlying_type_t<zel::SystemState>, std::uint16_t>);
  static_assert(std::is_same_v<std::underlying_type_t<zel::SafetyBoardState>, std::int16_t>);
  // 65535 is the largest uint16. It survives the round trip through the enum and has no name.
  const auto unnamed = static_cast<zel::SystemState>(std::uint16_t{65535});
  EXPECT_EQ(static_cast<std::uint16_t>(unnamed), 65535);
  EXPECT_EQ(zel::kSystemStateNames.count(unnamed), 0u);
}

}  // namespace
