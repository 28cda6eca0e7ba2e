// Control modes, enabling, fault clearing, automatic recovery and brakes, end-to-end against
// the simulated controller.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/api/robot_modes_fixture.h"

namespace norvak::oxa::test {
namespace {

using Kind = FaultRule::Kind;

class RobotModesTest : public RobotFixture {};

std::string SwitchTimeLine(int ms) {
  return "[norvak::oxa::Robot] Time taken to decelerate and stop the robot: " + std::to_string(ms) +
         " ms";
}

TEST_F(RobotModesTest, SwitchFromIdleIsOneCall) {
  sim->ClearRecords();
  // Already there: no call at all.
  robot->Stop();
  EXPECT_EQ(Requests(7), 0u);
  EXPECT_EQ(log.count(spdlog::level::info, "[norvak::oxa::Robot] Control mode switched to [IDLE]"),
            1u);
  robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  const auto switches = sim->operation_requests(7);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].int_args, std::vector<int32_t>{7});
  EXPECT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot] Control mode switched to [NRT_PLAN_EXECUTION]"),
            1u);
  EXPECT_EQ(log.count_text(SwitchTimeLine(10)), 0u);
}

// From another mode the robot goes to IDLE first and is polled every 10 ms until it stands.
TEST_F(RobotModesTest, SwitchFromAnotherModeGoesThroughIdle) {
  sim->SetCtrlMode(7);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  sim->ClearRecords();
  robot->SwitchMode(Mode::NRT_JOINT_POSITION);
  const auto switches = sim->operation_requests(7);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].int_args, std::vector<int32_t>{1});
  EXPECT_EQ(switches[1].int_args, std::vector<int32_t>{6});
  EXPECT_EQ(log.count(spdlog::level::debug, SwitchTimeLine(10)), 1u);
  EXPECT_TRUE(WaitForMode(Mode::NRT_JOINT_POSITION));
}

// A robot that keeps moving is waited for 700 ms, then the switch goes on.
TEST_F(RobotModesTest, StandStillWaitEndsAt700Milliseconds) {
  sim->SetCtrlMode(7);
  sim->SetJointVelocities(std::vector<double>(7, 0.5));
  // The mode and the velocities come on two streams: a Stop that still sees IDLE calls nothing.
  ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  ASSERT_TRUE(WaitUntil([&] { return !robot->all_stopped(); }, 2s));
  robot->Stop();
  EXPECT_EQ(log.count(spdlog::level::debug, SwitchTimeLine(700)), 1u);
  EXPECT_TRUE(WaitForMode(Mode::IDLE));
}

// Samples of a moving one-group robot that the client refuses: they tell nothing about whether
// the arm stands still.
struct RefusedSample {
  const char* name;
  std::function<void(norvak_vyk_msgs::msg::AllBasicStreamData&)> change;
};
const std::vector<RefusedSample>& RefusedSamples() {
  using Sample = norvak_vyk_msgs::msg::AllBasicStreamData;
  static const std::vector<RefusedSample> samples{
      {"temperature list empty", [](Sample& s) { s.joint_data[0].temperature.clear(); }},
      {"link positions of 6 joints", [](Sample& s) { s.joint_data[0].link_position.resize(6); }},
      {"group listed twice",
       [](Sample& s) {
         s.joint_groups.push_back(s.joint_groups[0]);
         s.joint_data.push_back(s.joint_data[0]);
         s.cartesian_data.push_back(s.cartesian_data[0]);
       }},
      {"unknown group", [](Sample& s) { s.joint_groups[0] = 5; }},
      {"no Cartesian data", [](Sample& s) { s.cartesian_data.clear(); }},
  };
  return samples;
}

// While the latest sample is refused the robot is not known to stand still: a stop waits for
// it as for a moving robot, the whole 700 ms, and then goes on.
TEST_F(RobotModesTest, RefusedSamplesAreNotStandStill) {
  sim->SetJointVelocities(std::vector<double>(7, 0.3));
  for (const RefusedSample& c : RefusedSamples()) {
    SCOPED_TRACE(c.name);
    sim->SetCtrlMode(7);
    ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
    sim->SetBasicDataHook(c.change);
    ASSERT_TRUE(WaitUntil([&] { return robot->states().empty(); }, 2s));
    EXPECT_FALSE(robot->all_stopped());
    EXPECT_TRUE(robot->stopped().empty());
    log.clear();
    robot->Stop();
    EXPECT_EQ(log.count(spdlog::level::debug, SwitchTimeLine(700)), 1u);
    EXPECT_TRUE(WaitForMode(Mode::IDLE));
    sim->SetBasicDataHook({});
    ASSERT_TRUE(WaitUntil([&] { return !robot->states().empty(); }, 2s));
  }
}

