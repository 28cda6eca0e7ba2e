// Robot settings end-to-end against the simulated controller: each setting reaches the robot
// with the exact payload (and the robot stores it), every refused argument (ranges, NaN,
// infinity, values beyond a 32-bit float) is refused before anything is sent, mode and IDLE
// checks, delivery failures, and the stiffness bound of external axes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa {
namespace {

using namespace std::chrono_literals;
using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using Request = oxa_msgs::msg::RPCRequest;
using test::ExpectThrowWithMessage;
using test::kLoopback;
using test::SwitchTo;

// Drives each robot setting through one suite-wide connection to the simulated controller and
// checks what the simulator records. Floats and Concat convert value lists to float vectors, so
// expected payloads carry the same single-precision values as a request's float_args. SetUp
// returns each test to IDLE with cleared records and faults. The table-driven cases then switch to
// the mode each setting needs, clear records again, and compare either the single recorded request
// or the thrown message together with the absence of setting requests. The external-axes test
// builds its own robot with nine joints.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTooBig = 1e39;  // finite, but beyond a 32-bit float

// This overload lets a braced list of doubles such as {0.0, 0.0, 0.5} be passed directly; the
// template below cannot deduce a type from a braced list.
std::vector<float> Floats(std::initializer_list<double> v) {
  return std::vector<float>(v.begin(), v.end());
}

template <class C>
std::vector<float> Floats(const C& v) {
  // Each element is converted to float, so 0.7 is expected as 0.7f, the same rounding the request
  // applies.
  return std::vector<float>(v.begin(), v.end());
}

template <class A, class B>
std::vector<float> Concat(const A& a, const B& b) {
  // Both parts become floats before joining, so stiffness followed by damping matches a request
  // that sends the two vectors back to back.
  std::vector<float> out = Floats(a);
  const std::vector<float> tail = Floats(b);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class RobotSettingsTest : public test::SuiteRobotTest<RobotSettingsTest> {
 protected:
  // Connect runs once per suite, so every test shares one robot and one simulator, and SetUp has
  // to restore a known state.
  static void SetUpTestSuite() { Connect(SimRobotOptions::ForTests()); }
  void SetUp() override {
    // The order matters: switching to IDLE may itself send requests, so records are cleared after
    // it. ClearFaults removes faults injected by an earlier test.
    SwitchTo(*robot_, Mode::IDLE);
    sim_->ClearRecords();
    sim_->ClearFaults();
  }
};

// What one setting sends: procedure, groups, ints, floats, strings.
struct Sent {
  uint16_t procedure;
  // Joint group indices. They are empty for robot-wide settings such as locking external axes,
  // positioner sync and digital outputs.
  std::vector<uint16_t> groups;
  // Flags and outputs travel as int32: booleans as 1 or 0, and unset digital outputs as -1.
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

TEST_F(RobotSettingsTest, EachSettingReachesTheRobotWithItsExactPayload) {
  const RobotInfo info = robot_->info();
  const std::vector<double> k_q = info.K_q_nom;  // the bound itself is accepted
  // The 0.3 here is accepted, while the refusal test shows that 0.29 is refused, so this case sits
  // at the damping's lower end.
  const std::vector<double> z_q{0.3, 0.8, 0.5, 0.5, 0.5, 0.5, 0.31};
  std::vector<double> mid(7);
  // The midpoint of each joint's range lies inside finite limits, whatever their values.
  for (int j = 0; j < 7; ++j) mid[j] = 0.5 * (info.q_min[j] + info.q_max[j]);
  const std::array<double, 6> k_x = info.K_x_nom;
  struct Case {
    const char* name;
    Mode mode;
    std::function<void()> call;
    Sent sent;
  };
  // Positioner sync and digital outputs run in motion modes to show that they accept them. Passive
  // force control and locking external axes run in IDLE, which they require.
  const std::vector<Case> cases = {
      {"joint impedance",
       Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot_->SetJointImpedance(JointGroup::ARMS, k_q, z_q); },
       {71, {2}, {}, Concat(k_q, z_q), {}}},
      {"joint impedance, default damping",
       Mode::RT_JOINT_IMPEDANCE,
       [&] { robot_->SetJointImpedance(JointGroup::ARMS, k_q); },
       {71, {2}, {}, Concat(k_q, std::vector<double>(7, 0.7)), {}}},
      {"max contact torque",
       Mode::RT_JOINT_IMPEDANCE,
       [&] { robot_->SetMaxContactTorque(JointGroup::ARMS, info.tau_max); },
       {76, {2}, {}, Floats(info.tau_max), {}}},
      {"inertia scale",
       Mode::NRT_JOINT_IMPEDANCE,
       [&] {
         // 0.75 is accepted while the refusal test refuses 0.74, so this exercises the lower
         // bound.
         robot_->SetJointInertiaScale(JointGroup::ARMS, {0.75, 1.0, 0.8, 0.9, 1, 1, 1});
       },
       {75, {2}, {}, Floats({0.75, 1.0, 0.8, 0.9, 1, 1, 1}), {}}},
      {"cartesian impedance",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetCartesianImpedance(JointGroup::ARMS, k_x); },
       {70, {2}, {}, Concat(k_x, std::vector<double>(6, 0.7)), {}}},
      {"max contact wrench, zeros",
       Mode::RT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetMaxContactWrench(JointGroup::ARMS, {}); },
       {72, {2}, {}, std::vector<float>(6, 0.0f), {}}},
      {"null-space posture",
       Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot_->SetNullSpacePosture(JointGroup::ARMS, mid); },
       {73, {2}, {}, Floats(mid), {}}},
      {"null-space objectives, defaults",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetNullSpaceObjectives(JointGroup::ARMS); },
       {74, {2}, {}, Floats({0.0, 0.0, 0.5}), {}}},
      {"force-control axes",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // The six booleans travel as ints 1 or 0 in the same order, and the three velocities
         // travel as floats.
         robot_->SetForceControlAxis(JointGroup::ARMS, {true, false, true, false, false, true},
                                     {0.005, 2.0, 0.1});
       },
       {80, {2}, {1, 0, 1, 0, 0, 1}, Floats({0.005, 2.0, 0.1}), {}}},
      {"force-control frame, TCP",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // The seven values are forwarded unchanged, and the coordinate type travels as its name
         // in string_args.
         robot_->SetForceControlFrame(JointGroup::ARMS, CoordType::TCP,
                                      {0.1, 0, 0, 2, 0, 0, 0});  // not normalised
       },
       {81, {2}, {}, Floats({0.1, 0, 0, 2, 0, 0, 0}), {"TCP"}}},
      {"force-control frame, default",
       Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetForceControlFrame(JointGroup::ARMS, CoordType::WORLD); },
       {81, {2}, {}, Floats({0, 0, 0, 1, 0, 0, 0}), {"WORLD"}}},
      {"passive force control",
       Mode::IDLE,
       [&] { robot_->SetPassiveForceControl(JointGroup::ARMS, true); },
       {82, {2}, {1}, {}, {}}},
      {"lock external axes",
       Mode::IDLE,
       [&] { robot_->LockExternalAxes(true); },
       {13, {}, {1}, {}, {}}},
      {"sync with positioner, any mode",
       Mode::NRT_JOINT_POSITION,
       [&] { robot_->SyncWithPositioner(true); },
       {14, {}, {1}, {}, {}}},
      {"digital outputs",
       Mode::RT_JOINT_TORQUE,
       [&] {
         // Only port 0 and port 23, the first and last, are given. The map expands to one value
         // per port.
         robot_->SetDigitalOutputs({{0, true}, {23, false}});
       },
       {8,
        {},
        [] {
          // The expected payload has one int per port: -1 for a port left unset, 1 for true and 0
          // for false.
          std::vector<int32_t> v(24, -1);
          v[0] = 1;
          v[23] = 0;
          return v;
        }(),
        {},
        {}}},
      {"digital outputs, none",
       Mode::IDLE,
       [&] { robot_->SetDigitalOutputs({}); },
       {8, {}, std::vector<int32_t>(24, -1), {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switching mode may send its own requests; clearing after it keeps them out of the count.
    SwitchTo(*robot_, c.mode);
    sim_->ClearRecords();
    ASSERT_NO_THROW(c.call());
    const auto requests = sim_->operation_requests(c.sent.procedure);
    // Exactly one request, so a setting sent twice or split across requests fails.
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests.back();
    EXPECT_EQ(r.joint_groups, c.sent.groups);
    EXPECT_EQ(r.int_args, c.sent.ints);
    EXPECT_EQ(r.float_args, c.sent.floats);
    EXPECT_EQ(r.string_args, c.sent.strings);
    EXPECT_TRUE(r.long_string_args.empty());
  }
  // The robot keeps what it was given.
  const auto stored = sim_->settings();
  const auto& arm = stored.groups.at(2);
  // The default damping was sent as a float and stored back as a double, hence 0.7f widened rather
  // than 0.7.
  EXPECT_EQ(arm.joint_damping, std::vector<double>(7, static_cast<double>(0.7f)));
  // WORLD, not TCP, because the default-frame case ran after the TCP one.
  EXPECT_EQ(arm.force_control_root, "WORLD");
  EXPECT_TRUE(arm.passive_force_control);
  EXPECT_TRUE(stored.external_axes_locked);
  EXPECT_TRUE(stored.synced_with_positioner);
  // The first digital-outputs case set port 0 true and port 23 false. The later all -1 payload
  // left them unchanged, so -1 keeps a port's previous value.
  const auto outputs = sim_->digital_outputs();
  EXPECT_EQ(outputs.front(), 1);
  EXPECT_EQ(outputs.back(), 0);
}

// Every refused argument: the exception and its message, and no request sent.
TEST_F(RobotSettingsTest, RefusedArgumentsAreRefusedBeforeAnythingIsSent) {
  const RobotInfo info = robot_->info();
  // Returns a copy with element i replaced, leaving the shared base vectors intact for later
  // cases.
  auto with = [](std::vector<double> v, std::size_t i, double x) {
    v[i] = x;
    return v;
  };
  // The other five values stay at their base, so only element i can put K_x out of range.
  auto with6 = [](double x, std::size_t i = 0) {
    std::array<double, 6> v{1000, 1000, 1000, 100, 100, 100};
    v[i] = x;
    return v;
  };
  // These are accepted base inputs, so each case differs from a valid call in one place.
  const std::vector<double> k_q(7, 100.0), z_q(7, 0.5), ones(7, 1.0);
  std::vector<double> mid(7);
  for (int j = 0; j < 7; ++j) mid[j] = 0.5 * (info.q_min[j] + info.q_max[j]);
  const std::array<double, 6> z_x{0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  const JointGroup arm = JointGroup::ARMS;
  const std::string t = "[norvak::oxa::Robot::";
  struct Case {
    Mode mode;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Joint impedance: sizes, then per joint K_q before Z_q, first bad joint decides.
      {Mode::RT_JOINT_IMPEDANCE,
       [&] {
         // Sizes are checked before any value: two stiffnesses for a seven-joint arm.
         robot_->SetJointImpedance(arm, {1, 2});
       },
       t + "SetJointImpedance] Size of input vector [K_q] does not match robot DoF"},
      {Mode::RT_JOINT_IMPEDANCE, [&] { robot_->SetJointImpedance(arm, k_q, {0.5}); },
       t + "SetJointImpedance] Size of input vector [Z_q] does not match robot DoF"},
      {Mode::RT_JOINT_IMPEDANCE,
       [&] { robot_->SetJointImpedance(arm, with(k_q, 2, -1), with(z_q, 1, 0.29)); },
       t + "SetJointImpedance] Input parameter [Z_q] contains value outside the valid range"},
      {Mode::RT_JOINT_IMPEDANCE,
       [&] { robot_->SetJointImpedance(arm, with(k_q, 0, info.K_q_nom[0] + 1), z_q); },
       t + "SetJointImpedance] Input parameter [K_q] contains value outside the valid range"},
      {Mode::RT_JOINT_IMPEDANCE, [&] { robot_->SetJointImpedance(arm, with(k_q, 3, kNaN), z_q); },
       t + "SetJointImpedance] Input parameter [K_q] contains value outside the valid range"},
      {Mode::RT_JOINT_IMPEDANCE, [&] { robot_->SetJointImpedance(arm, k_q, with(z_q, 6, kNaN)); },
       t + "SetJointImpedance] Input parameter [Z_q] contains value outside the valid range"},
      // Contact torques and inertia scales.
      {Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot_->SetMaxContactTorque(arm, with(info.tau_max, 0, info.tau_max[0] + 0.5)); },
       t + "SetMaxContactTorque] Input parameter [max_torques] contains value outside the "
           "valid range"},
      {Mode::NRT_JOINT_IMPEDANCE, [&] { robot_->SetMaxContactTorque(arm, with(ones, 5, kNaN)); },
       t + "SetMaxContactTorque] Input parameter [max_torques] contains value outside the "
           "valid range"},
      {Mode::NRT_JOINT_IMPEDANCE, [&] { robot_->SetMaxContactTorque(arm, {1}); },
       t + "SetMaxContactTorque] Size of input vector [max_torques] does not match robot DoF"},
      {Mode::NRT_JOINT_IMPEDANCE, [&] { robot_->SetJointInertiaScale(arm, with(ones, 0, 0.74)); },
       t + "SetJointInertiaScale] Input parameter [inertia_scales] contains value outside the "
           "valid range"},
      {Mode::NRT_JOINT_IMPEDANCE, [&] { robot_->SetJointInertiaScale(arm, with(ones, 6, kNaN)); },
       t + "SetJointInertiaScale] Input parameter [inertia_scales] contains value outside the "
           "valid range"},
      // Cartesian settings.
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetCartesianImpedance(arm, with6(info.K_x_nom[0] + 1), z_x); },
       t + "SetCartesianImpedance] Input parameter [K_x] contains value outside the valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetCartesianImpedance(arm, with6(kNaN, 4), z_x); },
       t + "SetCartesianImpedance] Input parameter [K_x] contains value outside the valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // A stiffness of 1000 passes, so the infinite damping in the third place decides.
         robot_->SetCartesianImpedance(arm, with6(1000), {0.5, 0.5, kInf, 0.5, 0.5, 0.5});
       },
       t + "SetCartesianImpedance] Input parameter [Z_x] contains value outside the valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // A negative value has its own message, separate from the range message that infinity,
         // NaN and values beyond a float get below.
         robot_->SetMaxContactWrench(arm, {0, 0, -0.1, 0, 0, 0});
       },
       t + "SetMaxContactWrench] Input parameter [max_wrench] contains negative value"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         robot_->SetMaxContactWrench(arm, {0, 0, kInf, 0, 0, 0});
       },
       t + "SetMaxContactWrench] Input parameter [max_wrench] contains value outside the valid "
           "range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         robot_->SetMaxContactWrench(arm, {kNaN, 0, 0, 0, 0, 0});
       },
       t + "SetMaxContactWrench] Input parameter [max_wrench] contains value outside the valid "
           "range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // 1e39 is finite and not negative, yet it is still refused because it does not fit a
         // 32-bit float.
         robot_->SetMaxContactWrench(arm, {0, 0, 0, kTooBig, 0, 0});
       },
       t + "SetMaxContactWrench] Input parameter [max_wrench] contains value outside the valid "
           "range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetNullSpacePosture(arm, with(mid, 3, info.q_max[3] + 0.01)); },
       t + "SetNullSpacePosture] Input parameter [ref_positions] contains value outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetNullSpacePosture(arm, with(mid, 0, kNaN)); },
       t + "SetNullSpacePosture] Input parameter [ref_positions] contains value outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, [&] { robot_->SetNullSpacePosture(arm, {0}); },
       t + "SetNullSpacePosture] Size of input vector [ref_positions] does not match robot DoF"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, [&] { robot_->SetNullSpaceObjectives(arm, 1.01); },
       t + "SetNullSpaceObjectives] Input parameter [linear_manipulability] is outside the valid "
           "range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, [&] { robot_->SetNullSpaceObjectives(arm, 0, kNaN); },
       t + "SetNullSpaceObjectives] Input parameter [angular_manipulability] is outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, [&] { robot_->SetNullSpaceObjectives(arm, 0, 0, 0.05); },
       t + "SetNullSpaceObjectives] Input parameter [ref_positions_tracking] is outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, [&] { robot_->SetNullSpaceObjectives(arm, 0, 0, kInf); },
       t + "SetNullSpaceObjectives] Input parameter [ref_positions_tracking] is outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // 2.01 is just above the 2.0 that the payload test accepts in the same place.
         robot_->SetForceControlAxis(arm, {}, {1.0, 2.01, 1.0});
       },
       t + "SetForceControlAxis] Input parameter [max_linear_vel] contains value outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         robot_->SetForceControlAxis(arm, {}, {kNaN, 1.0, 1.0});
       },
       t + "SetForceControlAxis] Input parameter [max_linear_vel] contains value outside the "
           "valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot_->SetForceControlFrame(arm, static_cast<CoordType>(2)); },
       t + "SetForceControlFrame] Input parameter [root_coord] is invalid"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         // NaN in the fourth of the seven frame values is refused like any out-of-range value.
         robot_->SetForceControlFrame(arm, CoordType::WORLD, {0, 0, 0, kNaN, 0, 0, 0});
       },
       t + "SetForceControlFrame] Input parameter [T_in_root] contains value outside the valid "
           "range"},
      {Mode::IDLE,
       [&] {
         // Port 3 is valid, but 24 is one past the last port. The whole map is refused, so port 3
         // is not set either.
         robot_->SetDigitalOutputs({{3, true}, {24, true}});
       },
       t + "SetDigitalOutputs] Input map contains port index outside the valid range"},
  };
  // The mode is switched only when a case needs another one, so a run of cases with the same mode
  // shares one switch.
  Mode current = Mode::IDLE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.mode != current) {
      SwitchTo(*robot_, c.mode);
      current = c.mode;
    }
    sim_->ClearRecords();
    // Checks both the exception type, invalid_argument for every case here, and the exact message.
    ExpectThrowWithMessage<std::invalid_argument>(c.call, c.message);
    // Every recorded operation must be procedure 7, so a refused call that sent its own setting
    // request fails here.
    for (const auto& r : sim_->operation_requests()) {
      EXPECT_EQ(r.procedure_id, 7) << "sent procedure " << r.procedure_id;
    }
  }
}

