// The simulated robot's payload identification: the two identification plans
// ("PLAN-ToolDynCaliWithTool-OXA", "PLAN-ToolDynCaliNoTool-OXA") start after a configurable
// delay (or never), keep the program running for a configurable time, and only then make
// their identified mass properties the result of procedure 37. A plan stopped before its
// end leaves the previous result.
#pragma once

#include <chrono>
#include <string>

#include "msgs/oxa_msgs/msg/ToolParams.h"

namespace norvak::sim {

using PayloadClock = std::chrono::steady_clock;

// The mass properties that a run identifies by default: a 1.25 kg tool, or the bare flange.
oxa_msgs::msg::ToolParams DefaultIdentifiedPayload(bool tool_mounted);

struct SimPayloadIdentification {
  // Settings (SimRobot::SetPayloadIdentification, SetPayloadIdentificationResult).
  std::chrono::milliseconds start_delay{0};
  std::chrono::milliseconds duration{400};
  bool starts = true;
  oxa_msgs::msg::ToolParams with_tool_result = DefaultIdentifiedPayload(true);
  oxa_msgs::msg::ToolParams no_tool_result = DefaultIdentifiedPayload(false);
  // The run in progress.
  enum class Phase { kNone, kWaiting, kRunning };
  Phase phase = Phase::kNone;
  std::string plan;
  PayloadClock::time_point starts_at{};
  std::size_t runs_completed = 0;
};

struct SimState;

// Whether `plan` is one of the two identification plans.
bool IsPayloadIdentificationPlan(const std::string& plan);

// Called once procedure 22 accepted `plan` (already marked running): an identification
// plan waits for its start delay instead, with the program not running yet.
void OnPlanStarted(SimState& state, const std::string& plan, PayloadClock::time_point now);

// Advances a run to `now`: starts it after its delay, and at its end stores its result.
// Called before the plan's own end is handled.
void AdvancePayloadIdentification(SimState& state, PayloadClock::time_point now);

}  // namespace norvak::sim