TEST_F(RobotModesTest, SwitchRefusals) {
  const std::string tag = "[norvak::oxa::Robot::SwitchMode] ";
  // Modes outside 1 to 11, whatever the robot does.
  for (int mode : {0, 12, -1, 99}) {
    EXPECT_EQ(Thrown([&] { robot->SwitchMode(static_cast<Mode>(mode)); }),
              Expected<std::invalid_argument>(tag + "Invalid control mode input"))
        << mode;
  }
  // A robot in a mode this client does not know.
  sim->SetCtrlMode(0);
  ASSERT_TRUE(WaitForMode(Mode::UNKNOWN));
  EXPECT_EQ(Thrown([&] { robot->Stop(); }),
            Expected<std::logic_error>(tag + "Robot is in an unknown control mode"));
  sim->SetCtrlMode(13);
  ASSERT_TRUE(WaitUntil([&] { return sim->ctrl_mode() == 13; }, 1s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Thrown([&] { robot->Stop(); }),
            Expected<std::logic_error>(tag + "Robot is in an unknown control mode"));
  EXPECT_EQ(Requests(7), 0u);
  // Automatic recovery (12) is a known mode to leave.
  sim->SetCtrlMode(12);
  ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(robot->mode()) == 12; }, 2s));
  robot->Stop();
  EXPECT_TRUE(WaitForMode(Mode::IDLE));

  // Not operational.
  sim->SetSystemState(15);
  ASSERT_TRUE(WaitUntil([&] { return robot->fault(); }, 2s));
  EXPECT_EQ(Thrown([&] { robot->Stop(); }),
            Expected<std::logic_error>(tag + "Robot is not operational: Minor fault occurred"));
  sim->SetSystemState(4);
  ASSERT_TRUE(WaitUntil([&] { return robot->operational(); }, 2s));

  // The robot refuses the switch.
  sim->InjectFault(Channel::kOperations, 7, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(
      Thrown([&] { robot->SwitchMode(Mode::NRT_PLAN_EXECUTION); }),
      Expected<std::runtime_error>(tag + "Failed to switch control mode to [NRT_PLAN_EXECUTION]"));
  sim->SetCtrlMode(7);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  sim->InjectFault(Channel::kOperations, 7, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->SwitchMode(Mode::IDLE); }),
            Expected<std::runtime_error>(tag + "Failed to switch control mode to IDLE"));
}

