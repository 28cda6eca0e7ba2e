// Robot status end-to-end against the simulated controller: the operational-status mapping
// over safety-board state x system state x e-stop, the flags, the e-stop before the first
// sample, mode clamping, stand-still, inputs, the event log and the timeliness limit.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa {
namespace {

using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using norvak::sim::Stream;
using OS = OperationalStatus;
using test::kLoopback;

// Connects one robot to a simulated controller for the whole suite and checks how the robot
// derives its status from the simulated streams. The streams arrive asynchronously, so tests poll
// with WaitUntil, which rechecks the predicate every 2 ms until a deadline (3 s by default). Sync
// writes a distinct bit pattern to the digital inputs and waits until the robot reports it, so
// that every state set beforehand is in the sample being read. TearDown puts safety, system,
// inputs, velocities, control mode and program state back and removes the data hook, because all
// tests share the connection. Two tests build their own robot: one sees the state before any data,
// the other has external axes.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Streams at 1 kHz keep the waits short. Groups 3 and 4 show up as ARM_1 and ARM_2 in the tests.
SimRobotOptions FastOptions() {
  SimRobotOptions options = SimRobotOptions::ForTests();
  options.rt_states_rate_hz = 1000.0;
  options.basic_data_rate_hz = 1000.0;
  options.joint_groups = {3, 4};
  return options;
}

// One robot connected to one simulated controller for the whole suite.
class RobotStatusTest : public test::SuiteRobotTest<RobotStatusTest> {
 protected:
  static void SetUpTestSuite() { Connect(FastOptions()); }
  // Restores the baseline every test assumes. Safety 12 defers to system 4, which reads READY in
  // the tables below.
  void TearDown() override {
    sim_->SetBasicDataHook({});
    sim_->SetSafetyState(12);
    sim_->SetSystemState(4);
    for (std::size_t i = 0; i < 8; ++i) sim_->SetSafetyInput(i, false);
    for (std::size_t i = 0; i < kIOPorts; ++i) sim_->SetDigitalInput(i, false);
    sim_->SetJointVelocities({}, 3);
    sim_->SetJointVelocities({}, 4);
    sim_->SetCtrlMode(1);
    sim_->SetProgramRunning(false);
  }

