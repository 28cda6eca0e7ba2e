// The default simulated robot: a 7-joint arm with realistic limits, a tool table, plans,
// global variables, work coordinates, two devices, a few files, its URDF and meshes.
#pragma once

#include <string>

#include "sim/sim_robot.h"
#include "sim/sim_state.h"

namespace norvak::sim {

// Folder of the URDF and meshes shipped with the simulator.
std::string DefaultDataDir();

// Builds the robot's state from the options; reads "robot.urdf" and the meshes it names
// from the data folder. Throws std::runtime_error when a file cannot be read.
SimState MakeDefaultState(const SimRobotOptions& options);

}  // namespace norvak::sim