TEST_F(RobotModesTest, EnableNeedsTheEmergencyStopReleased) {
  sim->SetSafetyState(72);  // drives off
  sim->SetSafetyInput(7, true);
  ASSERT_TRUE(WaitUntil(
      [&] { return robot->operational_status() == OperationalStatus::ESTOP_NOT_RELEASED; }, 2s));
  sim->ClearRecords();
  EXPECT_EQ(Thrown([&] { robot->Enable(); }),
            Expected<std::logic_error>("[norvak::oxa::Robot::Enable] E-stop is not released"));
  EXPECT_EQ(Requests(1), 0u);

  sim->SetSafetyInput(7, false);
  ASSERT_TRUE(WaitUntil([&] { return robot->estop_released(); }, 2s));
  robot->Enable();
  EXPECT_EQ(Requests(1), 1u);
  EXPECT_TRUE(WaitUntil([&] { return robot->operational(); }, 2s));

  sim->InjectFault(Channel::kOperations, 1, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(
      Thrown([&] { robot->Enable(); }),
      Expected<std::runtime_error>("[norvak::oxa::Robot::Enable] Failed to deliver the request"));
}

TEST_F(RobotModesTest, ClearFaultWaitsForTheFaultToGo) {
  // Cleared 1.5 s after the request: seen at the second 1 s check.
  sim->SetFaultClearDelay(1500ms);
  sim->SetSystemState(15);
  ASSERT_TRUE(WaitUntil([&] { return robot->fault(); }, 2s));
  EXPECT_TRUE(robot->ClearFault(3));
  EXPECT_FALSE(robot->fault());
  EXPECT_EQ(Requests(2), 1u);

  // A fault that does not clear.
  sim->SetFaultClearDelay(std::nullopt);
  sim->SetSystemState(13);
  ASSERT_TRUE(WaitUntil([&] { return robot->fault(); }, 2s));
  EXPECT_FALSE(robot->ClearFault(1));
  EXPECT_TRUE(robot->fault());

  // No wait at all: false even without a fault, after the request.
  sim->SetSystemState(4);
  ASSERT_TRUE(WaitUntil([&] { return !robot->fault(); }, 2s));
  EXPECT_FALSE(robot->ClearFault(0));
  EXPECT_EQ(Requests(2), 3u);

  sim->InjectFault(Channel::kOperations, 2, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->ClearFault(0); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::ClearFault] Failed to deliver the request"));
}

class RobotRecoveryTest : public RobotFixture {
 protected:
  // Joint 0 `beyond` above its upper limit, the others at home.
  std::vector<double> OutOfLimits(double beyond) {
    std::vector<double> q = sim->joint_positions();
    q[0] = robot->info().q_max[0] + beyond;
    return q;
  }
  void EnterRecovery(const std::vector<double>& q) {
    sim->SetJointPositions(q);
    sim->SetSafetyState(9);
    ASSERT_TRUE(WaitUntil([&] { return robot->recovery(); }, 2s));
  }
};

// A joint 0.1 above its limit is sent to 0.18 inside it; the others keep their positions.
TEST_F(RobotRecoveryTest, MovesTheJointBackInsideItsLimit) {
  // Outside the recovery state there is nothing to do.
  sim->ClearRecords();
  robot->RunAutoRecovery();
  EXPECT_EQ(Requests(7), 0u);
  EXPECT_EQ(log.count(spdlog::level::debug,
                      "[norvak::oxa::Robot::RunAutoRecovery] Robot system is not in recovery "
                      "state, nothing to be done"),
            1u);

  const std::vector<double> q = OutOfLimits(0.1);
  EnterRecovery(q);
  sim->ClearRecords();
  robot->RunAutoRecovery();

  const auto switches = sim->operation_requests(7);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].int_args, std::vector<int32_t>{12});
  const auto commands = sim->motion_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].sequence_num, 1u);
  EXPECT_EQ(commands[0].joint_groups, std::vector<uint16_t>{2});
  ASSERT_EQ(commands[0].joint_commands.size(), 1u);
  const auto& command = commands[0].joint_commands[0];
  const double q_max = robot->info().q_max[0];
  ASSERT_EQ(command.q_d.size(), 7u);
  EXPECT_FLOAT_EQ(command.q_d[0], static_cast<float>(q_max - 0.18));
  for (std::size_t j = 1; j < 7; ++j) EXPECT_FLOAT_EQ(command.q_d[j], static_cast<float>(q[j]));
  EXPECT_TRUE(command.tau_d.empty());
  EXPECT_EQ(command.dq_d, std::vector<float>(7, 0.0f));
  EXPECT_EQ(command.ddq_d, std::vector<float>(7, 0.0f));
  EXPECT_EQ(command.max_vel, std::vector<float>(7, 0.18f));
  EXPECT_EQ(command.max_acc, std::vector<float>(7, 0.5f));
  EXPECT_FALSE(command.disable_gravity_comp);
  EXPECT_FALSE(command.disable_soft_limit);

  // It returned once the robot stood at the target, and stays in automatic recovery.
  EXPECT_NEAR(sim->joint_positions()[0], q_max - 0.18, 1e-5);
  EXPECT_EQ(sim->ctrl_mode(), 12);
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please "
                      "reboot the robot"),
            1u);

  // A mode switch restarts the command sequence: the next recovery command carries 1 again.
  sim->SetSafetyState(12);
  ASSERT_TRUE(WaitUntil([&] { return robot->operational(); }, 2s));
  robot->Stop();
  EnterRecovery(OutOfLimits(0.05));
  sim->ClearRecords();
  robot->RunAutoRecovery();
  ASSERT_EQ(sim->motion_commands().size(), 1u);
  EXPECT_EQ(sim->motion_commands()[0].sequence_num, 1u);
}

// The wait has no time limit, but it ends when the robot stops talking.
TEST_F(RobotRecoveryTest, LostConnectionEndsTheWait) {
  EnterRecovery(OutOfLimits(0.1));
  sim->SetJointVelocities(std::vector<double>(7, 0.3));  // never stands still
  sim->StopStream(norvak::sim::Stream::kRealtimeStates);
  EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }),
            Expected<std::runtime_error>("[norvak::oxa::Robot::RunAutoRecovery] Connection to the "
                                         "robot was lost before the robot stopped"));
  EXPECT_FALSE(robot->connected());
}

