// Safety settings end-to-end against the simulated controller: the access code, the default
// limits of the robot's model, the refusal of limits outside them, and limits read back.
#include "api/safety.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/api/tool_fixture.h"

namespace norvak::oxa::test {
namespace {

// The access code of this build (the build setting), never written in a source.
const std::string kCode = NORVAK_TEST_SAFETY_ACCESS_CODE;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The message of a refused password, shared by the password tests and by the model test where the
// password is checked first.
constexpr const char* kWrongPassword = "[norvak::oxa::Safety] The provided password is incorrect";

std::vector<double> Filled(std::size_t n, double value) {
  return std::vector<double>(n, value);
}

// Each test gets a Safety opened with this build's code, plus the model's default limits. The
// range tests derive their out-of-range values from these defaults rather than from fixed numbers.
class SafetyTest : public SharedRobotFixture {
 protected:
  void SetUp() override {
    SharedRobotFixture::SetUp();
    safety = std::make_unique<Safety>(*robot, kCode);
    defaults = safety->default_limits();
  }
  // Counts requests to procedures 100 to 103, the setting requests; tests expect zero to show that
  // a refused call reached nothing. The requests checked below put position limits on 100, reduced
  // velocities on 102 and the torque regulator on 103.
  std::size_t SentSettings() const { return Sent(100) + Sent(101) + Sent(102) + Sent(103); }