  // Sets the digital inputs to the bits of `marker` and waits until the robot sees them, so
  // that every value set before is in the sample the robot reads next.
  static void Sync(unsigned marker) {
    // Bit i of marker sets port i. A marker equal to the current inputs would let the wait pass
    // without a new sample, so callers pass distinct markers.
    std::array<bool, kIOPorts> expected{};
    for (std::size_t i = 0; i < kIOPorts; ++i) {
      expected[i] = ((marker >> i) & 1u) != 0;
      sim_->SetDigitalInput(i, expected[i]);
    }
    ASSERT_TRUE(WaitUntil([&] { return robot_->digital_inputs() == expected; })) << marker;
  }
};

// ---- Operational status mapping --------------------------------------------------------------

// The status of a safety-board state that decides alone; "decides" false: the system
// state decides.
struct SafetyRow {
  int16_t code;
  bool decides;
  // The expected status with the e-stop input clear and with it set; only code 72 tells them
  // apart.
  OS estop_clear;
  OS estop_set;
};

// Codes with decides false (12 and 136) defer to the system state. The other unknown codes (-1, 8,
// 11, 14, -32768) read UNKNOWN whatever the system state is.
const SafetyRow kSafetyRows[] = {
    {0, true, OS::BOOTING, OS::BOOTING},
    {9, true, OS::IN_RECOVERY_STATE, OS::IN_RECOVERY_STATE},
    {10, true, OS::IN_REDUCED_STATE, OS::IN_REDUCED_STATE},
    {24, true, OS::RELEASING_BRAKE, OS::RELEASING_BRAKE},
    {40, true, OS::CRITICAL_FAULT, OS::CRITICAL_FAULT},
    {72, true, OS::NOT_ENABLED, OS::ESTOP_NOT_RELEASED},
    {12, false, OS::UNKNOWN, OS::UNKNOWN},
    {136, false, OS::UNKNOWN, OS::UNKNOWN},
    {-1, true, OS::UNKNOWN, OS::UNKNOWN},
    {8, true, OS::UNKNOWN, OS::UNKNOWN},
    {14, true, OS::UNKNOWN, OS::UNKNOWN},
    {11, true, OS::UNKNOWN, OS::UNKNOWN},
    {-32768, true, OS::UNKNOWN, OS::UNKNOWN},
};

// The status by system state, under NORMAL or CAT_2_STOP.
OS BySystemState(uint16_t system) {
  // Under a deferring safety code, system states outside these groups, such as 0, 1, 8 and 16 and
  // above, read UNKNOWN.
  switch (system) {
    case 4:
    case 5:
      return OS::READY;
    case 2:
    case 6:
    case 9:
    case 11:
      return OS::IN_MANUAL_MODE;
    case 3:
    case 7:
    case 10:
    case 12:
      return OS::IN_AUTO_MODE;
    case 13:
    case 14:
    case 15:
      return OS::MINOR_FAULT;
    default:
      return OS::UNKNOWN;
  }
}

TEST_F(RobotStatusTest, OperationalStatusOverEverySafetyAndSystemState) {
  // Covers every grouped system state plus their neighbours and the largest uint16 value.
  const std::vector<uint16_t> systems = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,    10,
                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 65535};
  // A new marker per combination makes each Sync wait for a fresh sample.
  unsigned marker = 1;
  for (const SafetyRow& row : kSafetyRows) {
    for (uint16_t system : systems) {
      for (bool estop : {false, true}) {
        SCOPED_TRACE("safety " + std::to_string(row.code) + " system " + std::to_string(system) +
                     " estop " + std::to_string(estop));
        sim_->SetSafetyState(row.code);
        sim_->SetSystemState(system);
        // Safety input 7 is the e-stop: set means engaged, so estop_released() must be its
        // inverse.
        sim_->SetSafetyInput(7, estop);
        Sync(marker++);
        const OS expected =
            row.decides ? (estop ? row.estop_set : row.estop_clear) : BySystemState(system);
        ASSERT_EQ(robot_->operational_status(), expected);
        // operational() is true only for READY and IN_REDUCED_STATE. fault() follows system states
        // 13 to 15 alone, whatever the safety code.
        EXPECT_EQ(robot_->operational(), expected == OS::READY || expected == OS::IN_REDUCED_STATE);
        EXPECT_EQ(robot_->fault(), system >= 13 && system <= 15);
        EXPECT_EQ(robot_->reduced(), row.code == 10);
        EXPECT_EQ(robot_->recovery(), row.code == 9);
        EXPECT_EQ(robot_->estop_released(), !estop);
      }
    }
  }
}

TEST_F(RobotStatusTest, ReducedStateIsOperationalEvenInAFault) {
  // Code 10 decides alone, so the fault system state still reads as reduced and operational, while
  // fault() stays true.
  sim_->SetSafetyState(10);
  sim_->SetSystemState(14);
  Sync(3);
  EXPECT_EQ(robot_->operational_status(), OS::IN_REDUCED_STATE);
  EXPECT_TRUE(robot_->operational());
  EXPECT_TRUE(robot_->fault());
}

TEST_F(RobotStatusTest, SafetyInputsOtherThanEstopAndEnablingButtonAreIgnored) {
  // Inputs 0 to 4 and 6 are set. Only 7, the e-stop, and 5, the enabling button, may change
  // anything.
  for (std::size_t i : {0, 1, 2, 3, 4, 6}) sim_->SetSafetyInput(i, true);
  // Code 72 reads NOT_ENABLED only while the e-stop is clear, so this shows that none of the other
  // inputs was taken for it.
  sim_->SetSafetyState(72);
  Sync(5);
  EXPECT_EQ(robot_->operational_status(), OS::NOT_ENABLED);
  EXPECT_TRUE(robot_->estop_released());
  EXPECT_FALSE(robot_->enabling_button_pressed());
  sim_->SetSafetyInput(5, true);
  Sync(6);
  EXPECT_TRUE(robot_->enabling_button_pressed());
}

