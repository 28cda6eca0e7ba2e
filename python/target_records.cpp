// Joint and Cartesian targets (JPos, Coord) and the primitive records (PrimitiveArgs,
// PrimitiveStates), whose parameters are ParamValue unions.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <array>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "python/bindings.h"
#include "records/targets.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {
namespace {

// "[a, b, ...]" with every real in fixed-point notation with three decimals, written whole
// whatever its size and with a point whatever the process's locale, as the str() forms are.
template <std::size_t N>
std::string RealList(const std::array<double, N>& values) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // Fixed notation with precision 3 rounds each value to three decimals: {1.0, 0.12345} becomes
  // "[1.000, 0.123]".
  text << std::fixed << std::setprecision(3) << "[";
  for (std::size_t i = 0; i < N; ++i) {
    // The separator goes before every entry but the first, so there is no trailing comma; N of 0
    // yields "[]".
    if (i > 0) text << ", ";
    text << values[i];
  }
  text << "]";
  return text.str();
}

// Used only by __repr__, while __str__ calls JPos::str; a default JPos gives seven and then six
// "0.000" entries.
std::string JPosRepr(const JPos& p) {
  return "norvakoxa.JPos(q_m=" + RealList(p.q_m) + ", q_e=" + RealList(p.q_e) + ")";
}

// Frame names are copied in verbatim, without quotes, between the brackets; every numeric field
// goes through RealList.
std::string CoordRepr(const Coord& c) {
  return "norvakoxa.Coord(position=" + RealList(c.position) +
         ", orientation=" + RealList(c.orientation) + ", ref_frame=[" + c.ref_frame[0] + ", " +
         c.ref_frame[1] + "], ref_q_m=" + RealList(c.ref_q_m) + ", ref_q_e=" + RealList(c.ref_q_e) +
         ")";
}

using Params = std::map<std::string, ParamValue>;

}  // namespace

// Registers the two target types and the two primitive records on m; each field is a read-write
// attribute backed by the C++ member.
void BindTargetRecords(py::module_& m) {
  // q_e defaults to all zeros, so JPos(q_m=...) leaves the external axes at zero, matching the C++
  // constructor's defaulted parameter.
  py::class_<JPos>(m, "JPos")
      .def(py::init<>())
      .def(py::init<const std::array<double, kSerialJointDoF>&,
                    const std::array<double, kMaxExtAxes>&>(),
           py::arg("q_m"), py::arg("q_e") = std::array<double, kMaxExtAxes>{})
      .def_readwrite("q_m", &JPos::q_m)
      .def_readwrite("q_e", &JPos::q_e)
      .def("__repr__", [](const JPos& p) { return py::cast(JPosRepr(p)); })
      .def("__str__", [](const JPos& p) { return py::cast(p.str()); });

  // position, orientation and ref_frame must be given; the reference joint arrays default to zeros
  // like the C++ constructor's.
  py::class_<Coord>(m, "Coord")
      .def(py::init<>())
      .def(py::init<const std::array<double, 3>&, const std::array<double, 3>&,
                    const std::array<std::string, 2>&, const std::array<double, kSerialJointDoF>&,
                    const std::array<double, kMaxExtAxes>&>(),
           py::arg("position"), py::arg("orientation"), py::arg("ref_frame"),
           py::arg("ref_q_m") = std::array<double, kSerialJointDoF>{},
           py::arg("ref_q_e") = std::array<double, kMaxExtAxes>{})
      .def_readwrite("position", &Coord::position)
      .def_readwrite("orientation", &Coord::orientation)
      .def_readwrite("ref_frame", &Coord::ref_frame)
      .def_readwrite("ref_q_m", &Coord::ref_q_m)
      .def_readwrite("ref_q_e", &Coord::ref_q_e)
      .def("__repr__", [](const Coord& c) { return py::cast(CoordRepr(c)); })
      .def("__str__", [](const Coord& c) { return py::cast(c.str()); });

  py::class_<PrimitiveArgs>(m, "PrimitiveArgs")
      .def(py::init<>())
      .def(py::init([](const std::string& pt_name, const Params& input_params) {
             return PrimitiveArgs{pt_name, input_params};
           }),
           py::arg("pt_name"), py::arg("input_params"))
      .def_readwrite("pt_name", &PrimitiveArgs::pt_name)
      .def_readwrite("input_params", &PrimitiveArgs::input_params)
      .def("__repr__", [](const PrimitiveArgs&) { return StructRepr("PrimitiveArgs"); });

  // Only default construction is exposed; pt_name and names_and_values are filled by attribute
  // assignment.
  py::class_<PrimitiveStates>(m, "PrimitiveStates")
      .def(py::init<>())
      .def_readwrite("pt_name", &PrimitiveStates::pt_name)
      .def_readwrite("names_and_values", &PrimitiveStates::names_and_values)
      .def("__repr__", [](const PrimitiveStates&) { return StructRepr("PrimitiveStates"); });
}

}  // namespace norvakoxa