  std::unique_ptr<Safety> safety;
  SafetyLimits defaults;
};

// The comparison must be exact over the whole byte string: no trimming, no case folding, no prefix
// match and no stop at a NUL byte.
TEST_F(SafetyTest, PasswordMustBeTheAccessCodeByteForByte) {
  ASSERT_FALSE(kCode.empty());
  std::string one_byte_off = kCode;
  // Raising the last byte by one needs a nonempty code, hence the assertion above.
  one_byte_off.back() = static_cast<char>(one_byte_off.back() + 1);
  std::string other_case = kCode;
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards against a code with no lowercase letter, where the uppercased copy would be the right
  // code.
  ASSERT_NE(other_case, kCode);
  const std::vector<std::string> wrong = {
      "",
      one_byte_off,
      other_case,
      kCode + " ",
      " " + kCode,
      kCode.substr(0, kCode.size() - 1),
      kCode + std::string(1, '\0'),
      kCode + kCode,
  };
  for (const auto& password : wrong) {
    // The trace shows only the length, which tells the cases apart without putting the code into
    // the test output.
    SCOPED_TRACE(password.size());
    EXPECT_EQ(Thrown([&] { Safety(*robot, password); }),
              Expected<std::invalid_argument>(kWrongPassword));
  }
  EXPECT_EQ(Thrown([&] { Safety(*robot, kCode); }), "no exception");
}

// Defaults are in radians, so 262.5 degrees becomes 262.5 / 180 × π. Equality is exact, so the
// library's value must match this double expression bit for bit.
TEST_F(SafetyTest, DefaultLimitsOfTheModelInRadians) {
  ASSERT_EQ(defaults.q_min.size(), 7u);
  EXPECT_EQ(defaults.q_min[0], -2.8361600344907854);
  EXPECT_EQ(defaults.q_max[5], 262.5 / 180.0 * 3.141592653589793);
  EXPECT_EQ(defaults.dq_max_normal[4], 290 / 180.0 * 3.141592653589793);
  EXPECT_EQ(defaults.dq_max_reduced, Filled(7, 1.3089969389957472));
}

// Every case must throw std::invalid_argument with its exact message, and after all of them no
// setting request may have been sent.
TEST_F(SafetyTest, EachLimitOutsideTheDefaultsOrNotANumberIsRefusedAndNothingIsSent) {
  const auto& d = defaults;
  const std::string pos = "[norvak::oxa::Safety::SetJointPositionLimits] ";
  const std::string normal = "[norvak::oxa::Safety::SetJointVelocityNormalLimits] ";
  const std::string reduced = "[norvak::oxa::Safety::SetJointVelocityReducedLimits] ";
  const std::string torque = "[norvak::oxa::Safety::SetJointOutputTorqueRegulator] ";
  // Copies a default list with one element replaced, so each case changes a single joint.
  const auto with = [](std::vector<double> list, std::size_t i, double value) {
    list[i] = value;
    return list;
  };
  const std::string min_range =
      "Input parameter [min_positions] contains value outside the valid range";
  const std::string max_range =
      "Input parameter [max_positions] contains value outside the valid range";
  const std::string vel_range =
      "Input parameter [max_velocities] contains value outside the valid range";
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  // Size is checked before range: the max size case passes a valid seven-element minimum, so the
  // error names max_positions. The min above case shows a minimum is checked against the whole
  // default interval, not just its lower end. NaN is refused too, which a check built only on <
  // and > would let through. The reduced limit is checked against the normal default, so infinity
  // there is out of range.
  const std::vector<Case> cases = {
      {"min size", [&] { safety->SetJointPositionLimits(Filled(6, 0), Filled(6, 0)); },
       pos + "Size of input vector [min_positions] does not match robot DoF"},
      {"max size", [&] { safety->SetJointPositionLimits(Filled(7, 0), Filled(8, 0)); },
       pos + "Size of input vector [max_positions] does not match robot DoF"},
      {"min below",
       [&] { safety->SetJointPositionLimits(with(d.q_min, 2, d.q_min[2] - 1e-9), d.q_max); },
       pos + min_range},
      {"min above",
       [&] { safety->SetJointPositionLimits(with(d.q_min, 0, d.q_max[0] + 1e-9), d.q_max); },
       pos + min_range},
      {"min NaN", [&] { safety->SetJointPositionLimits(with(d.q_min, 6, kNaN), d.q_max); },
       pos + min_range},
      {"max above",
       [&] { safety->SetJointPositionLimits(d.q_min, with(d.q_max, 3, d.q_max[3] + 1e-9)); },
       pos + max_range},
      {"max inf", [&] { safety->SetJointPositionLimits(d.q_min, with(d.q_max, 1, kInf)); },
       pos + max_range},
      {"max NaN", [&] { safety->SetJointPositionLimits(d.q_min, with(d.q_max, 1, kNaN)); },
       pos + max_range},
      {"normal size", [&] { safety->SetJointVelocityNormalLimits(Filled(8, 1.0)); },
       normal + "Size of input vector [max_velocities] does not match robot DoF"},
      {"normal low", [&] { safety->SetJointVelocityNormalLimits(Filled(7, 0.872664)); },
       normal + vel_range},
      {"normal high",
       [&] {
         // Multiplying by 1.0000001 lifts the last joint's default just above itself, enough to
         // fall outside.
         safety->SetJointVelocityNormalLimits(
             with(d.dq_max_normal, 6, d.dq_max_normal[6] * 1.0000001));
       },
       normal + vel_range},
      {"normal NaN", [&] { safety->SetJointVelocityNormalLimits(with(d.dq_max_normal, 0, kNaN)); },
       normal + vel_range},
      {"reduced size", [&] { safety->SetJointVelocityReducedLimits({}); },
       reduced + "Size of input vector [max_velocities] does not match robot DoF"},
      {"reduced high",
       [&] { safety->SetJointVelocityReducedLimits(with(d.dq_max_normal, 2, kInf)); },
       reduced + vel_range},
      {"reduced NaN",
       [&] { safety->SetJointVelocityReducedLimits(with(d.dq_max_reduced, 2, kNaN)); },
       reduced + vel_range},
      {"factor zero", [&] { safety->SetJointOutputTorqueRegulator(0.0, 50); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"both wrong", [&] { safety->SetJointOutputTorqueRegulator(-1.0, 0); },
       torque + "Input parameter [limiting_factor] is not positive"},
      // Reals that single precision rounds to 0 would reach the robot as a factor of 0.
      {"factor 1e-50", [&] { safety->SetJointOutputTorqueRegulator(1e-50, 5); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"factor 1e-46", [&] { safety->SetJointOutputTorqueRegulator(1e-46, 5); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"factor 2^-150", [&] { safety->SetJointOutputTorqueRegulator(0x1p-150, 5); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"factor smallest double", [&] { safety->SetJointOutputTorqueRegulator(4.9e-324, 5); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"factor NaN", [&] { safety->SetJointOutputTorqueRegulator(kNaN, 50); },
       torque + "Input parameter [limiting_factor] is not positive"},
      {"factor inf", [&] { safety->SetJointOutputTorqueRegulator(kInf, 50); },
       torque + "Input parameter [limiting_factor] contains value that is not a finite number"},
      {"factor beyond float", [&] { safety->SetJointOutputTorqueRegulator(1e39, 50); },
       torque + "Input parameter [limiting_factor] contains value outside the valid range"},
      {"factor far beyond float", [&] { safety->SetJointOutputTorqueRegulator(1e300, 50); },
       torque + "Input parameter [limiting_factor] contains value outside the valid range"},
      {"threshold zero", [&] { safety->SetJointOutputTorqueRegulator(1.3, 0); },
       torque + "Input parameter [error_threshold] is not positive"},
  };
  // Among the regulator cases, the factor is checked before the threshold, so both wrong reports
  // only the factor. 0x1p-150 is exactly half the smallest float, 2^-149, and rounds to even, that
  // is to 0. Infinity has its own message, and 1e39 lies above the largest float, about 3.4e38, so
  // it counts as out of range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Thrown(c.call), Expected<std::invalid_argument>(c.message));
  }
  EXPECT_EQ(SentSettings(), 0u);
}

// Values on the bounds are accepted. Each list is sent converted to float, so the checks compare
// against static_cast<float> of the doubles.
TEST_F(SafetyTest, BoundsAreAcceptedAndSentAsSinglePrecision) {
  const auto& d = defaults;
  safety->SetJointPositionLimits(d.q_min, d.q_max);
  // Equal minimum and maximum is allowed.
  safety->SetJointPositionLimits(Filled(7, 0.25), Filled(7, 0.25));
  // Each value is checked against the default interval only: a minimum above its maximum goes.
  safety->SetJointPositionLimits(Filled(7, 0.5), Filled(7, -0.5));
  safety->SetJointVelocityNormalLimits(d.dq_max_normal);
  // 0.872665 passes while 0.872664 was refused above, so the lower bound of the normal velocity
  // lies between the two.
  safety->SetJointVelocityNormalLimits(Filled(7, 0.872665));
  // The reduced limit may exceed the default reduced limit up to the normal one.
  safety->SetJointVelocityReducedLimits(d.dq_max_normal);
  // The largest int32 value as threshold goes through unchanged.
  safety->SetJointOutputTorqueRegulator(1.3, 2147483647u);
  // One request per SetJointPositionLimits call, so three in all. Each carries 14 floats: the
  // seven minimums followed by the seven maximums.
  const auto positions = sim->operation_requests(100);
  ASSERT_EQ(positions.size(), 3u);
  ASSERT_EQ(positions.front().float_args.size(), 14u);
  EXPECT_EQ(positions.front().float_args[0], static_cast<float>(d.q_min[0]));
  EXPECT_EQ(positions.front().float_args[13], static_cast<float>(d.q_max[6]));
  std::vector<float> crossed(7, 0.5f);
  crossed.insert(crossed.end(), 7, -0.5f);
  // The crossed pair is sent exactly as given, minimums first.
  EXPECT_EQ(positions.back().float_args, crossed);
  // The regulator request carries the threshold in the integer list and the factor in the float
  // list, with no strings.
  const auto regulator = sim->operation_requests(103).back();
  EXPECT_EQ(regulator.int_args, std::vector<int32_t>{2147483647});
  EXPECT_EQ(regulator.float_args, std::vector<float>{1.3f});
  EXPECT_TRUE(regulator.string_args.empty());
  // The simulated robot keeps the last value of each setting: the crossed positions, and 0.872665
  // from the second normal-velocity call.
  const auto stored = sim->safety_settings();
  EXPECT_EQ(stored.q_min, std::vector<float>(7, 0.5f));
  EXPECT_EQ(stored.q_max, std::vector<float>(7, -0.5f));
  EXPECT_EQ(stored.dq_max_normal, std::vector<float>(7, 0.872665f));
  EXPECT_EQ(stored.error_threshold, 2147483647);
}

// The smallest factors that stay above zero as float. A double just above 2^-150 rounds up to
// 2^-149, the smallest float, and 1e-45 also lies above that half, so it becomes 2^-149 as well.
// 1e-40 is a subnormal float and 2^-126 the smallest normal one.
TEST_F(SafetyTest, SmallestFactorsThatStayPositiveInSinglePrecisionAreSent) {
  const std::vector<std::pair<double, float>> cases = {
      {0x1.0000000000001p-150, 0x1p-149f},  // just above half the smallest float: rounds up
      {1e-45, 0x1p-149f},
      {1e-40, 1e-40f},
      {0x1p-126, 0x1p-126f},
  };
  for (const auto& [factor, on_the_wire] : cases) {
    SCOPED_TRACE(factor);
    safety->SetJointOutputTorqueRegulator(factor, 5);
    EXPECT_EQ(sim->operation_requests(103).back().float_args, std::vector<float>{on_the_wire});
  }
  // Exactly one request per call, none dropped or merged.
  EXPECT_EQ(Sent(103), cases.size());
}

// The unsigned threshold keeps its bits as an int32: 3000000000 − 2^32 = −1294967296, 2^31 becomes
// INT32_MIN and 4294967295 becomes −1. The simulated robot stores the same signed value.
TEST_F(SafetyTest, ErrorThresholdTravelsAsTheSame32BitsInTheSignedIntegerList) {
  const std::vector<std::pair<unsigned int, int32_t>> cases = {
      {1u, 1},
      {2147483647u, 2147483647},
      {2147483648u, std::numeric_limits<int32_t>::min()},
      {3000000000u, -1294967296},
      {4294967295u, -1},
  };
  for (const auto& [threshold, on_the_wire] : cases) {
    SCOPED_TRACE(threshold);
    safety->SetJointOutputTorqueRegulator(1.3, threshold);
    EXPECT_EQ(sim->operation_requests(103).back().int_args, std::vector<int32_t>{on_the_wire});
    EXPECT_EQ(sim->safety_settings().error_threshold, on_the_wire);
  }
  EXPECT_EQ(Sent(103), cases.size());
}

TEST_F(SafetyTest, SettersNeedIdleModeAndReportFailedDelivery) {
  // Control mode 4 appears on the client as NRT_JOINT_IMPEDANCE, and the test waits for that
  // before calling the setters.
  sim->SetCtrlMode(4);
  ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::NRT_JOINT_IMPEDANCE; }, 3s));
  const auto& d = defaults;
  for (const auto& [op, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"SetJointPositionLimits", [&] { safety->SetJointPositionLimits(d.q_min, d.q_max); }},
           {"SetJointVelocityNormalLimits",
            [&] { safety->SetJointVelocityNormalLimits(d.dq_max_normal); }},
           {"SetJointVelocityReducedLimits",
            [&] { safety->SetJointVelocityReducedLimits(d.dq_max_reduced); }},
           {"SetJointOutputTorqueRegulator",
            [&] { safety->SetJointOutputTorqueRegulator(1.3, 50); }},
       }) {
    // Each setter refuses with std::logic_error outside IDLE, and none of them sends anything.
    EXPECT_EQ(Thrown(call), Expected<std::logic_error>("[norvak::oxa::Safety::" + op +
                                                       "] Robot is not in IDLE mode"));
  }
  EXPECT_EQ(SentSettings(), 0u);

  sim->SetCtrlMode(1);
  ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::IDLE; }, 3s));
  // Back in IDLE, the simulated robot refuses procedure 102, so the call passes every check and
  // fails only at delivery, as std::runtime_error.
  sim->InjectFault(Channel::kOperations, 102, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(
      Thrown([&] { safety->SetJointVelocityReducedLimits(d.dq_max_reduced); }),
      Expected<std::runtime_error>(
          "[norvak::oxa::Safety::SetJointVelocityReducedLimits] Failed to deliver the request"));
}