// Whether the robot stands still comes from its data stream: when that stream stops while the
// real-time states (and so the connection) go on, the wait ends too.
TEST_F(RobotRecoveryTest, StoppedRobotDataEndsTheWait) {
  EnterRecovery(OutOfLimits(0.1));
  sim->SetJointVelocities(std::vector<double>(7, 0.3));  // never stands still
  ASSERT_TRUE(WaitUntil([&] { return !robot->all_stopped(); }, 2s));
  sim->StopStream(norvak::sim::Stream::kBasicData);
  sim->ClearRecords();
  EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }),
            Expected<std::runtime_error>("[norvak::oxa::Robot::RunAutoRecovery] No robot data "
                                         "received for 1 s before the robot stopped"));
  EXPECT_EQ(Requests(7), 1u);  // it did enter recovery and wait
  EXPECT_TRUE(robot->connected());
}

// A robot standing still before the command says nothing about after it: when the data stream
// stops as the recovery begins, the last sample (all stopped) must not end the wait as a success.
TEST_F(RobotRecoveryTest, OnlyDataAfterTheCommandTellsThatTheRobotStopped) {
  using Sample = norvak_vyk_msgs::msg::AllBasicStreamData;
  EnterRecovery(OutOfLimits(0.1));
  ASSERT_TRUE(WaitUntil([&] { return robot->all_stopped(); }, 2s));
  // As the robot accepts the switch, its data stream ends with a marked sample, and the reply
  // leaves once the client holds that sample: no sample can reach the client after the command.
  constexpr float kLastSample = 0.125f;
  const auto last_sample_held = [this] {
    const auto states = robot->states();
    return !states.empty() && states.begin()->second.q.at(2) == static_cast<double>(kLastSample);
  };
  sim->SetOperationReplyHook(7, [this, last_sample_held](const auto&, auto&) {
    sim->SetBasicDataHook([this](Sample& s) {
      s.joint_data[0].link_position[2] = kLastSample;
      sim->StopStream(norvak::sim::Stream::kBasicData);
    });
    EXPECT_TRUE(WaitUntil(last_sample_held, 10s));
  });
  EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }),
            Expected<std::runtime_error>("[norvak::oxa::Robot::RunAutoRecovery] No robot data "
                                         "received for 1 s before the robot stopped"));
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please "
                      "reboot the robot"),
            0u);
}

// Without a usable state of every joint group there is nothing to command: the recovery fails
// before anything is sent, the mode switch included.
TEST_F(RobotRecoveryTest, UnusableStatesAreAnErrorBeforeAnythingIsSent) {
  using Sample = norvak_vyk_msgs::msg::AllBasicStreamData;
  const std::string no_states =
      "[norvak::oxa::Robot::RunAutoRecovery] No valid joint states of the robot's joint groups "
      "received";
  const std::string not_finite =
      "[norvak::oxa::Robot::RunAutoRecovery] Joint group [ARMS] reports a joint position that is "
      "not a finite number";
  const auto states_empty = [this] { return robot->states().empty(); };
  // Joint 2's position, when the client holds a usable state.
  const auto position_2 = [this]() -> std::optional<double> {
    const auto states = robot->states();
    if (states.empty()) return std::nullopt;
    return states.begin()->second.q.at(2);
  };
  struct Case {
    const char* name;
    std::function<void(Sample&)> change;
    std::function<bool()> seen;  // the client holds the changed sample
    std::string message;
  };
  const std::vector<Case> cases{
      {"no joint groups",
       [](Sample& s) {
         s.joint_groups.clear();
         s.joint_data.clear();
         s.cartesian_data.clear();
       },
       states_empty, no_states},
      {"positions of the wrong count", [](Sample& s) { s.joint_data[0].link_position.resize(6); },
       states_empty, no_states},
      {"a group listed twice",
       [](Sample& s) {
         s.joint_groups.push_back(s.joint_groups[0]);
         s.joint_data.push_back(s.joint_data[0]);
         s.cartesian_data.push_back(s.cartesian_data[0]);
       },
       states_empty, no_states},
      {"a position that is not a number",
       [](Sample& s) {
         s.joint_data[0].link_position[2] = std::numeric_limits<float>::quiet_NaN();
       },
       [&] { return std::isnan(position_2().value_or(0.0)); }, not_finite},
      {"an infinite position",
       [](Sample& s) { s.joint_data[0].link_position[2] = std::numeric_limits<float>::infinity(); },
       [&] { return std::isinf(position_2().value_or(0.0)); }, not_finite},
  };
  EnterRecovery(OutOfLimits(0.1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->SetBasicDataHook(c.change);
    ASSERT_TRUE(WaitUntil(c.seen, 2s));
    sim->ClearRecords();
    EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }), Expected<std::runtime_error>(c.message));
    EXPECT_EQ(Requests(7), 0u);
    EXPECT_EQ(sim->motion_command_count(), 0u);
  }
  sim->SetBasicDataHook({});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::isfinite(position_2().value_or(std::numeric_limits<double>::quiet_NaN()));
      },
      2s));

  sim->InjectFault(Channel::kOperations, 7, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::RunAutoRecovery] Failed to enter automatic recovery mode"));
  EXPECT_EQ(sim->motion_command_count(), 0u);
}

