// Device, FileIO, GripperParams, GripperStates and Gripper. Every argument is positional.
// Each accessory keeps its Python Robot alive (keep_alive on the constructor): the native
// accessory may call the Robot it was built from, which must not go first.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <map>
#include <string>

#include "api/device.h"
#include "api/file_io.h"
#include "api/gripper.h"
#include "api/robot.h"
#include "python/bindings.h"

namespace pybind11::detail {

// A device command value tries bool, int and float in this order, first without and then with
// implicit conversion. A real that is not an integer (a NumPy float32, a Fraction, a Decimal)
// becomes a float, never a bool or an int. A NumPy array of exactly one element, of any shape,
// is that element; any other array matches no alternative. An integer outside the signed
// 32-bit range matches no alternative: it is refused rather than sent as the boolean true
// (which the conversion pass would make of it). None matches none either: the flag
// alternative takes what a flag parameter takes.
template <>
struct type_caster<norvak::oxa::DeviceCommandValue>
    : real_keeping_variant_caster<norvak::oxa::DeviceCommandValue,
                                  norvakoxa::HoldsIntegerOutside32Bits> {};

}  // namespace pybind11::detail

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {
namespace {

// The downloaded contents of a trajectory file as text. Contents that are not valid UTF-8 raise
// UnicodeDecodeError naming the file (the robot keeps the file; the form that saves it to a
// folder still works), rather than a bare decoding error or silently replaced bytes.
py::str TrajFileText(const std::string& file_name, const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (text != nullptr) return py::reinterpret_steal<py::str>(text);
  py::error_already_set original;
  Py_ssize_t start = 0;
  Py_ssize_t end = 0;
  PyUnicodeDecodeError_GetStart(original.value().ptr(), &start);
  PyUnicodeDecodeError_GetEnd(original.value().ptr(), &end);
  // The name in the message has U+FFFD for bytes that are not UTF-8, so that the message
  // itself always decodes.
  const std::string shown = WithInvalidUtf8Replaced(file_name);
  const std::string reason = "[norvak::oxa::FileIO::DownloadTrajFile] Trajectory file [" + shown +
                             "] is not valid UTF-8 text; download it to a directory instead";
  PyObject* error = PyUnicodeDecodeError_Create(
      "utf-8", bytes.data(), static_cast<Py_ssize_t>(bytes.size()), start, end, reason.c_str());
  if (error == nullptr) throw py::error_already_set();
  PyErr_SetObject(PyExc_UnicodeDecodeError, error);
  Py_DECREF(error);
  throw py::error_already_set();
}

}  // namespace

void BindDevicesGrippersFiles(py::module_& m) {
  py::class_<Device>(m, "Device")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("list", &Device::list)
      .def("exist", &Device::exist)
      .def("enabled", &Device::enabled)
      .def("connected", &Device::connected)
      .def("params", &Device::params)
      .def("Enable", &Device::Enable)
      .def("Disable", &Device::Disable)
      .def("Command", &Device::Command)
      .def("__repr__", [](const Device&) { return "<norvakoxa.Device>"; });

  py::class_<FileIO>(m, "FileIO")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("traj_files_list", &FileIO::traj_files_list)
      .def("projects_list", &FileIO::projects_list)
      .def("UploadTrajFile", &FileIO::UploadTrajFile)
      // The form that returns the contents first, then the one that saves to a folder.
      .def("DownloadTrajFile",
           [](FileIO& self, const std::string& file_name) {
             return TrajFileText(file_name, self.DownloadTrajFile(file_name));
           })
      .def("DownloadTrajFile",
           py::overload_cast<const std::string&, const std::string&>(&FileIO::DownloadTrajFile))
      .def("UploadProject", &FileIO::UploadProject)
      .def("DownloadProject", &FileIO::DownloadProject)
      .def("DownloadCollisionMesh", &FileIO::DownloadCollisionMesh)
      .def("__repr__", [](const FileIO&) { return "<norvakoxa.FileIO>"; });

  py::class_<GripperParams>(m, "GripperParams")
      .def(py::init<>())
      .def_readwrite("name", &GripperParams::name)
      .def_readwrite("max_width", &GripperParams::max_width)
      .def_readwrite("min_width", &GripperParams::min_width)
      .def_readwrite("max_force", &GripperParams::max_force)
      .def_readwrite("min_force", &GripperParams::min_force)
      .def_readwrite("max_vel", &GripperParams::max_vel)
      .def_readwrite("min_vel", &GripperParams::min_vel)
      .def("__repr__", [](const GripperParams&) { return StructRepr("GripperParams"); });

  py::class_<GripperStates> gripper_states(m, "GripperStates");
  gripper_states.def(py::init<>())
      .def_readwrite("width", &GripperStates::width)
      .def_readwrite("force", &GripperStates::force);
  DefFlagReadWrite(gripper_states, "is_moving", &GripperStates::is_moving)
      .def("__repr__", [](const GripperStates&) { return StructRepr("GripperStates"); });

  py::class_<Gripper>(m, "Gripper")
      .def(py::init<const Robot&>(), py::keep_alive<1, 2>())
      .def("Enable", &Gripper::Enable)
      .def("Disable", &Gripper::Disable)
      .def("Init", &Gripper::Init)
      .def("Grasp", &Gripper::Grasp)
      .def("Move", &Gripper::Move)
      .def("Stop", &Gripper::Stop)
      .def("params", &Gripper::params)
      .def("states", &Gripper::states)
      .def("__repr__", [](const Gripper&) { return "<norvakoxa.Gripper>"; });
}

}  // namespace norvakoxa