// The 1e-6 tolerance covers the round trip through float, whose step near 4 is about 4.8e-7. On a
// size mismatch, ASSERT_EQ leaves only this helper, not the calling test.
void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

// Limits set through one client come back on a new connection, which reads the limits in force
// when it connects.
TEST_F(SafetyTest, NormalAndReducedLimitsAreReadBackByTheNextConnection) {
  const std::vector<double> q_min{-2.0, -1.5, -2.5, -1.0, -2.0, -0.5, -2.0};
  const std::vector<double> q_max{2.0, 1.5, 2.5, 2.0, 2.0, 3.0, 2.0};
  const std::vector<double> normal{2.0, 2.0, 2.2, 2.2, 4.0, 4.0, 4.0};
  const std::vector<double> reduced{1.0, 1.0, 1.1, 1.1, 1.2, 1.2, 1.2};
  safety->SetJointPositionLimits(q_min, q_max);
  safety->SetJointVelocityNormalLimits(normal);
  safety->SetJointVelocityReducedLimits(reduced);

  // The robot reports the limits in force when a client connects.
  const auto read_back = [&] {
    // A second Robot on the same serial; groups becoming nonempty is taken as the connection being
    // ready before Safety reads any limits.
    Robot again(sim->serial(), kLoopback, false);
    EXPECT_TRUE(WaitUntil([&] { return !again.groups().empty(); }, 3s));
    return Safety(again, kCode).current_limits();
  };
  const SafetyLimits in_normal = read_back();
  ExpectNear(in_normal.q_min, q_min);
  ExpectNear(in_normal.q_max, q_max);
  ExpectNear(in_normal.dq_max_normal, normal);
  // In the normal safety state only the normal velocity slot is filled, and the reduced one stays
  // empty.
  EXPECT_TRUE(in_normal.dq_max_reduced.empty());

  sim->SetSafetyState(10);  // reduced
  const SafetyLimits in_reduced = read_back();
  ExpectNear(in_reduced.dq_max_reduced, reduced);
  EXPECT_TRUE(in_reduced.dq_max_normal.empty());
  ExpectNear(in_reduced.q_min, q_min);
}

