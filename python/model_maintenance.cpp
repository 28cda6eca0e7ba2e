// Model (matrices and vectors as new NumPy float64 arrays, the link pose as a 4x4 homogeneous
// matrix) and Maintenance. Both keep their Python Robot alive (keep_alive on the constructor):
// the native objects call the Robot they were built from.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "api/maintenance.h"
#include "api/model.h"
#include "api/robot.h"
#include "python/bindings.h"

namespace pybind11::detail {

// The gravity vector refuses None, text and complex values as every real does, and nesting
// deeper than a vector's (see checked_number_caster): NumPy's copy into a float64 array would
// drop imaginary parts and parse text. The same vector without alignment, a type of its own,
// keeps pybind11's caster, which names it the same way.
template <>
struct type_caster<Eigen::Vector3d>
    : checked_number_caster<Eigen::Vector3d, Eigen::Matrix<double, 3, 1, Eigen::DontAlign>> {};

}  // namespace pybind11::detail

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {

void BindMaintenance(py::module_& m) {
  py::class_<Maintenance>(m, "Maintenance")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("CalibrateJointTorqueSensors", &Maintenance::CalibrateJointTorqueSensors,
           py::arg("group"), py::arg("cali_posture") = std::vector<double>{})
      .def("__repr__", [](const Maintenance&) { return "<norvakoxa.Maintenance>"; });
}

void BindModel(py::module_& m) {
  // The default gravity becomes a NumPy array here, so importing the module imports NumPy.
  py::class_<Model>(m, "Model")
      .def(py::init<const Robot&, const Eigen::Vector3d&>(), py::arg("robot"),
           py::arg("gravity_vector") = Eigen::Vector3d(0.0, 0.0, -9.81), py::keep_alive<1, 2>())
      .def("link_names", &Model::link_names)
      .def("joint_names", &Model::joint_names)
      .def("Reload", &Model::Reload)
      .def("SyncURDF", &Model::SyncURDF)
      .def("SyncKinematicsYAML", &Model::SyncKinematicsYAML)
      .def("Update", &Model::Update)
      .def("J", &Model::J)
      .def("dJ", &Model::dJ)
      .def("M", &Model::M)
      .def("C", &Model::C)
      .def("g", &Model::g)
      .def("c", &Model::c)
      .def("T",
           [](Model& self, const std::string& link) -> Eigen::Matrix4d {
             return self.T(link).matrix();
           })
      .def("reachable", TakingFlags(&Model::reachable))
      .def("configuration_score", &Model::configuration_score)
      .def("multi_contact_forces", &Model::multi_contact_forces)
      .def("multi_contact_positions", &Model::multi_contact_positions)
      .def("__repr__", [](const Model&) { return "<norvakoxa.Model>"; });
}

}  // namespace norvakoxa
