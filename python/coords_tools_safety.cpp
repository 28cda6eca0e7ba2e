// SafetyLimits, Safety, ToolParams, Tool and WorkCoord. Every argument is positional but the
// two of Safety.SetJointOutputTorqueRegulator. Each accessory keeps its Python Robot alive
// (keep_alive on the constructor): the native accessory calls the Robot it was built from.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <string>

#include "api/robot.h"
#include "api/safety.h"
#include "api/tool.h"
#include "api/work_coord.h"
#include "python/bindings.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {

void BindCoordsToolsSafety(py::module_& m) {
  py::class_<SafetyLimits>(m, "SafetyLimits")
      .def(py::init<>())
      .def_readwrite("q_min", &SafetyLimits::q_min)
      .def_readwrite("q_max", &SafetyLimits::q_max)
      .def_readwrite("dq_max_normal", &SafetyLimits::dq_max_normal)
      .def_readwrite("dq_max_reduced", &SafetyLimits::dq_max_reduced)
      .def("__repr__", [](const SafetyLimits&) { return StructRepr("SafetyLimits"); });

  py::class_<Safety>(m, "Safety")
      .def(py::init<const Robot&, const std::string&>(), py::keep_alive<1, 2>())
      .def("default_limits", &Safety::default_limits)
      .def("current_limits", &Safety::current_limits)
      .def("safety_inputs", &Safety::safety_inputs)
      .def("SetJointPositionLimits", &Safety::SetJointPositionLimits)
      .def("SetJointVelocityNormalLimits", &Safety::SetJointVelocityNormalLimits)
      .def("SetJointVelocityReducedLimits", &Safety::SetJointVelocityReducedLimits)
      .def("SetJointOutputTorqueRegulator", &Safety::SetJointOutputTorqueRegulator,
           py::arg("limiting_factor") = 1.3, py::arg("error_threshold") = 50u)
      .def("__repr__", [](const Safety&) { return "<norvakoxa.Safety>"; });

  py::class_<ToolParams>(m, "ToolParams")
      .def(py::init<>())
      .def_readwrite("mass", &ToolParams::mass)
      .def_readwrite("CoM", &ToolParams::CoM)
      .def_readwrite("inertia", &ToolParams::inertia)
      .def_readwrite("tcp_location", &ToolParams::tcp_location)
      .def("__repr__", [](const ToolParams&) { return StructRepr("ToolParams"); });

  py::class_<Tool>(m, "Tool")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("list", &Tool::list)
      .def("name", &Tool::name)
      .def("exist", &Tool::exist)
      // The active tool's parameters first, then those of a named tool.
      .def("params", py::overload_cast<>(&Tool::params, py::const_))
      .def("params", py::overload_cast<const std::string&>(&Tool::params, py::const_))
      .def("Add", &Tool::Add)
      .def("Switch", &Tool::Switch)
      .def("Update", &Tool::Update)
      .def("Remove", &Tool::Remove)
      .def("CalibratePayloadParams", TakingFlags(&Tool::CalibratePayloadParams))
      .def("__repr__", [](const Tool&) { return "<norvakoxa.Tool>"; });

  py::class_<WorkCoord>(m, "WorkCoord")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("list", &WorkCoord::list)
      .def("exist", &WorkCoord::exist)
      .def("pose", &WorkCoord::pose)
      .def("Add", &WorkCoord::Add)
      .def("Update", &WorkCoord::Update)
      .def("Remove", &WorkCoord::Remove)
      .def("__repr__", [](const WorkCoord&) { return "<norvakoxa.WorkCoord>"; });
}

}  // namespace norvakoxa