// The limits are derived from the robot information: position limits widened by 0.0436332 and
// normal velocities raised by 0.174533, exact in double. Which velocity slot is filled follows the
// safety state at the time of the call.
TEST_F(SafetyTest, CurrentLimitsFillTheVelocitySlotOfTheSafetyStateAtTheCall) {
  const RobotInfo info = robot->info();
  SafetyLimits limits = safety->current_limits();
  ASSERT_EQ(limits.q_min.size(), info.DoF_m);
  EXPECT_EQ(limits.q_min[0], info.q_min[0] - 0.0436332);
  EXPECT_EQ(limits.dq_max_normal[0], 0.174533 + info.dq_max[0]);
  EXPECT_TRUE(limits.dq_max_reduced.empty());
  sim->SetSafetyState(10);
  // The state change reaches the client asynchronously, so the test waits for robot->reduced()
  // before asking again.
  ASSERT_TRUE(WaitUntil([&] { return robot->reduced(); }, 3s));
  limits = safety->current_limits();
  EXPECT_TRUE(limits.dq_max_normal.empty());
  EXPECT_EQ(limits.dq_max_reduced.size(), info.DoF_m);
}

// Once input 2 is set and seen, exactly one input reads true, so the inputs are neither shifted
// nor duplicated.
TEST_F(SafetyTest, SafetyInputsOfTheLatestSample) {
  sim->SetSafetyInput(2, true);
  ASSERT_TRUE(WaitUntil([&] { return safety->safety_inputs()[2]; }, 3s));
  const auto inputs = safety->safety_inputs();
  EXPECT_EQ(std::count(inputs.begin(), inputs.end(), true), 1);
}

