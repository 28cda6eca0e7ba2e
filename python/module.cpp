// The extension module norvakoxa: doc string, constants, enumerations (exported to module
// scope), name dictionaries and the registration of every class, in this order.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <map>
#include <string>

#include "api/robot.h"
#include "python/bindings.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {

// Builds the repr shared by every record class. It ignores the field values, so
// StructRepr("RobotInfo") gives "<struct norvak::oxa::RobotInfo>" whatever the record holds.
std::string StructRepr(const char* name) {
  return std::string("<struct norvak::oxa::") + name + ">";
}

namespace {

// A dict from each key of a native name table (a new enumeration object) to its text, in
// ascending key order.
template <typename Enum>
py::dict NameDictionary(const std::map<Enum, std::string>& table) {
  py::dict dict;
  // std::map iterates in ascending key order, and a Python dict keeps insertion order, so the
  // result lists keys in that order.
  for (const auto& [key, text] : table) {
    // Casting an enumeration value needs its py::enum_ to be registered already, so this is called
    // only after the matching enumeration is bound. The copy policy makes a Python object that
    // owns its own value instead of referring into the native table.
    dict[py::cast(key, py::return_value_policy::copy)] = py::cast(text);
  }
  return dict;
}

}  // namespace
}  // namespace norvakoxa

// The module name given here must match the name of the built extension file, or Python cannot
// find the init function.
PYBIND11_MODULE(norvakoxa, m) {
  using namespace norvakoxa;
  // Registered before any class or function is bound, so every function of this module has the
  // translator.
  RegisterErrorMessageTranslator();
  m.doc() =
      "Norvak Oxaware (OXA)\n\n"
      "Every call holds the interpreter lock until it returns, also while it waits for the robot. "
      "Meanwhile no other Python thread runs (the main thread neither, when a daemon thread makes "
      "the call) and Ctrl-C waits for the call to end.";

  // The constants are copied into plain Python ints at import; rebinding them in Python has no
  // effect on the native code.
  m.attr("kCartDoF") = kCartDoF;
  m.attr("kSerialJointDoF") = kSerialJointDoF;
  m.attr("kPoseSize") = kPoseSize;
  m.attr("kIOPorts") = kIOPorts;
  m.attr("kMaxExtAxes") = kMaxExtAxes;

  // export_values also binds each member at module scope. UNKNOWN appears in JointGroup,
  // OperationalStatus, RobotEvent_Level and Mode, and each export rebinds it, so the module-level
  // UNKNOWN ends up as the one from Mode, the last of these to be exported.
  py::enum_<JointGroup>(m, "JointGroup")
      .value("UNKNOWN", JointGroup::UNKNOWN)
      .value("ARMS", JointGroup::ARMS)
      .value("ARM_1", JointGroup::ARM_1)
      .value("ARM_2", JointGroup::ARM_2)
      .value("FIRST", JointGroup::FIRST)
      .value("LAST", JointGroup::LAST)
      .export_values();
  // Built only after JointGroup is registered, since NameDictionary casts its keys.
  m.attr("kJointGroupNames") = NameDictionary(kJointGroupNames);

  py::enum_<OperationalStatus>(m, "OperationalStatus")
      .value("UNKNOWN", OperationalStatus::UNKNOWN)
      .value("READY", OperationalStatus::READY)
      .value("BOOTING", OperationalStatus::BOOTING)
      .value("ESTOP_NOT_RELEASED", OperationalStatus::ESTOP_NOT_RELEASED)
      .value("NOT_ENABLED", OperationalStatus::NOT_ENABLED)
      .value("RELEASING_BRAKE", OperationalStatus::RELEASING_BRAKE)
      .value("MINOR_FAULT", OperationalStatus::MINOR_FAULT)
      .value("CRITICAL_FAULT", OperationalStatus::CRITICAL_FAULT)
      .value("IN_REDUCED_STATE", OperationalStatus::IN_REDUCED_STATE)
      .value("IN_RECOVERY_STATE", OperationalStatus::IN_RECOVERY_STATE)
      .value("IN_MANUAL_MODE", OperationalStatus::IN_MANUAL_MODE)
      .value("IN_AUTO_MODE", OperationalStatus::IN_AUTO_MODE)
      .export_values();
  // Likewise built after OperationalStatus is registered.
  m.attr("kOpStatusNames") = NameDictionary(kOpStatusNames);

  // CoordType has no name dictionary.
  py::enum_<CoordType>(m, "CoordType")
      .value("WORLD", CoordType::WORLD)
      .value("TCP", CoordType::TCP)
      .export_values();

  BindRobotEvent(m);
  BindRobotDataRecords(m);
  BindTargetRecords(m);
  BindCommandRecords(m);

  BindDevicesGrippersFiles(m);
  BindMaintenance(m);

  // Only the non-real-time modes have members; kModeNames holds all twelve.
  py::enum_<Mode>(m, "Mode")
      .value("UNKNOWN", Mode::UNKNOWN)
      .value("IDLE", Mode::IDLE)
      .value("NRT_JOINT_IMPEDANCE", Mode::NRT_JOINT_IMPEDANCE)
      .value("NRT_JOINT_POSITION", Mode::NRT_JOINT_POSITION)
      .value("NRT_PLAN_EXECUTION", Mode::NRT_PLAN_EXECUTION)
      .value("NRT_PRIMITIVE_EXECUTION", Mode::NRT_PRIMITIVE_EXECUTION)
      .value("NRT_CARTESIAN_MOTION_FORCE", Mode::NRT_CARTESIAN_MOTION_FORCE)
      .value("NRT_SUPER_PRIMITIVE", Mode::NRT_SUPER_PRIMITIVE)
      .export_values();
  m.attr("kModeNames") = NameDictionary(kModeNames);

  BindModel(m);
  // BindRobot must follow the JointGroup registration: Brake's default list holds
  // JointGroup::ARMS, which pybind11 converts to Python when the method is defined.
  BindRobot(m);
  BindCoordsToolsSafety(m);
}
