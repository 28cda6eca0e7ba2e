// Payload identification end-to-end against the simulated controller: the identification
// plan that starts at once, late or never, and a connection lost while it runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "api/tool.h"
#include "tests/api/tool_fixture.h"

namespace norvak::oxa::test {
namespace {

constexpr uint16_t kExecutePlan = 22;
constexpr uint16_t kPayloadResult = 37;
constexpr const char* kTag = "[norvak::oxa::Tool::CalibratePayloadParams] ";

template <class Base>
class PayloadFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    tool = std::make_unique<Tool>(*this->robot);
    this->sim->SetPayloadIdentificationResult(true, Identified(1.75f));
    this->sim->SetPayloadIdentificationResult(false, Identified(0.05f));
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
    tool.reset();
    Base::TearDown();
  }
  static oxa_msgs::msg::ToolParams Identified(float mass) {
    oxa_msgs::msg::ToolParams p;
    p.mass = mass;
    p.CoM = {0.01f, 0.02f, 0.03f};
    p.inertia = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    p.tcp_location = {9, 9, 9, 9, 9, 9, 9};  // not part of the result
    return p;
  }
  // Runs `action` on a helper thread once the identification plan keeps the robot busy.
  void WhenRunning(std::function<void()> action) {
    helper = std::thread([this, action = std::move(action)] {
      if (WaitUntil([&] { return this->sim->program_running(); }, 10s)) action();
    });
  }
  std::string PlanSent() const {
    const auto requests = this->sim->operation_requests(kExecutePlan);
    return requests.empty() ? "" : requests.back().string_args.at(0);
  }

  std::unique_ptr<Tool> tool;
  std::thread helper;
};

// Runs that leave the robot as they found it share one connection.
using ToolPayloadTest = PayloadFixture<SharedRobotFixture>;
// Runs that break the connection or the robot's status have their own.
using ToolPayloadOwnRobotTest = PayloadFixture<AccessoryFixture>;

// A robot of its own, lite (true) or full (false).
class LiteOrFullRobot : public AccessoryFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool Lite() const override { return GetParam(); }
};
using ToolPayloadConnectionTest = PayloadFixture<LiteOrFullRobot>;

TEST_F(ToolPayloadTest, RunsThePlanOfTheMountingAndReturnsItsResultInIdleMode) {
  const std::size_t runs_before = sim->payload_identifications_completed();
  sim->SetPayloadIdentification(0ms, 300ms);
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted);
    const ToolParams result = tool->CalibratePayloadParams(mounted);
    EXPECT_EQ(PlanSent(), mounted ? "PLAN-ToolDynCaliWithTool-OXA" : "PLAN-ToolDynCaliNoTool-OXA");
    EXPECT_EQ(result.mass, mounted ? 1.75f : 0.05f);
    EXPECT_EQ(result.CoM[2], 0.03f);
    EXPECT_EQ(result.inertia[5], 0.6f);
    EXPECT_EQ(result.tcp_location, (std::array<double, kPoseSize>{}));
    EXPECT_EQ(sim->ctrl_mode(), 1);  // back in IDLE
    ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::IDLE; }, 3s));
  }
  EXPECT_EQ(sim->payload_identifications_completed(), runs_before + 2);
}

TEST_F(ToolPayloadTest, PlanThatStartsLateGivesTheNewResultNotThePreviousOne) {
  sim->SetPayloadIdentificationResult(true, Identified(1.5f));
  const std::size_t runs_before = sim->payload_identifications_completed();
  const float previous = sim->payload_result().mass;
  ASSERT_NE(previous, 1.5f);
  // Starts well after the robot accepted the plan.
  sim->SetPayloadIdentification(1200ms, 300ms);
  const ToolParams result = tool->CalibratePayloadParams(true);
  EXPECT_EQ(result.mass, 1.5f);
  EXPECT_EQ(sim->payload_identifications_completed(), runs_before + 1);
}