// Robots of other models, connected per test.
class SafetyModelTest : public ::testing::Test {
 protected:
  // Makes a fresh simulated robot with a serial built from the model name and the given joints and
  // external axes. It then connects a client Robot and waits until the client lists groups.
  void Connect(const std::string& model, std::size_t joints, std::size_t external_axes = 0) {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.serial = norvak::sim::UniqueSerial(model);
    options.joints_per_group = joints;
    options.external_axes = external_axes;
    sim = std::make_unique<SimRobot>(options);
    robot = std::make_unique<Robot>(sim->serial(), kLoopback, false);
    ASSERT_TRUE(WaitUntil([&] { return !robot->groups().empty(); }, 3s));
  }
  // The client is destroyed before the simulated robot it is connected to.
  void TearDown() override {
    robot.reset();
    sim.reset();
  }
  std::unique_ptr<SimRobot> sim;
  std::unique_ptr<Robot> robot;
};

// The password is checked before the model: an empty password still gets the password message.
// Only the right code reaches the error for a model whose default table is not finished.
TEST_F(SafetyModelTest, ModelWithoutDefaultLimitsIsRefusedAfterThePassword) {
  Connect("TaluseL", 7);
  EXPECT_EQ(Thrown([&] { Safety(*robot, ""); }), Expected<std::invalid_argument>(kWrongPassword));
  EXPECT_EQ(Thrown([&] { Safety(*robot, kCode); }),
            Expected<std::logic_error>(
                "[norvak::oxa::Safety] Default safety limits of robot model [TaluseL] is not "
                "finalized"));
}

