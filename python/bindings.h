// Registration steps of the module, one function per group of classes. The module body
// (module.cpp) calls them in the order in which the classes must appear: a class is
// registered before the first operation whose default argument or result needs it.
#pragma once

#include "python/casters.h"

namespace norvakoxa {

// RobotEvent_Level (exported to module scope) and RobotEvent.
void BindRobotEvent(pybind11::module_& m);
// RobotInfo, RobotStates, PlanInfo.
void BindRobotDataRecords(pybind11::module_& m);
// JPos, Coord, PrimitiveArgs, PrimitiveStates.
void BindTargetRecords(pybind11::module_& m);
// RtJointTorqueCmd, RtJointPositionCmd, NrtJointPositionCmd, RtCartesianCmd, NrtCartesianCmd.
void BindCommandRecords(pybind11::module_& m);
// Robot.
void BindRobot(pybind11::module_& m);
// Device, FileIO, GripperParams, GripperStates, Gripper.
void BindDevicesGrippersFiles(pybind11::module_& m);
// Maintenance.
void BindMaintenance(pybind11::module_& m);
// Model (its default gravity vector is a NumPy array: registering it imports NumPy).
void BindModel(pybind11::module_& m);
// SafetyLimits, Safety, ToolParams, Tool, WorkCoord.
void BindCoordsToolsSafety(pybind11::module_& m);

// "<struct norvak::oxa::" + name + ">": the printed form of a record without a text form of
// its own, for both repr() and str().
std::string StructRepr(const char* name);

}  // namespace norvakoxa
