// How the simulated robot's faults go away: at once on the clear-fault request (the default),
// some time after it, or never (a fault the request cannot clear).
#pragma once

#include "sim/sim_state.h"

namespace norvak::sim {

// The clear-fault procedure: ends a fault state now, or schedules its end after the state's
// fault_clear_delay; with no delay set, the fault stays.
void RequestFaultClear(SimState& state, SimClock::time_point now);

// Ends a scheduled fault clearing once its time has come.
void AdvanceFaultClear(SimState& state, SimClock::time_point now);

}  // namespace norvak::sim
