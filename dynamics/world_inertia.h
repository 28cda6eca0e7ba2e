// Inertia of every body in world terms, the common first step of the dynamics queries:
// state.work.mass, state.work.moment (mass times world centre of mass) and, when asked,
// state.work.inertia (rotational inertia about the world origin, world axes). Reads the
// poses of the last ForwardKinematics.
#pragma once

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

void ComputeWorldInertia(const MultiBody& mb, MultiBodyState& state, bool with_rotational);

// Adds every body's entries into its parent's, so each body holds its whole subtree.
void AccumulateSubtrees(const MultiBody& mb, MultiBodyState& state, bool with_rotational);

}  // namespace norvak::dynamics