// ---- Mode, program and inputs ---------------------------------------------------------------

TEST_F(RobotStatusTest, ModeReadsCodesAbove12AsUnknown) {
  struct Case {
    uint16_t code;
    int mode;
  };
  // Codes 0 to 12 pass through as the mode, and 13 and above read as 0.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{11, 11}, Case{12, 12}, Case{13, 0},
                        Case{255, 0}, Case{65535, 0}}) {
    SCOPED_TRACE(c.code);
    sim_->SetCtrlMode(c.code);
    // The real-time states sample carries the mode; wait for the code itself.
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(robot_->mode()) == c.mode; }));
  }
}

TEST_F(RobotStatusTest, BusyFollowsTheRunningProgram) {
  sim_->SetProgramRunning(true);
  EXPECT_TRUE(WaitUntil([&] { return robot_->busy(); }));
  sim_->SetProgramRunning(false);
  EXPECT_TRUE(WaitUntil([&] { return !robot_->busy(); }));
}

TEST_F(RobotStatusTest, DigitalInputsKeepTheirPorts) {
  // 0x800001 sets only bits 0 and 23, the first and last port, so a shifted or reversed port order
  // would fail.
  Sync(0x800001u);
  const auto inputs = robot_->digital_inputs();
  EXPECT_TRUE(inputs[0]);
  EXPECT_TRUE(inputs[23]);
  for (std::size_t i = 1; i < 23; ++i) EXPECT_FALSE(inputs[i]) << i;
}

// ---- States and stand-still -----------------------------------------------------------------

TEST_F(RobotStatusTest, StatesAndGroupsFollowTheSample) {
  Sync(7);
  EXPECT_EQ(robot_->groups(), (std::vector<JointGroup>{JointGroup::ARM_1, JointGroup::ARM_2}));
  const auto states = robot_->states();
  ASSERT_EQ(states.size(), 2u);
  for (const auto& [group, s] : states) {
    EXPECT_EQ(s.q.size(), 7u);
    EXPECT_EQ(s.dtheta.size(), 7u);
  }
  EXPECT_TRUE(robot_->connected());
}

