// The motion-command records. Constructors add defaults only; sizes and ranges are checked by
// the operation that sends a command. Flags are taken as Flag (DefFlagReadWrite), so that None
// and text are refused, not taken as false or as their truth.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <array>
#include <vector>

#include "python/bindings.h"
#include "records/commands.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {

// Registers the five command record classes on `m`; the module entry point calls it after the data
// and target records. Reals is a vector of any length, while Pose and Cart are fixed arrays of
// kPoseSize and kCartDoF elements.
void BindCommandRecords(py::module_& m) {
  using Reals = std::vector<double>;
  using Pose = std::array<double, kPoseSize>;
  using Cart = std::array<double, kCartDoF>;

  // The class is kept in a variable rather than chained, because the flag attributes are added by
  // the free function DefFlagReadWrite, whose return value the chain then resumes from.
  py::class_<RtJointTorqueCmd> torque(m, "RtJointTorqueCmd");
  // The constructor without arguments leaves every member at the default that the native record
  // gives it.
  torque.def(py::init<>())
      .def(py::init([](const Reals& tau_d, Flag gravity, Flag soft_limits) {
             // The braces fill the record in the order of its members, so tau_d and the two flags
             // must stay in this order; reordering the members in the native record would swap the
             // two flags without any error.
             return RtJointTorqueCmd{tau_d, gravity, soft_limits};
           }),
           py::arg("tau_d"), py::arg("enable_gravity_comp") = true,
           py::arg("enable_soft_limits") = true)
      .def_readwrite("tau_d", &RtJointTorqueCmd::tau_d);
  // Binding the flags through DefFlagReadWrite makes later assignment check its value the same way
  // the keyword constructor does.
  DefFlagReadWrite(torque, "enable_gravity_comp", &RtJointTorqueCmd::enable_gravity_comp);
  DefFlagReadWrite(torque, "enable_soft_limits", &RtJointTorqueCmd::enable_soft_limits)
      .def("__repr__", [](const RtJointTorqueCmd&) { return StructRepr("RtJointTorqueCmd"); });

  // None of the three vectors has a default, so the keyword form needs all three, even when the
  // velocities and accelerations are unused.
  py::class_<RtJointPositionCmd>(m, "RtJointPositionCmd")
      .def(py::init<>())
      .def(py::init([](const Reals& q_d, const Reals& dq_d, const Reals& ddq_d) {
             // The vectors are passed in member order: position, velocity, acceleration.
             return RtJointPositionCmd{q_d, dq_d, ddq_d};
           }),
           py::arg("q_d"), py::arg("dq_d"), py::arg("ddq_d"))
      .def_readwrite("q_d", &RtJointPositionCmd::q_d)
      .def_readwrite("dq_d", &RtJointPositionCmd::dq_d)
      .def_readwrite("ddq_d", &RtJointPositionCmd::ddq_d)
      .def("__repr__", [](const RtJointPositionCmd&) { return StructRepr("RtJointPositionCmd"); });

  // All four vectors are required here too; empty lists are passed on as empty vectors.
  py::class_<NrtJointPositionCmd>(m, "NrtJointPositionCmd")
      .def(py::init<>())
      .def(py::init(
               [](const Reals& q_d, const Reals& dq_d, const Reals& dq_max, const Reals& ddq_max) {
                 // The vectors are passed in member order: targets q_d and dq_d, then the limits
                 // dq_max and ddq_max.
                 return NrtJointPositionCmd{q_d, dq_d, dq_max, ddq_max};
               }),
           py::arg("q_d"), py::arg("dq_d"), py::arg("dq_max"), py::arg("ddq_max"))
      .def_readwrite("q_d", &NrtJointPositionCmd::q_d)
      .def_readwrite("dq_d", &NrtJointPositionCmd::dq_d)
      .def_readwrite("dq_max", &NrtJointPositionCmd::dq_max)
      .def_readwrite("ddq_max", &NrtJointPositionCmd::ddq_max)
      .def("__repr__",
           [](const NrtJointPositionCmd&) { return StructRepr("NrtJointPositionCmd"); });

  // Only pose_d is required. An omitted wrench, twist or acceleration is Cart{}, whose six values
  // are value-initialized to zero.
  py::class_<RtCartesianCmd>(m, "RtCartesianCmd")
      .def(py::init<>())
      .def(py::init([](const Pose& pose_d, const Cart& wrench_d, const Cart& twist_d,
                       const Cart& acc_d) {
             // The brace order must match the member order: pose, wrench, twist, acceleration.
             return RtCartesianCmd{pose_d, wrench_d, twist_d, acc_d};
           }),
           py::arg("pose_d"), py::arg("wrench_d") = Cart{}, py::arg("twist_d") = Cart{},
           py::arg("acc_d") = Cart{})
      .def_readwrite("pose_d", &RtCartesianCmd::pose_d)
      .def_readwrite("wrench_d", &RtCartesianCmd::wrench_d)
      .def_readwrite("twist_d", &RtCartesianCmd::twist_d)
      .def_readwrite("acc_d", &RtCartesianCmd::acc_d)
      .def("__repr__", [](const RtCartesianCmd&) { return StructRepr("RtCartesianCmd"); });

  // The default record is read once, while the module is imported. pybind11 converts each py::arg
  // default to a Python float when the binding is defined, so the four limits below mirror the
  // native defaults as they were at build time. The local may end after this function because the
  // values were already copied.
  const NrtCartesianCmd defaults;
  // Unlike RtCartesianCmd, this record takes four scalar limits in place of an acceleration.
  py::class_<NrtCartesianCmd>(m, "NrtCartesianCmd")
      .def(py::init<>())
      .def(py::init([](const Pose& pose_d, const Cart& wrench_d, const Cart& twist_d,
                       double max_linear_vel, double max_angular_vel, double max_linear_acc,
                       double max_angular_acc) {
             // The braces follow member order: pose, wrench, twist, then linear and angular
             // velocity, then linear and angular acceleration.
             return NrtCartesianCmd{pose_d,          wrench_d,       twist_d,        max_linear_vel,
                                    max_angular_vel, max_linear_acc, max_angular_acc};
           }),
           py::arg("pose_d"), py::arg("wrench_d") = Cart{}, py::arg("twist_d") = Cart{},
           py::arg("max_linear_vel") = defaults.max_linear_vel,
           py::arg("max_angular_vel") = defaults.max_angular_vel,
           py::arg("max_linear_acc") = defaults.max_linear_acc,
           py::arg("max_angular_acc") = defaults.max_angular_acc)
      .def_readwrite("pose_d", &NrtCartesianCmd::pose_d)
      .def_readwrite("wrench_d", &NrtCartesianCmd::wrench_d)
      .def_readwrite("twist_d", &NrtCartesianCmd::twist_d)
      .def_readwrite("max_linear_vel", &NrtCartesianCmd::max_linear_vel)
      .def_readwrite("max_angular_vel", &NrtCartesianCmd::max_angular_vel)
      .def_readwrite("max_linear_acc", &NrtCartesianCmd::max_linear_acc)
      .def_readwrite("max_angular_acc", &NrtCartesianCmd::max_angular_acc)
      .def("__repr__", [](const NrtCartesianCmd&) { return StructRepr("NrtCartesianCmd"); });
}

}  // namespace norvakoxa