// Refused samples during the wait do not end it: the recovery ends when a sample it takes
// shows the robot standing still.
TEST_F(RobotRecoveryTest, RefusedSamplesDoNotEndTheWait) {
  EnterRecovery(OutOfLimits(0.1));
  sim->ClearRecords();
  std::thread helper([&] {
    if (!sim->WaitForMotionCommands(1, std::chrono::milliseconds(20000))) return;
    sim->SetBasicDataHook(RefusedSamples().front().change);
    WaitUntil([&] { return robot->states().empty(); }, 2s);
    std::this_thread::sleep_for(1500ms);  // three of the recovery's polls
    sim->SetBasicDataHook({});
  });
  const std::string thrown = Thrown([&] { robot->RunAutoRecovery(); });
  helper.join();
  EXPECT_EQ(thrown, "no exception");
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please "
                      "reboot the robot"),
            1u);
}

// A robot that stands still with a joint still beyond its limit did not recover: here the
// robot's own limit stops the move short of the target.
TEST_F(RobotRecoveryTest, StandingStillOutsideTheLimitsIsAnError) {
  const float q_max = static_cast<float>(robot->info().q_max[0]);
  EnterRecovery(OutOfLimits(0.1));
  sim->SetJointLimit(SimRobot::JointLimit::kQMax, 0, q_max + 0.2f);
  sim->SetJointLimit(SimRobot::JointLimit::kQMin, 0, q_max + 0.05f);
  EXPECT_EQ(Thrown([&] { robot->RunAutoRecovery(); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::RunAutoRecovery] The recovery was cut short: joint group "
                "[ARMS] stands still without every joint inside its limits"));
  EXPECT_GT(sim->joint_positions()[0], q_max);
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please "
                      "reboot the robot"),
            0u);
}

// Recovery moves that take their time, at the commanded speed.
class RobotSlowRecoveryTest : public RobotRecoveryTest {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.move_duration = 60s;
    return options;
  }
};

// Another client switching the robot to IDLE mid-recovery stops it short of the target.
TEST_F(RobotSlowRecoveryTest, AnotherClientEndingTheRecoveryModeIsAnError) {
  EnterRecovery(OutOfLimits(2.0));
  // Reported as moving until the other client has stopped it, however the threads run.
  sim->SetJointVelocities(std::vector<double>(7, 0.3));
  // Lite: a lite client switches modes on a robot that is not operational.
  Robot other(sim->serial(), kLoopback, false, true);
  sim->ClearRecords();
  std::thread helper([&] {
    if (!sim->WaitForMotionCommands(1, std::chrono::milliseconds(20000))) return;
    WaitUntil([&] { return static_cast<int>(other.mode()) == 12; }, 5s);
    try {
      other.Stop();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the other client failed: " << e.what();
    }
    sim->SetJointVelocities({});
  });
  const std::string thrown = Thrown([&] { robot->RunAutoRecovery(); });
  helper.join();
  EXPECT_THAT(thrown, ::testing::StartsWith(Expected<std::runtime_error>(
                          "[norvak::oxa::Robot::RunAutoRecovery] The recovery was cut short: ")));
  EXPECT_GT(sim->joint_positions()[0], robot->info().q_max[0]);
  EXPECT_EQ(sim->ctrl_mode(), 1);
  EXPECT_EQ(log.count(spdlog::level::info,
                      "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please "
                      "reboot the robot"),
            0u);
}

// Brakes exist on the medical model only.
class RobotBrakeTest : public RobotFixture {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.serial = norvak::sim::UniqueSerial("Vorna4M");
    return options;
  }
};