TEST_F(ToolPayloadTest, PlanThatNeverStartsIsAnErrorAndNoResultIsRead) {
  sim->SetPayloadIdentification(0ms, 300ms, /*starts=*/false);
  EXPECT_EQ(Thrown([&] { tool->CalibratePayloadParams(true); }),
            Expected<std::runtime_error>(std::string(kTag) + "The calibration plan did not start"));
  EXPECT_EQ(Sent(kPayloadResult), 0u);
  // The robot is left in plan execution for the caller to stop.
  EXPECT_EQ(sim->ctrl_mode(), 7);
}

// The last real-time state would keep reading as busy: the wait ends by the same rule on a
// lite robot (which has no connection monitor) as on a full one.
TEST_P(ToolPayloadConnectionTest, ConnectionLostWhileThePlanRunsEndsTheWait) {
  sim->SetPayloadIdentification(0ms, 60s);
  WhenRunning([&] {
    // Once the client has seen the plan run, its last state says busy.
    WaitUntil([&] { return robot->busy(); }, 10s);
    sim->StopStream(norvak::sim::Stream::kRealtimeStates);
  });
  EXPECT_EQ(Thrown([&] { tool->CalibratePayloadParams(true); }),
            Expected<std::runtime_error>(std::string(kTag) +
                                         "Lost connection to the robot during the calibration"));
  EXPECT_EQ(Sent(kPayloadResult), 0u);
}

INSTANTIATE_TEST_SUITE_P(LiteAndFull, ToolPayloadConnectionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Lite" : "Full"; });

TEST_F(ToolPayloadOwnRobotTest, FaultDuringThePlanIsReportedAndNoResultIsRead) {
  sim->SetPayloadIdentification(0ms, 60s);
  WhenRunning([&] {
    sim->SetSystemState(14);  // FAULT_AUTO: the robot stops the plan
    sim->SetProgramRunning(false);
  });
  EXPECT_EQ(
      Thrown([&] { tool->CalibratePayloadParams(false); }),
      Expected<std::runtime_error>(std::string(kTag) + "Fault occurred during the calibration"));
  EXPECT_EQ(Sent(kPayloadResult), 0u);
}

// A plan that another client ends early leaves the previous identification's result on the
// robot: that result must not come back as this run's.
TEST_F(ToolPayloadOwnRobotTest, PlanEndedEarlyByAnotherClientIsAnError) {
  Robot other(sim->serial(), kLoopback, false);
  struct Case {
    const char* name;
    std::function<void()> end_plan;
    std::string message;
  };
  const std::vector<Case> cases{
      {"stop plan", [&] { other.StopPlan(); },
       "The calibration was cut short: the plan was stopped before its end"},
      {"switch to idle", [&] { other.SwitchMode(Mode::IDLE); },
       "The calibration was cut short: the robot left NRT_PLAN_EXECUTION mode"},
  };
  sim->SetPayloadIdentification(0ms, 60s);
  const float previous = sim->payload_result().mass;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::IDLE; }, 3s));
    sim->ClearRecords();
    WhenRunning([&] {
      // Once the client has seen the plan run, and the routine, which looks every 10 ms, has
      // had ample time to see it too.
      WaitUntil([&] { return robot->busy() && other.mode() == Mode::NRT_PLAN_EXECUTION; }, 10s);
      std::this_thread::sleep_for(1s);
      try {
        c.end_plan();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the other client failed: " << e.what();
      }
    });
    EXPECT_EQ(Thrown([&] { tool->CalibratePayloadParams(true); }),
              Expected<std::runtime_error>(std::string(kTag) + c.message));
    helper.join();
    EXPECT_EQ(Sent(kPayloadResult), 0u);
    EXPECT_EQ(sim->payload_result().mass, previous);
    robot->Stop();
  }
}

}  // namespace
}  // namespace norvak::oxa::test