// A sample that decodes but does not fit the robot is refused whole by states(), with an
// error line; groups() refuses a group listed twice. The next good sample is taken again.
TEST_F(RobotStatusTest, SamplesThatDoNotFitTheRobotAreRefused) {
  using Sample = norvak_vyk_msgs::msg::AllBasicStreamData;
  struct Case {
    const char* name;
    std::function<void(Sample&)> change;
    std::vector<JointGroup> groups;  // what groups() gives meanwhile
    std::string error;               // a line states() logs
  };
  const std::vector<JointGroup> both{JointGroup::ARM_1, JointGroup::ARM_2};
  // Two size errors in different groups, one short and one long, plus a duplicate group. Only the
  // duplicate also empties groups().
  const std::vector<Case> cases{
      {"short positions", [](Sample& s) { s.joint_data[1].link_position.resize(3); }, both,
       "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data[1].link_position "
       "size is 3, expected number of joints is 7"},
      {"long torques", [](Sample& s) { s.joint_data[0].torque.push_back(0.0f); }, both,
       "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data[0].torque size "
       "is 8, expected number of joints is 7"},
      {"group listed twice",
       [](Sample& s) {
         s.joint_groups = {3, 3};
       },
       {},
       "[norvak::oxa::Robot] The received data contains duplicate joint group index [3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    norvak::test::LogCapture log;
    sim_->SetBasicDataHook(c.change);
    // An empty states() means the sample was refused whole rather than trimmed.
    ASSERT_TRUE(WaitUntil([&] { return robot_->states().empty(); }));
    EXPECT_EQ(robot_->groups(), c.groups);
    EXPECT_GE(log.count(spdlog::level::err, c.error), 1u);
    // Whether the arms move is not known from it: not standing still.
    EXPECT_TRUE(robot_->stopped().empty());
    EXPECT_FALSE(robot_->all_stopped());
    // Removing the hook must bring both groups back, so the refusal does not persist past the bad
    // samples.
    sim_->SetBasicDataHook({});
    ASSERT_TRUE(WaitUntil([&] { return robot_->states().size() == 2; }));
  }
}

TEST_F(RobotStatusTest, StoppedComparesEachMotorVelocityWithTheThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double velocity;  // of joint 4 of ARM_2; ARM_1 holds still
    bool stopped;
  };
  // The stream carries floats: 0.0169 and -0.0169 stay below 0.017 after widening.
  for (const Case& c : {Case{0.0, true}, Case{0.0169, true}, Case{-0.0169, true},
                        Case{0.0171, false}, Case{-0.0171, false}, Case{3.0, false},
                        Case{nan, false}, Case{std::numeric_limits<double>::infinity(), false}}) {
    SCOPED_TRACE(c.velocity);
    std::vector<double> dq(7, 0.0);
    dq[4] = c.velocity;
    sim_->SetJointVelocities(dq, 4);
    // Waits for the exact float the stream carries. NaN never equals itself, hence the isnan
    // branch.
    ASSERT_TRUE(WaitUntil([&] {
      const double v = robot_->states()[JointGroup::ARM_2].dtheta.at(4);
      return std::isnan(c.velocity) ? std::isnan(v) : v == static_cast<float>(c.velocity);
    }));
    const auto stopped = robot_->stopped();
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(stopped.at(JointGroup::ARM_1));
    // NaN and infinity count as moving, so a velocity that cannot compare below the threshold is
    // not standing still.
    EXPECT_EQ(stopped.at(JointGroup::ARM_2), c.stopped);
    EXPECT_EQ(robot_->all_stopped(), c.stopped);
  }
}

// ---- Event log --------------------------------------------------------------------------------

TEST_F(RobotStatusTest, EventLogKeepsEveryEventInOrder) {
  // Counts the events already present, so the test does not depend on what earlier tests
  // published.
  const std::size_t before = robot_->event_log().size();
  // Level 2 reads back as WARNING and 3 as ERROR. The second event leaves its optional texts out.
  ASSERT_TRUE(sim_->PublishEvent(2, 1201, "Joint 3 warm", "Reduced speed", "Load", "Cool down"));
  ASSERT_TRUE(sim_->PublishEvent(3, 1202, "Joint 3 hot"));
  ASSERT_TRUE(WaitUntil([&] { return robot_->event_log().size() == before + 2; }));
  // Two reads must give the same ids and timestamps in the same order.
  const auto first = robot_->event_log();
  const auto second = robot_->event_log();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].id, second[i].id);
    EXPECT_EQ(first[i].timestamp, second[i].timestamp);
  }
  const RobotEvent& warm = first[before];
  EXPECT_EQ(warm.level, RobotEvent::WARNING);
  EXPECT_EQ(warm.id, 1201);
  EXPECT_EQ(warm.description, "Joint 3 warm");
  EXPECT_EQ(warm.consequences, "Reduced speed");
  EXPECT_EQ(warm.probable_causes, "Load");
  EXPECT_EQ(warm.recommended_actions, "Cool down");
  EXPECT_EQ(first[before + 1].level, RobotEvent::ERROR);
  EXPECT_LE(warm.timestamp, first[before + 1].timestamp);
}

// ---- Timeliness failure limit ----------------------------------------------------------------

