// The joint-torque-sensor calibration end-to-end against the simulated controller: the checks
// before anything moves, and the routine with the model's default posture and with a given
// posture on robots with external axes.
#include "maintenance_fixture.h"

#include <chrono>
#include <thread>

namespace norvak::oxa::test {
namespace {

TEST_F(MaintenanceTest, CalibratesWithTheModelsDefaultPostureAndReturnsToIdle) {
  maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS);

  const std::vector<double> target = MoveJTarget(*sim);
  ASSERT_EQ(target.size(), 13u);
  const std::vector<double> arm = {0, 0, 0, 0, 0, Deg(0.34777), 0};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(target[i], arm[i], 1e-9) << i;
  for (std::size_t i = 7; i < 13; ++i) EXPECT_EQ(target[i], 0.0) << i;
  EXPECT_EQ(sim->operation_requests(21)[0].joint_groups, std::vector<uint16_t>{2});
  EXPECT_THAT(sim->operation_requests(21)[1].long_string_args[0].to_string(),
              StartsWith("caliJointStaticTorqueChannelOffset(waitTime = 5"));

  // The offsets were measured at the calibration posture and saved; the robot is stopped.
  EXPECT_EQ(sim->torque_calibrations_saved(), 1u);
  EXPECT_EQ(sim->torque_calibration_group(), 2);
  const std::vector<double> measured = sim->torque_calibration_posture();
  ASSERT_EQ(measured.size(), 7u);
  EXPECT_NEAR(measured[5], 0.34777, 1e-9);
  EXPECT_EQ(sim->ctrl_mode(), 1);
}

TEST_F(MaintenanceTest, ChecksComeBeforeAnyModeSwitch) {
  const RobotInfo info = robot->info();
  const std::vector<double> inside(info.DoF, 0.0);
  std::vector<double> above = inside;
  above[3] = info.q_max[3] + 1e-3;
  std::vector<double> nan = inside;
  nan[0] = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> posture;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::vector<double>(6, 0.0), "Size of input vector [cali_posture] does not match robot DoF"},
      {std::vector<double>(8, 0.0), "Size of input vector [cali_posture] does not match robot DoF"},
      {above, "Input parameter [cali_posture] contains value outside the valid range"},
      {nan, "Input parameter [cali_posture] contains value outside the valid range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, c.posture); }),
        std::string(kTag) + c.message);
  }
  EXPECT_THROW(maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, above),
               std::invalid_argument);

  // Postures on the limits pass the checks: the refused mode switch is the first failure.
  sim->InjectFault(Channel::kOperations, 7, FaultRule{});
  const auto wait_for_mode = [&](bool idle) {
    for (int i = 0; i < 1000 && (robot->mode() == Mode::IDLE) != idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  for (const auto* limits : {&info.q_min, &info.q_max}) {
    EXPECT_THAT(
        MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, *limits); }),
        HasSubstr("[norvak::oxa::Robot::SwitchMode] Failed to switch control mode"));
    // The simulator acts on a switch before its reply is turned into a refusal: put it back.
    // The states showing the switched mode come first, so that an IDLE read afterwards is
    // one sent after the reset, not a late state from before the switch.
    wait_for_mode(false);
    sim->SetCtrlMode(1);
    wait_for_mode(true);
  }
  sim->ClearFaults();

  // Outside IDLE the routine fails first, even with a wrong posture.
  sim->SetCtrlMode(4);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (robot->mode() != Mode::NRT_JOINT_IMPEDANCE && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, {1.0}); }),
            std::string(kTag) + "Robot is not in IDLE mode");
  EXPECT_THROW(maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS), std::logic_error);
  EXPECT_EQ(sim->request_count(Channel::kOperations, 21), 0u);
}

// A robot of seven arm joints and two external axes; the joint lists hold the external axes
// first.
class MaintenanceExternalAxesTest : public MaintenanceTest {
 protected:
  void Prepare() override {
    sim->SetOperationReplyHook(6, [](const auto&, auto& reply) {
      const std::vector<float> arm(reply.float_container.begin(), reply.float_container.end());
      const std::vector<std::vector<float>> ext = {
          {1.0f, 2.0f}, {-1.0f, -2.0f}, {0.5f, 0.5f}, {100.0f, 100.0f}};
      reply.float_container.clear();
      for (std::size_t block = 0; block < 4; ++block) {
        reply.float_container.insert(reply.float_container.end(), ext[block].begin(),
                                     ext[block].end());
        reply.float_container.insert(reply.float_container.end(), arm.begin() + 7 * block,
                                     arm.begin() + 7 * (block + 1));
      }
      reply.int_container = {2, 7, 9, 1};
    });
  }
};

TEST_F(MaintenanceExternalAxesTest, EachPostureValueGoesToItsOwnJoint) {
  ASSERT_EQ(robot->info().DoF, 9u);
  const std::vector<double> ext = {0.5, -0.25};
  const std::vector<double> arm = {0.1, -0.2, 0.3, 0.4, -0.5, 0.6, 0.05};
  std::vector<double> posture = ext;
  posture.insert(posture.end(), arm.begin(), arm.end());

  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, arm); }),
            std::string(kTag) + "Size of input vector [cali_posture] does not match robot DoF");
  maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, posture);

  const std::vector<double> target = MoveJTarget(*sim);
  ASSERT_EQ(target.size(), 13u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(target[i], Deg(arm[i]), 1e-9) << i;
  EXPECT_NEAR(target[7], Deg(ext[0]), 1e-9);
  EXPECT_NEAR(target[8], Deg(ext[1]), 1e-9);
  for (std::size_t i = 9; i < 13; ++i) EXPECT_EQ(target[i], 0.0) << i;

  const std::vector<double> measured = sim->torque_calibration_posture();
  ASSERT_EQ(measured.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(measured[i], arm[i], 1e-9) << i;
  EXPECT_EQ(sim->torque_calibrations_saved(), 1u);
  EXPECT_EQ(sim->ctrl_mode(), 1);
}

// The simulated robot on a track: one external axis (limits -1.5 to 1.5), listed first in the
// robot information and the states, as in the posture.
class MaintenanceTrackTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    norvak::sim::SimRobotOptions options = norvak::sim::SimRobotOptions::ForTests();
    options.external_axes = 1;
    StartSim(options);
    ConnectRobot();
    maintenance = std::make_unique<Maintenance>(*robot);
  }
};

TEST_F(MaintenanceTrackTest, EachPostureValueIsCheckedAndReachedAtItsOwnJoint) {
  ASSERT_EQ(robot->info().DoF, 8u);
  // The track beyond its range (inside the first arm joint's): refused before any switch.
  const std::vector<double> off_track = {2.0, 0, 0, 0, 0, 0, 0.34777, 0};
  EXPECT_EQ(
      MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, off_track); }),
      std::string(kTag) + "Input parameter [cali_posture] contains value outside the valid range");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 7), 0u);

  // The last arm joint beyond the track's range but inside its own: accepted and reached.
  const std::vector<double> posture = {0.75, 0.1, -0.2, 0.3, 0.4, -0.5, 0.6, 2.5};
  maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS, posture);
  const std::vector<double> measured = sim->torque_calibration_posture();
  ASSERT_EQ(measured.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(measured[i], posture[i], 1e-9) << i;
  const std::vector<double> streamed = robot->states().at(JointGroup::ARMS).q;
  ASSERT_EQ(streamed.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(streamed[i], posture[i], 1e-6) << i;
  EXPECT_EQ(sim->ctrl_mode(), 1);
}

}  // namespace
}  // namespace norvak::oxa::test