// A robot on a track: the robot information lists the external axis first, and the current
// limits are the arm's, as the robot reports them and after new ones were set.
TEST_F(SafetyModelTest, CurrentLimitsAreTheArmJointsOnARobotWithAnExternalAxis) {
  // Seven arm joints plus one external axis give a DoF of 8 in the robot information.
  Connect("Vorna4", 7, 1);
  ASSERT_EQ(robot->info().DoF, 8u);
  Safety safety(*robot, kCode);
  // Shifts every element by margin; a negative margin lowers the minimums.
  const auto widened = [](std::vector<double> limits, double margin) {
    for (double& v : limits) v += margin;
    return limits;
  };
  // The simulated arm's limits, not the track's (-1.5 to 1.5 m, 0.8 m/s).
  const std::vector<double> arm_q_min{-2.7925, -2.2689, -2.9671, -1.8675,
                                      -2.9671, -1.3963, -2.9671};
  const std::vector<double> arm_q_max{2.7925, 2.2689, 2.9671, 2.6878, 2.9671, 4.5379, 2.9671};
  const std::vector<double> arm_dq_max{2.0944, 2.0944, 2.4435, 2.4435, 4.8869, 4.8869, 4.8869};
  // The current limits hold only the seven arm joints, each widened by the same margins as on a
  // robot without a track.
  SafetyLimits limits = safety.current_limits();
  ExpectNear(limits.q_min, widened(arm_q_min, -0.0436332));
  ExpectNear(limits.q_max, widened(arm_q_max, 0.0436332));
  ExpectNear(limits.dq_max_normal, widened(arm_dq_max, 0.174533));

  const std::vector<double> q_min{-2.0, -1.5, -2.5, -1.0, -2.0, -0.5, -2.0};
  const std::vector<double> q_max{2.0, 1.5, 2.5, 2.0, 2.0, 3.0, 2.0};
  safety.SetJointPositionLimits(q_min, q_max);
  // A second connection shows that the new position limits are what the robot now reports.
  Robot again(sim->serial(), kLoopback, false);
  ASSERT_TRUE(WaitUntil([&] { return !again.groups().empty(); }, 3s));
  limits = Safety(again, kCode).current_limits();
  ExpectNear(limits.q_min, q_min);
  ExpectNear(limits.q_max, q_max);
}

// The defaults come from the 3-joint table. Each setter throws std::logic_error rather than
// reading past the table, and sends nothing.
TEST_F(SafetyModelTest, RobotWithMoreJointsThanTheDefaultTableIsRefusedWithoutReadingPastIt) {
  // A Mirvane's table has 3 joints; this robot reports 7.
  Connect("Mirvane", 7);
  Safety safety(*robot, kCode);
  const auto defaults = safety.default_limits();
  EXPECT_EQ(defaults.dq_max_reduced, Filled(3, 2.799508120198905));
  EXPECT_EQ(defaults.q_max, Filled(3, 68.5 / 180.0 * 3.141592653589793));
  // A message shared by the three setters, each prefixed by its own name.
  const std::string message = "Robot DoF [7] exceeds the joints of the default safety limits [3]";
  EXPECT_EQ(Thrown([&] { safety.SetJointPositionLimits(Filled(7, 0.1), Filled(7, 0.2)); }),
            Expected<std::logic_error>("[norvak::oxa::Safety::SetJointPositionLimits] " + message));
  EXPECT_EQ(
      Thrown([&] { safety.SetJointVelocityNormalLimits(Filled(7, 1.0)); }),
      Expected<std::logic_error>("[norvak::oxa::Safety::SetJointVelocityNormalLimits] " + message));
  EXPECT_EQ(Thrown([&] { safety.SetJointVelocityReducedLimits(Filled(7, 1.0)); }),
            Expected<std::logic_error>("[norvak::oxa::Safety::SetJointVelocityReducedLimits] " +
                                       message));
  // None of the three limit procedures received a request.
  EXPECT_EQ(sim->request_count(Channel::kOperations, 100) +
                sim->request_count(Channel::kOperations, 101) +
                sim->request_count(Channel::kOperations, 102),
            0u);
}

}  // namespace
}  // namespace norvak::oxa::test