TEST_F(RobotStatusTest, TimelinessLimitRefusesValuesOutsideTheRangeAndKeepsThePrevious) {
  const std::string message =
      "[norvak::oxa::Robot::SetTimelinessFailureLimit] Input parameter [percentage] is outside "
      "the valid range";
  // Both ends, 100 and 0, are accepted, and 0 stays in place for the check below.
  robot_->SetTimelinessFailureLimit(100.0);
  robot_->SetTimelinessFailureLimit(0.0);
  for (double bad :
       {-0.1, 100.5, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    // A bad value must throw invalid_argument with this exact message; accepting it fails the
    // test.
    try {
      robot_->SetTimelinessFailureLimit(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // With the limit still 0, a single late command raises the flag; any refused value kept
  // instead (100.5, NaN, inf) would never raise it.
  sim_->SetTimelinessFailures(0);
  // Lets the robot take in the zero count before the single failure is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sim_->SetTimelinessFailures(1);
  EXPECT_TRUE(WaitUntil([&] { return robot_->reached_timeliness_failure_limit(); }));
  // Raising the limit clears the flag, so the flag is recomputed against the current limit.
  robot_->SetTimelinessFailureLimit(2.0);
  EXPECT_TRUE(WaitUntil([&] { return !robot_->reached_timeliness_failure_limit(); }));
}

// ---- Before the first sample -------------------------------------------------------------------

TEST(RobotFirstSampleTest, EstopIsUnknownUntilTheRobotReportsIt) {
  SimRobotOptions options = FastOptions();
  // Holds back every stream, so only the real-time states resumed below reach the robot.
  options.streams_on_start = false;
  SimRobot sim(options);
  // Connected through the real-time states; no robot data yet.
  sim.ResumeStream(Stream::kRealtimeStates);
  Robot robot(sim.serial(), kLoopback, false);
  EXPECT_TRUE(robot.connected());
  // Before any basic data the e-stop counts as engaged and the status reads BOOTING. all_stopped()
  // is true with no states, unlike a refused sample, which makes it false.
  EXPECT_FALSE(robot.estop_released());
  EXPECT_EQ(robot.operational_status(), OS::BOOTING);
  EXPECT_FALSE(robot.operational());
  EXPECT_TRUE(robot.states().empty());
  EXPECT_TRUE(robot.all_stopped());
  // Nor may the drives be enabled while the e-stop is unknown.
  try {
    robot.Enable();
    ADD_FAILURE() << "Enable went ahead before the robot reported its e-stop";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Robot::Enable] E-stop is not released");
  }
  // The refused Enable sent nothing.
  EXPECT_EQ(sim.request_count(norvak::sim::Channel::kOperations, 1), 0u);
  sim.ResumeStream(Stream::kBasicData);
  EXPECT_TRUE(WaitUntil([&] { return robot.estop_released(); }));
  EXPECT_EQ(robot.operational_status(), OS::READY);
  // An engaged e-stop reads as engaged.
  sim.SetSafetyInput(7, true);
  EXPECT_TRUE(WaitUntil([&] { return !robot.estop_released(); }));
}

TEST(RobotExternalAxesTest, StreamsCarryOneValuePerJoint) {
  SimRobotOptions options = FastOptions();
  options.serial = norvak::sim::UniqueSerial("TaluseH");
  options.external_axes = 2;
  SimRobot sim(options);
  Robot robot(sim.serial(), kLoopback, false);
  // Two external axes make nine joints, so every per-joint stream vector must hold nine values.
  ASSERT_EQ(robot.info().DoF, 9u);
  ASSERT_TRUE(WaitUntil([&] { return robot.states().size() == 2; }));
  for (const auto& [group, s] : robot.states()) {
    EXPECT_EQ(s.q.size(), 9u);
    EXPECT_EQ(s.dtheta.size(), 9u);
    EXPECT_EQ(s.tau.size(), 9u);
  }
  EXPECT_TRUE(robot.all_stopped());
  // Values for the arm joints alone are too few for this robot.
  sim.SetBasicDataHook([](norvak_vyk_msgs::msg::AllBasicStreamData& sample) {
    // Seven values per joint are too few for nine joints, so each sample is refused whole, as in
    // the short-positions case.
    for (auto& joints : sample.joint_data) joints.link_position.resize(7);
  });
  EXPECT_TRUE(WaitUntil([&] { return robot.states().empty(); }));
}

}  // namespace
}  // namespace norvak::oxa
