/*
 * Runs the simulated payload identification on the shared SimState. OnPlanStarted arms a run when
 * an identification plan starts. AdvancePayloadIdentification, called with the current time, moves
 * the run from kWaiting to kRunning after its delay, and at plan_end copies the configured result
 * into payload_result. A change of control mode, running plan or plan_running drops the run to
 * kNone and leaves the earlier result in place.
 */
#include "sim/payload_identification.h"

#include "sim/sim_state.h"

namespace norvak::sim {

namespace {
constexpr const char* kWithToolPlan = "PLAN-ToolDynCaliWithTool-OXA";
constexpr const char* kNoToolPlan = "PLAN-ToolDynCaliNoTool-OXA";
}  // namespace

oxa_msgs::msg::ToolParams DefaultIdentifiedPayload(bool tool_mounted) {
  oxa_msgs::msg::ToolParams result;
  if (tool_mounted) {
    result.mass = 1.25f;
    result.CoM = {0.002f, -0.001f, 0.07f};
    result.inertia = {0.0021f, 0.0023f, 0.0012f, 0.00002f, 0.0f, 0.00001f};
  } else {
    result.mass = 0.02f;
    result.CoM = {0.0f, 0.0f, 0.01f};
    result.inertia = {0.00001f, 0.00001f, 0.00001f, 0.0f, 0.0f, 0.0f};
  }
  return result;
}

bool IsPayloadIdentificationPlan(const std::string& plan) {
  return plan == kWithToolPlan || plan == kNoToolPlan;
}

void OnPlanStarted(SimState& state, const std::string& plan, PayloadClock::time_point now) {
  auto& id = state.payload_identification;
  // Any other plan clears a pending or running identification, so later advances do nothing.
  if (!IsPayloadIdentificationPlan(plan)) {
    id.phase = SimPayloadIdentification::Phase::kNone;
    return;
  }
  id.plan = plan;
  id.phase = SimPayloadIdentification::Phase::kWaiting;
  id.starts_at = now + id.start_delay;
  // The program runs only once the plan has really started.
  state.plan_running = false;
  // With a zero delay and starts true, this call moves the run to kRunning at once.
  AdvancePayloadIdentification(state, now);
}

void AdvancePayloadIdentification(SimState& state, PayloadClock::time_point now) {
  auto& id = state.payload_identification;
  using Phase = SimPayloadIdentification::Phase;
  if (id.phase == Phase::kWaiting) {
    // Leaving plan execution, or another plan, cancels a run that has not started.
    if (state.ctrl_mode != code::kModePlan || state.running_plan != id.plan) {
      id.phase = Phase::kNone;
    } else if (id.starts && now >= id.starts_at) {
      id.phase = Phase::kRunning;
      state.plan_running = true;
      state.plan_paused = false;
      // The end counts from starts_at, not from now, so a late call does not lengthen the run:
      // starts_at 1000 ms and duration 400 ms give an end at 1400 ms even when checked at 1100 ms.
      state.plan_end = id.starts_at + id.duration;
    }
  }
  // This is not an else branch, so a run that starts in this call can also finish in it, for
  // example with a zero duration.
  if (id.phase == Phase::kRunning) {
    if (!state.plan_running || state.running_plan != id.plan) {
      id.phase = Phase::kNone;  // stopped before its end: no new result
    } else if (!state.plan_paused && now >= state.plan_end) {
      state.payload_result = id.plan == kWithToolPlan ? id.with_tool_result : id.no_tool_result;
      state.payload_result.name.clear();
      ++id.runs_completed;
      id.phase = Phase::kNone;
    }
  }
}

}  // namespace norvak::sim