TEST_F(RobotSettingsTest, ModeChecksComeFirstAndIdleOnlySettingsNeedIdle) {
  // A one-element NaN vector would fail the size and range checks too. Getting the mode message
  // shows the mode is checked first.
  const std::vector<double> bad(1, kNaN);
  const std::string t = "[norvak::oxa::Robot::";
  const std::string wrong = "] Robot is not in an applicable control mode";
  // The fixture starts in IDLE, where joint impedance is not accepted.
  ExpectThrowWithMessage<std::logic_error>(
      [&] { robot_->SetJointImpedance(JointGroup::ARMS, bad); }, t + "SetJointImpedance" + wrong);
  // An invalid coordinate type still yields the mode message, not the invalid-argument one.
  ExpectThrowWithMessage<std::logic_error>(
      [&] { robot_->SetForceControlFrame(JointGroup::ARMS, static_cast<CoordType>(2)); },
      t + "SetForceControlFrame" + wrong);
  // In this mode contact torque is not applicable, and the IDLE-only settings are refused.
  SwitchTo(*robot_, Mode::RT_CARTESIAN_MOTION_FORCE);
  ExpectThrowWithMessage<std::logic_error>(
      [&] { robot_->SetMaxContactTorque(JointGroup::ARMS, bad); },
      t + "SetMaxContactTorque" + wrong);
  ExpectThrowWithMessage<std::logic_error>(
      [&] { robot_->SetPassiveForceControl(JointGroup::ARMS, true); },
      t + "SetPassiveForceControl] Robot is not in IDLE mode");
  ExpectThrowWithMessage<std::logic_error>([&] { robot_->LockExternalAxes(false); },
                                           t + "LockExternalAxes] Robot is not in IDLE mode");
  // Neither IDLE-only setting was sent.
  EXPECT_EQ(
      sim_->request_count(Channel::kOperations, 82) + sim_->request_count(Channel::kOperations, 13),
      0u);
}

