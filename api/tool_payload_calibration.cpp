// Tool::CalibratePayloadParams: runs the robot's payload-identification plan and reads the
// identified mass properties.
#include <chrono>

#include "api/robot_impl.h"
#include "api/tool_impl.h"
#include "client/stream_watch.h"

namespace norvak::oxa {

namespace {

constexpr const char* kOp = "CalibratePayloadParams";
constexpr const char* kWithToolPlan = "PLAN-ToolDynCaliWithTool-OXA";
constexpr const char* kNoToolPlan = "PLAN-ToolDynCaliNoTool-OXA";
// How long the plan may take to show as running once the robot accepted it, and how often
// that is looked at (often, so that a short plan is not missed).
constexpr std::chrono::milliseconds kStartTimeout{3000};
constexpr std::chrono::milliseconds kStartPoll{10};
// How long the new control mode may take to show in the real-time states.
constexpr std::chrono::milliseconds kModeTimeout{1000};
// How often a running plan is looked at.
constexpr std::chrono::milliseconds kRunPoll{1000};

}  // namespace

ToolParams Tool::CalibratePayloadParams(bool tool_mounted) {
  auto& impl = *pimpl_;
  Robot& robot = *impl.robot;
  impl.CheckIdle(kOp);
  robot.SwitchMode(Mode::NRT_PLAN_EXECUTION);
  // The robot reports its new mode with its next real-time state; the plan's own mode check
  // reads that state, so give it a moment to arrive.
  const auto mode_deadline = std::chrono::steady_clock::now() + kModeTimeout;
  while (robot.mode() != Mode::NRT_PLAN_EXECUTION &&
         std::chrono::steady_clock::now() < mode_deadline) {
    accessory::Sleep(kStartPoll);
  }
  // Not blocking for a fixed time: the wait below watches for the start itself, from the
  // moment the robot accepted the plan, so that a short plan is not missed.
  const char* plan = tool_mounted ? kWithToolPlan : kNoToolPlan;
  robot.ExecutePlan(plan, false, false);

  // A lost connection freezes the last sample, which would read as busy forever. The
  // real-time states tell, on a lite robot as on a full one: none for a while means the
  // robot is gone.
  oxa_impl::StreamWatch rt_states(impl.client->rt_states_sub.received_count);
  const auto check_connected = [&] {
    if (rt_states.Silent()) {
      throw std::runtime_error(impl.Tag(kOp) +
                               "Lost connection to the robot during the calibration");
    }
  };
  const auto check_fault = [&] {
    if (robot.fault()) {
      throw std::runtime_error(impl.Tag(kOp) + "Fault occurred during the calibration");
    }
  };
  // A stop or a mode switch (by another client) ends the plan early, without a fault; the
  // robot then still holds the previous identification's result.
  const auto check_plan_mode = [&] {
    if (robot.mode() != Mode::NRT_PLAN_EXECUTION) {
      throw std::runtime_error(impl.Tag(kOp) +
                               "The calibration was cut short: the robot left "
                               "NRT_PLAN_EXECUTION mode");
    }
  };

  // The plan may not be running yet: until it shows as busy, a finished look would read the
  // previous identification's result as this one's.
  const auto start_deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!robot.busy()) {
    check_connected();
    check_fault();
    check_plan_mode();
    if (std::chrono::steady_clock::now() >= start_deadline) {
      throw std::runtime_error(impl.Tag(kOp) + "The calibration plan did not start");
    }
    accessory::Sleep(kStartPoll);
  }
  while (robot.busy()) {
    check_connected();
    accessory::Sleep(kRunPoll);
  }
  check_connected();
  check_fault();
  check_plan_mode();
  // A plan that ran to its end stays the assigned one; a stopped plan is no longer assigned.
  if (robot.plan_info().assigned_plan_name != plan) {
    throw std::runtime_error(impl.Tag(kOp) +
                             "The calibration was cut short: the plan was stopped before its end");
  }

  ToolParams result{};
  if (impl.client->operations_rpc.RequestToolPayloadCaliResult(result).code != kZelOk) {
    throw std::runtime_error(impl.Tag(kOp) + "Failed to get the calibration result");
  }
  robot.Stop();
  return result;
}

}  // namespace norvak::oxa
