// The Robot class: one method per public operation of the native Robot (the real-time
// streaming operations excepted), with the argument names and defaults of the Python surface.
// Every call holds the interpreter lock: the native Robot is not made for concurrent calls.
// Flags are taken through TakingFlags (or as Flag), so that None is refused, not sent as false.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/robot.h"
#include "python/bindings.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {

void BindRobot(py::module_& m) {
  // The holder is std::shared_ptr, so the factory below can hand over a shared_ptr directly. Any
  // other binding that takes or returns std::shared_ptr<Robot> must use this same holder type. The
  // accessories take a const Robot& and rely on keep_alive rather than shared ownership.
  py::class_<Robot, std::shared_ptr<Robot>> robot(
      m, "Robot",
      "A connection to one robot controller.\n\n"
      "Operations that change the robot (moving it, starting or stepping a plan, switching a "
      "mode, storing a setting; also those of the accessories made from it) are written to the "
      "robot at most once per 2 s wait of their call, three waits at most. A call that failed "
      "with \"Failed to deliver the request\" may still have been carried out, once per write; "
      "one that succeeded may have been carried out twice around a restart of the robot. Calls "
      "that only read may be written again within a wait.");
  // Each py::arg default is converted to a Python object once, when its method is defined, and
  // converted back to a new native value on every call. So a default list such as Brake's groups
  // or SetCartesianImpedance's six 0.7 values cannot be changed by an earlier call. Among
  // overloads, pybind11 tries ExecutePlan's forms in the order they are defined.
  robot
      .def(py::init([](const std::string& robot_sn, const std::vector<std::string>& whitelist,
                       Flag verbose, Flag lite) {
             // The two Flag arguments are passed to the native constructor in the order verbose,
             // lite, following the Python argument order.
             return std::make_shared<Robot>(robot_sn, whitelist, verbose, lite);
           }),
           py::arg("robot_sn"), py::arg("network_interface_whitelist") = std::vector<std::string>{},
           py::arg("verbose") = true, py::arg("lite") = false)
      // Status.
      .def("lite", &Robot::lite)
      .def("connected", &Robot::connected)
      .def("info", &Robot::info)
      .def("mode", &Robot::mode)
      .def("states", &Robot::states)
      .def("groups", &Robot::groups)
      .def("stopped", &Robot::stopped)
      .def("all_stopped", &Robot::all_stopped)
      .def("operational", &Robot::operational)
      .def("operational_status", &Robot::operational_status)
      .def("busy", &Robot::busy)
      .def("fault", &Robot::fault)
      .def("reduced", &Robot::reduced)
      .def("recovery", &Robot::recovery)
      .def("estop_released", &Robot::estop_released)
      .def("enabling_button_pressed", &Robot::enabling_button_pressed)
      .def("reached_timeliness_failure_limit", &Robot::reached_timeliness_failure_limit)
      .def("event_log", &Robot::event_log)
      // Control modes, enabling and recovery.
      .def("Enable", &Robot::Enable)
      .def("Brake", TakingFlags(&Robot::Brake), py::arg("engage"),
           py::arg("groups") = std::vector<JointGroup>{JointGroup::ARMS})
      .def("SwitchMode", &Robot::SwitchMode)
      .def("Stop", &Robot::Stop)
      .def("ClearFault", &Robot::ClearFault, py::arg("timeout_sec") = 30u)
      .def("RunAutoRecovery", &Robot::RunAutoRecovery)
      // Plans and global variables.
      .def("SetVelocityScale", &Robot::SetVelocityScale)
      // By index first, then by name: an int selects the first form, a str the second.
      .def("ExecutePlan",
           TakingFlags(py::overload_cast<std::uint32_t, bool, bool>(&Robot::ExecutePlan)),
           py::arg("index"), py::arg("continue_exec") = false,
           py::arg("block_until_started") = true)
      .def("ExecutePlan",
           TakingFlags(py::overload_cast<const std::string&, bool, bool>(&Robot::ExecutePlan)),
           py::arg("name"), py::arg("continue_exec") = false, py::arg("block_until_started") = true)
      .def("PausePlan", TakingFlags(&Robot::PausePlan))
      .def("StopPlan", &Robot::StopPlan)
      .def("plan_list", &Robot::plan_list)
      .def("plan_info", &Robot::plan_info)
      .def("SetGlobalVariables", &Robot::SetGlobalVariables)
      .def("global_variables", &Robot::global_variables)
      .def("LockExternalAxes", TakingFlags(&Robot::LockExternalAxes))
      .def("SyncWithPositioner", TakingFlags(&Robot::SyncWithPositioner))
      .def("SetTimelinessFailureLimit", &Robot::SetTimelinessFailureLimit,
           py::arg("percentage") = 2.0)
      .def("SetBreakpointMode", TakingFlags(&Robot::SetBreakpointMode))
      .def("StepBreakpoint", &Robot::StepBreakpoint)
      // Primitives.
      .def("ExecutePrimitive", TakingFlags(&Robot::ExecutePrimitive), py::arg("primitive_args"),
           py::arg("block_until_started") = true)
      .def("primitive_states", &Robot::primitive_states)
      // Non-real-time motion commands and settings (the streaming commands are not bound).
      .def("SendJointPosition", &Robot::SendJointPosition)
      .def("SetJointImpedance", &Robot::SetJointImpedance, py::arg("group"), py::arg("K_q"),
           py::arg("Z_q") = std::vector<double>{})
      .def("SetMaxContactTorque", &Robot::SetMaxContactTorque)
      .def("SetJointInertiaScale", &Robot::SetJointInertiaScale)
      .def("SendCartesianMotionForce", &Robot::SendCartesianMotionForce)
      .def("SetCartesianImpedance", &Robot::SetCartesianImpedance, py::arg("group"), py::arg("K_x"),
           py::arg("Z_x") = std::array<double, kCartDoF>{0.7, 0.7, 0.7, 0.7, 0.7, 0.7})
      .def("SetMaxContactWrench", &Robot::SetMaxContactWrench)
      .def("SetNullSpacePosture", &Robot::SetNullSpacePosture)
      .def("SetNullSpaceObjectives", &Robot::SetNullSpaceObjectives, py::arg("group"),
           py::arg("linear_manipulability") = 0.0, py::arg("angular_manipulability") = 0.0,
           py::arg("ref_positions_tracking") = 0.5)
      .def("SetForceControlAxis", TakingFlags(&Robot::SetForceControlAxis), py::arg("group"),
           py::arg("enabled_axes"),
           py::arg("max_linear_vel") = std::array<double, 3>{1.0, 1.0, 1.0})
      .def("SetForceControlFrame", &Robot::SetForceControlFrame, py::arg("group"),
           py::arg("root_coord"),
           py::arg("T_in_root") = std::array<double, kPoseSize>{0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0})
      .def("SetPassiveForceControl", TakingFlags(&Robot::SetPassiveForceControl))
      .def("SetDigitalOutputs", TakingFlags(&Robot::SetDigitalOutputs))
      .def("digital_inputs", &Robot::digital_inputs)
      .def("__repr__", [](const Robot&) { return "<norvakoxa.Robot>"; });
}

}  // namespace norvakoxa