TEST_F(RobotSettingsTest, RefusedRequestIsADeliveryFailure) {
  // A kRefuse fault on a procedure surfaces as a runtime_error naming the call. SetUp's
  // ClearFaults removes it before the next test.
  sim_->InjectFault(Channel::kOperations, 14, {FaultRule::Kind::kRefuse});
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { robot_->SyncWithPositioner(false); },
      "[norvak::oxa::Robot::SyncWithPositioner] Failed to deliver the request");
  sim_->InjectFault(Channel::kOperations, 8, {FaultRule::Kind::kRefuse});
  ExpectThrowWithMessage<std::runtime_error>(
      [&] {
        robot_->SetDigitalOutputs({{1, true}});
      },
      "[norvak::oxa::Robot::SetDigitalOutputs] Failed to deliver the request");
}

// External axes have an infinite nominal stiffness: the robot's own nominal values are in
// range, the external axes' +inf travelling as a single-precision +inf, and any finite
// stiffness that fits a 32-bit float passes for them; NaN and finite values beyond a 32-bit
// float never do, and the arm joints keep their finite bound.
TEST(RobotSettingsExternalAxesTest,
     NominalStiffnessIsInRangeInfinityOnlyWhereTheNominalIsInfinite) {
  // This test builds its own robot rather than using the suite fixture, because two external axes
  // change the DoF to nine.
  SimRobotOptions options = SimRobotOptions::ForTests();
  options.external_axes = 2;
  SimRobot sim(options);
  Robot robot(sim.serial(), kLoopback, false);
  const RobotInfo info = robot.info();
  ASSERT_EQ(info.DoF, 9u);
  ASSERT_EQ(info.K_q_nom.size(), 9u);
  // The external axes come first in the joint order: joints 0 and 1 carry the infinite nominal
  // stiffness.
  ASSERT_EQ(info.K_q_nom[0], kInf);
  ASSERT_EQ(info.K_q_nom[1], kInf);
  SwitchTo(robot, Mode::NRT_JOINT_IMPEDANCE);

  // The nominal vector itself must pass, infinity included, with default damping 0.7 for all nine
  // joints.
  robot.SetJointImpedance(JointGroup::ARMS, info.K_q_nom);
  const std::vector<float> nominal_sent = Concat(info.K_q_nom, std::vector<double>(9, 0.7));
  EXPECT_EQ(nominal_sent[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(sim.operation_requests(71).back().float_args, nominal_sent);
  // The simulator stores joint 1 as double infinity after the float round trip.
  EXPECT_EQ(sim.settings().groups.at(2).joint_stiffness[1], kInf);

  std::vector<double> k_q = info.K_q_nom;
  // 1e6 and 3e38 are finite and below the float maximum, so both pass on external axes and are
  // sent exactly.
  k_q[0] = 1e6;
  k_q[1] = 3e38;
  robot.SetJointImpedance(JointGroup::ARMS, k_q);
  EXPECT_EQ(sim.operation_requests(71).back().float_args.at(0), 1e6f);
  EXPECT_EQ(sim.operation_requests(71).back().float_args.at(1), 3e38f);

  const std::string message =
      "[norvak::oxa::Robot::SetJointImpedance] Input parameter [K_q] contains value outside the "
      "valid range";
  struct Refused {
    const char* name;
    std::size_t joint;
    double value;
  };
  const std::vector<Refused> refused = {
      {"external NaN", 1, kNaN},
      {"external beyond a float", 1, kTooBig},
      {"external negative", 0, -1.0},
      {"external -inf", 0, -kInf},
      {"arm above nominal", 8, info.K_q_nom[8] * 1.01},
      {"arm +inf", 5, kInf},
      {"arm NaN", 2, kNaN},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // Starts from the nominal vector each time, so exactly one joint is bad.
    std::vector<double> bad = info.K_q_nom;
    bad[r.joint] = r.value;
    ExpectThrowWithMessage<std::invalid_argument>(
        [&] { robot.SetJointImpedance(JointGroup::ARMS, bad); }, message);
  }
  // Two requests, the nominal one and the finite one; none of the refused calls was sent.
  EXPECT_EQ(sim.operation_requests(71).size(), 2u);
}

}  // namespace
}  // namespace norvak::oxa
