// The joint-torque-sensor calibration when things go wrong: a fault during the calibration, a
// connection lost while the routine waits, primitive states that do not say whether the
// target was reached, and another client cutting the move or the measurement short.
#include <atomic>
#include <map>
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

// Primitives that run for a minute unless something ends them, and a second client on the
// same robot.
class MaintenanceCutShortTest : public MaintenanceTest {
 protected:
  norvak::sim::SimRobotOptions SimOptions() const override {
    norvak::sim::SimRobotOptions options = norvak::sim::SimRobotOptions::ForTests();
    options.primitive_duration = std::chrono::seconds(60);
    return options;
  }
  void SetUp() override {
    MaintenanceTest::SetUp();
    other = std::make_unique<Robot>(sim->serial(), kLoopback, false);
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
    other.reset();
    MaintenanceTest::TearDown();
  }

  // On the other client, once `primitive` runs on ARMS: `action`. Should the routine still
  // wait 30 s later, a fault ends that wait, so that a routine that would wait forever fails
  // the test rather than hang it.
  void WhenRunning(const std::string& primitive, std::function<void(Robot&)> action) {
    helper = std::thread([this, primitive, action = std::move(action)] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < end && !Runs(primitive)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      try {
        action(*other);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the other client failed: " << e.what();
      }
      for (int i = 0; i < 300 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!done) sim->SetSystemState(15);
    });
  }
  bool Runs(const std::string& primitive) {
    try {
      const auto states = other->primitive_states();
      const auto it = states.find(JointGroup::ARMS);
      return it != states.end() && it->second.pt_name == primitive && other->busy();
    } catch (const std::exception&) {
      return false;
    }
  }
  // The routine's message ("" when it returned).
  std::string Calibrate() {
    const std::string message =
        MessageOf([&] { maintenance->CalibrateJointTorqueSensors(JointGroup::ARMS); });
    done = true;
    return message;
  }
  // The joint move reports its target reached while it still runs.
  void MoveReachesAtOnce() {
    sim->SetQueryReplyHook(2, [](const auto&, auto& reply) {
      bool move = false;
      for (auto& entry : reply.string_container) {
        if (entry.rfind("primitiveName", 0) == 0) move = entry == "primitiveName = MoveJ";
        if (move && entry.rfind("reachedTarget", 0) == 0) entry = "reachedTarget = 1";
      }
    });
  }

  std::unique_ptr<Robot> other;
  std::atomic<bool> done{false};
};

TEST_F(MaintenanceCutShortTest, AStopDuringTheMoveEndsTheRoutine) {
  WhenRunning("MoveJ", [](Robot& robot) { robot.Stop(); });
  EXPECT_EQ(Calibrate(), std::string(kTag) +
                             "The move to the calibration posture was cut short: the robot left "
                             "NRT_PRIMITIVE_EXECUTION mode");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 21), 1u);
  EXPECT_EQ(sim->request_count(Channel::kOperations, 110), 0u);
}

TEST_F(MaintenanceCutShortTest, AnotherPrimitiveInPlaceOfTheMoveEndsTheRoutine) {
  WhenRunning("MoveJ", [](Robot& robot) {
    robot.ExecutePrimitive({{JointGroup::ARMS, PrimitiveArgs{"Hold", {}}}}, false);
  });
  EXPECT_EQ(Calibrate(), std::string(kTag) +
                             "The move to the calibration posture was cut short: the robot runs "
                             "primitive [Hold] in its place");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 21), 2u);  // the move and the other's
}

TEST_F(MaintenanceCutShortTest, AStopDuringTheMeasurementSavesNothing) {
  MoveReachesAtOnce();
  WhenRunning("caliJointStaticTorqueChannelOffset", [](Robot& robot) { robot.Stop(); });
  EXPECT_EQ(Calibrate(), std::string(kTag) +
                             "The calibration was cut short: the robot left "
                             "NRT_PRIMITIVE_EXECUTION mode");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 110), 0u);
  EXPECT_EQ(sim->torque_calibrations_saved(), 0u);
}

}  // namespace
}  // namespace norvak::oxa::test