TEST_F(RobotBrakeTest, EngagesAndReleasesStandingGroups) {
  robot->Brake(true, {JointGroup::ARMS});
  EXPECT_TRUE(sim->brakes_engaged(2));
  auto requests = sim->operation_requests(9);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].joint_groups, std::vector<uint16_t>{2});
  EXPECT_EQ(requests[0].int_args, std::vector<int32_t>{1});
  robot->Brake(false);
  EXPECT_FALSE(sim->brakes_engaged(2));
  EXPECT_EQ(sim->operation_requests(9).back().int_args, std::vector<int32_t>{0});
}

TEST_F(RobotBrakeTest, RefusesMovingAndUnknownGroups) {
  const std::string tag = "[norvak::oxa::Robot::Brake] ";
  EXPECT_EQ(Thrown([&] {
              robot->Brake(true, {JointGroup::ARMS, JointGroup::ARM_1});
            }),
            Expected<std::out_of_range>(tag + "The specified joint group [ARM_1] does not exist"));
  EXPECT_EQ(Thrown([&] { robot->Brake(true, {static_cast<JointGroup>(7)}); }),
            Expected<std::out_of_range>(tag + "The specified joint group [7] does not exist"));
  sim->SetJointVelocities(std::vector<double>(7, 0.1));
  ASSERT_TRUE(WaitUntil([&] { return !robot->all_stopped(); }, 2s));
  EXPECT_EQ(Thrown([&] { robot->Brake(true); }),
            Expected<std::logic_error>(tag + "The specified joint group(s) are not fully stopped"));
  EXPECT_EQ(Requests(9), 0u);

  sim->SetJointVelocities({});
  ASSERT_TRUE(WaitUntil([&] { return robot->all_stopped(); }, 2s));
  sim->InjectFault(Channel::kOperations, 9, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->Brake(false); }),
            Expected<std::runtime_error>(tag + "Failed to release the robot brakes"));
}

// Whether a group stands still is not known from a refused sample.
TEST_F(RobotBrakeTest, RefusedSamplesDoNotStandStill) {
  for (const RefusedSample& c : RefusedSamples()) {
    SCOPED_TRACE(c.name);
    sim->SetBasicDataHook(c.change);
    ASSERT_TRUE(WaitUntil([&] { return robot->states().empty(); }, 2s));
    EXPECT_EQ(
        Thrown([&] { robot->Brake(true); }),
        Expected<std::logic_error>(
            "[norvak::oxa::Robot::Brake] The specified joint group(s) are not fully stopped"));
    sim->SetBasicDataHook({});
    ASSERT_TRUE(WaitUntil([&] { return !robot->states().empty(); }, 2s));
  }
  EXPECT_EQ(Requests(9), 0u);
  EXPECT_FALSE(sim->brakes_engaged(2));
}

TEST_F(RobotModesTest, BrakeIsRefusedOnOtherModels) {
  EXPECT_EQ(Thrown([&] { robot->Brake(true, {JointGroup::ARM_1}); }),
            Expected<std::logic_error>(
                "[norvak::oxa::Robot::Brake] This function is only available to medical robots"));
  EXPECT_EQ(Requests(9), 0u);
}

class RobotMirvaneTest : public RobotFixture {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.serial = norvak::sim::UniqueSerial("Mirvane");
    return options;
  }
};

TEST_F(RobotMirvaneTest, JointModesAreNotSupported) {
  for (Mode mode : {Mode::RT_JOINT_TORQUE, Mode::NRT_JOINT_POSITION}) {
    EXPECT_EQ(Thrown([&] { robot->SwitchMode(mode); }),
              Expected<std::invalid_argument>("[norvak::oxa::Robot::SwitchMode] Control mode [" +
                                              kExtCtrlModeNames[static_cast<int>(mode)] +
                                              "] is not yet supported on Mirvane"));
  }
  EXPECT_EQ(Requests(7), 0u);
  robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  EXPECT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
}

class RobotLiteModesTest : public RobotFixture {
 protected:
  bool Lite() const override { return true; }
};

// A lite robot skips the operational check (it has no status) but cannot enable.
TEST_F(RobotLiteModesTest, SwitchesWithoutStatusButCannotEnable) {
  EXPECT_EQ(robot->operational_status(), OperationalStatus::BOOTING);
  ASSERT_TRUE(WaitForMode(Mode::IDLE));
  robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  EXPECT_EQ(sim->ctrl_mode(), 7);
  EXPECT_EQ(Thrown([&] { robot->Enable(); }),
            Expected<std::logic_error>("[norvak::oxa::Robot::Enable] Robot is not connected"));
}

}  // namespace
}  // namespace norvak::oxa::test
