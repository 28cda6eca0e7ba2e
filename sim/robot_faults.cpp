/*
 * Clears a simulated fault either at once or at a due time. RequestFaultClear sets
 * fault_clear_due, and AdvanceFaultClear, given the current time, runs the shared ClearNow once
 * that time has passed.
 */
#include "sim/robot_faults.h"

namespace norvak::sim {

namespace {

void ClearNow(SimState& s) {
  // Only a system state inside the fault range falls back to kSystemStoppedExternalAuto; any other
  // system state stays as it is.
  if (s.system_state >= code::kSystemFaultFirst && s.system_state <= code::kSystemFaultLast) {
    s.system_state = code::kSystemStoppedExternalAuto;
  }
  // A category 0 stop needs the drives enabled again.
  if (s.safety_state == code::kSafetyCat0Stop) s.safety_state = code::kSafetyCat1Stop;
}

}  // namespace

void RequestFaultClear(SimState& state, SimClock::time_point now) {
  if (!state.fault_clear_delay) return;  // this fault does not clear
  if (state.fault_clear_delay->count() <= 0) {
    ClearNow(state);
    return;
  }
  // A repeated request keeps the first due time, so it never pushes the clearing later.
  if (!state.fault_clear_due) state.fault_clear_due = now + *state.fault_clear_delay;
}

void AdvanceFaultClear(SimState& state, SimClock::time_point now) {
  if (state.fault_clear_due && now >= *state.fault_clear_due) {
    state.fault_clear_due.reset();
    ClearNow(state);
  }
}

}  // namespace norvak::sim
