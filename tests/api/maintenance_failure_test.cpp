// The joint-torque-sensor calibration when things go wrong: a fault during the calibration, a
// connection lost while the routine waits, and primitive states that do not say whether the
// target was reached.
#include <variant>

#include "maintenance_fixture.h"

namespace norvak::oxa::test {
namespace {

TEST_F(MaintenanceTest, AFaultDuringTheCalibrationIsReportedAndNothingIsSaved) {
  sim->FailNextTorqueCalibration();
  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS); }),
            std::string(kTag) + "Fault occurred during the calibration");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 110), 0u);
  EXPECT_EQ(sim->torque_calibrations_saved(), 0u);
  EXPECT_EQ(sim->ctrl_mode(), 8);  // not stopped: the caller decides
}

TEST_F(MaintenanceTest, AFaultDuringTheMoveEndsTheWaitForTheTarget) {
  RewriteReachedTarget("reachedTarget = 0");  // a faulted robot never gets there
  AfterPrimitive(1, [this] { sim->SetSystemState(15); });
  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS); }),
            std::string(kTag) + "Fault occurred while moving to the calibration posture");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 21), 1u);
}

TEST_F(MaintenanceTest, ALostConnectionEndsTheWaitForTheTarget) {
  RewriteReachedTarget("reachedTarget = 0");  // the target is never reached
  AfterPrimitive(1, [this] {
    sim->StopStream(norvak::sim::Stream::kRealtimeStates);
    sim->StopStream(norvak::sim::Stream::kBasicData);
  });
  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS); }),
            std::string(kTag) + "Lost connection to the robot");
}

TEST_F(MaintenanceTest, ALostConnectionEndsTheWaitForTheCalibration) {
  AfterPrimitive(2, [this] {
    sim->SetProgramRunning(true);  // the last sample the client sees says busy
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim->StopStream(norvak::sim::Stream::kRealtimeStates);
    sim->StopStream(norvak::sim::Stream::kBasicData);
  });
  EXPECT_EQ(MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS); }),
            std::string(kTag) + "Lost connection to the robot");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 110), 0u);
}

TEST_F(MaintenanceTest, AReachedTargetOfAnotherKindFailsAsAVariantAccess) {
  RewriteReachedTarget("reachedTarget = yes");
  try {
    maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS);
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "std::get: wrong index for variant");
  }
  robot->Stop();
  RewriteReachedTarget("");  // no entry at all: the map lookup's own error
  try {
    maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at");
  }
}

}  // namespace
}  // namespace norvak::oxa::test
