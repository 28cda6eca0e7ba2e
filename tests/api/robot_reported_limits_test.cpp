// Checks against the joint limits that the robot reports fail closed: a limit that is not a
// number (which passes the connection's own check of the limits) refuses every value, and the
// operation sends nothing. An infinite limit bounds nothing: infinity itself is in range.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/maintenance.h"
#include "tests/api/robot_modes_fixture.h"

namespace norvak::oxa::test {
namespace {

using Limit = SimRobot::JointLimit;

// Runs each reported-limit case against a fresh simulated robot whose limit for one joint was set
// to NaN before the robot connected. A Case names the limit and joint to poison, a prepare step
// that brings the robot to the mode or recovery state the call needs, the call, the exact
// exception text it must throw, and the request ids the simulator must not have recorded. The loop
// first confirms that the robot reports the poisoned value, then prepares the robot and clears the
// simulator's records so that only the call is counted, then compares the thrown text. It also
// checks that no motion command went out.
struct Case {
  const char* name;
  Limit limit;
  std::size_t joint;
  // Brings the robot where the call needs it (mode, recovery state).
  std::function<void(Robot&, SimRobot&)> prepare;
  std::function<void(Robot&)> call;
  std::string expected;  // Expected<exception>(message)
  // Requests that must not have been sent.
  std::vector<uint16_t> not_sent;
};

// Fails the test with a fatal assertion when the switch does not land in the mode. ASSERT_* only
// returns from this helper, so callers must check HasFatalFailure themselves, as the case loop
// does.
void Switch(Robot& robot, Mode mode) {
  SwitchTo(robot, mode);
  ASSERT_EQ(robot.mode(), mode);
}

// Sets the simulator's safety state to 9 and waits up to two seconds for robot.recovery() to turn
// true, so that RunAutoRecovery is called only once the robot sees recovery.
void EnterRecovery(Robot& robot, SimRobot& sim) {
  sim.SetSafetyState(9);
  ASSERT_TRUE(WaitUntil([&] { return robot.recovery(); }, 2s));
}

// These are the exact texts the calls must throw, built through Expected so that they compare as
// strings with what Thrown returns for the same call.
const std::string kOutsideTorque = Expected<std::invalid_argument>(
    "[norvak::oxa::Robot::SetMaxContactTorque] Input parameter "
    "[max_torques] contains value outside the valid range");
const std::string kOutsidePosture = Expected<std::invalid_argument>(
    "[norvak::oxa::Robot::SetNullSpacePosture] Input parameter "
    "[ref_positions] contains value outside the valid range");
// Recovery differs from the setters: a NaN position limit gives a runtime_error about the robot's
// data, not an invalid_argument about the input.
const std::string kUnknownRecoveryLimit = Expected<std::runtime_error>(
    "[norvak::oxa::Robot::RunAutoRecovery] Joint position limits received from the robot contain "
    "a value that is not a number");
const std::string kOutsideCalibrationPosture = Expected<std::invalid_argument>(
    "[norvak::oxa::Maintenance::CalibrateJointTorqueSensors] Input parameter [cali_posture] "
    "contains value outside the valid range");

TEST(RobotReportedLimitsTest, ALimitThatIsNotANumberAdmitsNothing) {
  // Values well inside the default robot's limits for every joint.
  const std::vector<double> small_torques(7, 1.0);
  const std::vector<double> zeros(7, 0.0);
  // Returns a prepare step that only switches mode. Capturing mode by value gives each returned
  // lambda its own copy.
  const auto in_mode = [](Mode mode) {
    return [mode](Robot& robot, SimRobot&) { Switch(robot, mode); };
  };
  // The poisoned joints range from 0 to 6 and cover both ends of the position range, so a check
  // that skipped one joint or one bound would let a call through. The inputs are in range
  // otherwise, so the NaN limit is the only reason left to refuse.
  const std::vector<Case> cases = {
      {"contact torque, tau_max",
       Limit::kTauMax,
       2,
       in_mode(Mode::NRT_JOINT_IMPEDANCE),
       [&](Robot& r) { r.SetMaxContactTorque(JointGroup::ARMS, small_torques); },
       kOutsideTorque,
       {76}},
      {"contact torque, last tau_max",
       Limit::kTauMax,
       6,
       in_mode(Mode::RT_JOINT_IMPEDANCE),
       [&](Robot& r) { r.SetMaxContactTorque(JointGroup::ARMS, zeros); },
       kOutsideTorque,
       {76}},
      {"null-space posture, q_max",
       Limit::kQMax,
       1,
       in_mode(Mode::NRT_CARTESIAN_MOTION_FORCE),
       [&](Robot& r) { r.SetNullSpacePosture(JointGroup::ARMS, zeros); },
       kOutsidePosture,
       {73}},
      {"null-space posture, q_min",
       Limit::kQMin,
       4,
       in_mode(Mode::NRT_SUPER_PRIMITIVE),
       [&](Robot& r) { r.SetNullSpacePosture(JointGroup::ARMS, zeros); },
       kOutsidePosture,
       {73}},
      {"recovery, q_max",
       Limit::kQMax,
       3,
       EnterRecovery,
       [](Robot& r) { r.RunAutoRecovery(); },
       kUnknownRecoveryLimit,
       {7}},
      {"recovery, q_min",
       Limit::kQMin,
       0,
       EnterRecovery,
       [](Robot& r) { r.RunAutoRecovery(); },
       kUnknownRecoveryLimit,
       {7}},
      {"torque calibration posture, q_min",
       Limit::kQMin,
       5,
       in_mode(Mode::IDLE),
       [&](Robot& r) { Maintenance(r).CalibrateJointTorqueSensors(JointGroup::ARMS, zeros); },
       kOutsideCalibrationPosture,
       {7, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator per case keeps one poisoned limit from carrying into the next case. The
    // limit is set before the Robot connects so that it arrives with the robot's info.
    SimRobot sim(SimRobotOptions::ForTests());
    sim.SetJointLimit(c.limit, c.joint, std::numeric_limits<float>::quiet_NaN());
    Robot robot(sim.serial(), kLoopback, false);
    // Non-empty groups show that a data sample has arrived, so info and mode switching work on a
    // connected robot.
    ASSERT_TRUE(WaitUntil([&] { return !robot.groups().empty(); }, 3s));
    const RobotInfo info = robot.info();
    // Picks the info vector that matches the poisoned limit: kTauMax reads tau_max, kQMax reads
    // q_max, and anything else reads q_min.
    const std::vector<double>& reported = c.limit == Limit::kTauMax ? info.tau_max
                                          : c.limit == Limit::kQMax ? info.q_max
                                                                    : info.q_min;
    // Shows that the NaN got through the connection's own check of the limits, so the refusal
    // below comes from the operation and not from connecting.
    ASSERT_TRUE(std::isnan(reported.at(c.joint)));
    c.prepare(robot, sim);
    // A fatal failure inside prepare only leaves the helper. Returning here keeps the call from
    // running in the wrong mode or state.
    if (::testing::Test::HasFatalFailure()) return;
    // Drops the requests sent while connecting and preparing, so the counts below measure only the
    // call.
    sim.ClearRecords();
    EXPECT_EQ(Thrown([&] { c.call(robot); }), c.expected);
    for (uint16_t id : c.not_sent) {
      EXPECT_EQ(sim.request_count(Channel::kOperations, id), 0u) << id;
    }
    EXPECT_EQ(sim.motion_command_count(), 0u);
  }
}

// A torque limit of +inf admits +inf, which travels as a single-precision +inf; NaN, negative
// values and finite values beyond a 32-bit float stay refused.
TEST(RobotReportedLimitsTest, AnInfiniteTorqueLimitAdmitsInfinity) {
  constexpr std::size_t kJoint = 3;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  SimRobot sim(SimRobotOptions::ForTests());
  // The simulator takes the limit as a float. Float +inf widens to exactly double infinity, which
  // the next assertion checks.
  sim.SetJointLimit(Limit::kTauMax, kJoint, std::numeric_limits<float>::infinity());
  Robot robot(sim.serial(), kLoopback, false);
  ASSERT_EQ(robot.info().tau_max.at(kJoint), kInf);
  Switch(robot, Mode::NRT_JOINT_IMPEDANCE);
  // Every other joint stays at 1.0, so only joint 3 decides.
  std::vector<double> torques(7, 1.0);
  torques[kJoint] = kInf;
  robot.SetMaxContactTorque(JointGroup::ARMS, torques);
  const auto sent = sim.operation_requests(76);
  ASSERT_EQ(sent.size(), 1u);
  // The double +inf is narrowed to float +inf in the recorded request.
  EXPECT_EQ(sent.back().float_args.at(kJoint), std::numeric_limits<float>::infinity());
  // 1e39 is finite but larger than any float, so it cannot travel as one. It must be refused even
  // though the limit is infinite, and so must NaN and -inf.
  for (double refused : {std::numeric_limits<double>::quiet_NaN(), 1e39, -kInf}) {
    SCOPED_TRACE(refused);
    torques[kJoint] = refused;
    EXPECT_EQ(Thrown([&] { robot.SetMaxContactTorque(JointGroup::ARMS, torques); }),
              kOutsideTorque);
  }
  // Still one request: none of the three refused calls sent anything.
  EXPECT_EQ(sim.request_count(Channel::kOperations, 76), 1u);
}

}  // namespace
}  // namespace norvak::oxa::test
