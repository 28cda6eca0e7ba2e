// Forward kinematics: the world pose of every body from the joint positions state.q.
//
// Body i sits at pose(parent) * joint(i).origin * motion(q), where a revolute joint turns
// about its axis by q (right hand, radians) and a prismatic joint slides along it by q
// (metres). Writes state.rotation, state.position and state.axis (joint axes in the world).
#pragma once

#include <Eigen/Geometry>

#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"

namespace norvak::dynamics {

void ForwardKinematics(const MultiBody& mb, MultiBodyState& state);

// The pose of body i in the world, from the last ForwardKinematics. Throws std::out_of_range
// for a body the model does not have.
Eigen::Isometry3d LinkPose(const MultiBody& mb, const MultiBodyState& state, int body);

}  // namespace norvak::dynamics
