// The records through which the robot reports on itself: RobotEvent (with its level
// enumeration), RobotInfo, RobotStates and PlanInfo.
// The shared conversions come before any other use of pybind11.
#include "python/casters.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "python/bindings.h"
#include "records/robot_data.h"

namespace py = pybind11;
using namespace norvak::oxa;

namespace norvakoxa {
namespace {

using EventTime = decltype(RobotEvent::timestamp);

// The Unix epoch as an aware datetime in UTC.
py::object Epoch() {
  // Importing on every call keeps no Python object in a static; after the first import, this is
  // only a lookup in sys.modules.
  py::module_ datetime = py::module_::import("datetime");
  py::object utc = datetime.attr("timezone").attr("utc");
  // The result is the aware datetime 1970-01-01 00:00 in UTC, so any aware datetime can be
  // subtracted from it and an offset can be added to it.
  return datetime.attr("datetime")(1970, 1, 1, py::arg("tzinfo") = utc);
}

// The event time as an aware datetime in UTC, cut to whole microseconds (the resolution of
// datetime).
py::object EventTimeToDatetime(const EventTime& time) {
  // The count is read as nanoseconds, the same unit DatetimeToEventTime uses to build an
  // EventTime.
  const std::int64_t ns = time.time_since_epoch().count();
  // C++ integer division truncates towards zero, so for times before the epoch this alone would
  // round up, towards the epoch.
  std::int64_t us = ns / 1000;
  // For example, ns = -1500 gives us = -1 with remainder -500, which is corrected to -2 (the
  // floor). For ns = 1500 the remainder 500 leaves us = 1.
  if (ns % 1000 < 0) --us;  // round towards the past, also before the epoch
  py::module_ datetime = py::module_::import("datetime");
  // The microsecond count always fits in a timedelta, because an int64 nanosecond count spans only
  // about 292 years on each side of 1970.
  return Epoch() + datetime.attr("timedelta")(py::arg("microseconds") = us);
}

// A datetime (aware, or naive and then read as local time, as Python does) as the event time.
EventTime DatetimeToEventTime(const py::object& value) {
  py::module_ datetime = py::module_::import("datetime");
  // isinstance accepts subclasses of datetime, but refuses a plain date, since date is the base
  // class and not a datetime.
  if (!py::isinstance(value, datetime.attr("datetime"))) {
    throw py::type_error("RobotEvent.timestamp must be a datetime.datetime, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  // A naive value gets the machine's local zone through astimezone(), so the same naive input can
  // give different event times on different machines.
  py::object aware = value.attr("tzinfo").is_none() ? value.attr("astimezone")() : value;
  // Subtracting two aware datetimes gives a timedelta that does not depend on either one's zone.
  py::object delta = aware - Epoch();
  // Whole microseconds since the epoch, computed on Python integers (exact).
  py::int_ us = py::int_((delta.attr("days").cast<py::int_>() * py::int_(86400) +
                          delta.attr("seconds").cast<py::int_>()) *
                             py::int_(1000000) +
                         delta.attr("microseconds").cast<py::int_>());
  // The limit is INT64_MAX / 1000 = 9223372036854775 microseconds. Checking both signs against it
  // guarantees that the multiplication by 1000 below cannot overflow int64.
  const py::int_ limit(std::numeric_limits<std::int64_t>::max() / 1000);
  if (us > limit || us < -limit) {
    // pybind11 raises value_error as a Python ValueError.
    throw py::value_error("RobotEvent.timestamp is outside the years 1678 to 2261");
  }
  // The cast cannot fail, because the bound checked above keeps us well inside int64.
  return EventTime(std::chrono::nanoseconds(us.cast<std::int64_t>() * 1000));
}

}  // namespace

// Binds the level enumeration first, then RobotEvent; the module entry point calls this before the
// other record bindings.
void BindRobotEvent(py::module_& m) {
  // The enumeration is created in module scope under this flat name, and export_values puts its
  // members at module scope too.
  py::enum_<RobotEvent::Level> level(m, "RobotEvent_Level");
  level.value("UNKNOWN", RobotEvent::UNKNOWN)
      .value("INFO", RobotEvent::INFO)
      .value("WARNING", RobotEvent::WARNING)
      .value("ERROR", RobotEvent::ERROR)
      .value("CRITICAL", RobotEvent::CRITICAL)
      .export_values();

  py::class_<RobotEvent> event(m, "RobotEvent");
  // The same enumeration object becomes reachable as RobotEvent.Level, so RobotEvent.Level is
  // RobotEvent_Level.
  event.attr("Level") = level;
  // The timestamp property converts on every access: each read builds a new datetime, and a read
  // followed by a write drops any nanoseconds below a whole microsecond.
  event.def(py::init<>())
      .def_readwrite("level", &RobotEvent::level)
      .def_readwrite("id", &RobotEvent::id)
      .def_readwrite("description", &RobotEvent::description)
      .def_readwrite("consequences", &RobotEvent::consequences)
      .def_readwrite("probable_causes", &RobotEvent::probable_causes)
      .def_readwrite("recommended_actions", &RobotEvent::recommended_actions)
      .def_property(
          "timestamp", [](const RobotEvent& e) { return EventTimeToDatetime(e.timestamp); },
          [](RobotEvent& e, const py::object& value) { e.timestamp = DatetimeToEventTime(value); })
      .def("__repr__", [](const RobotEvent&) { return StructRepr("RobotEvent"); });
}

void BindRobotDataRecords(py::module_& m) {
  // Kept in a variable so that DefFlagReadWrite can add has_FT_sensor before the chain resumes.
  py::class_<RobotInfo> info(m, "RobotInfo");
  info.def(py::init<>())
      .def_readwrite("serial_num", &RobotInfo::serial_num)
      .def_readwrite("software_ver", &RobotInfo::software_ver)
      .def_readwrite("model_name", &RobotInfo::model_name)
      .def_readwrite("DoF_e", &RobotInfo::DoF_e)
      .def_readwrite("DoF_m", &RobotInfo::DoF_m)
      .def_readwrite("DoF", &RobotInfo::DoF)
      .def_readwrite("K_x_nom", &RobotInfo::K_x_nom)
      .def_readwrite("K_q_nom", &RobotInfo::K_q_nom)
      .def_readwrite("q_min", &RobotInfo::q_min)
      .def_readwrite("q_max", &RobotInfo::q_max)
      .def_readwrite("dq_max", &RobotInfo::dq_max)
      .def_readwrite("tau_max", &RobotInfo::tau_max);
  // The chain continues from DefFlagReadWrite's return value, which is the class, so __repr__ is
  // added to the same class.
  DefFlagReadWrite(info, "has_FT_sensor", &RobotInfo::has_FT_sensor)
      .def("__repr__", [](const RobotInfo&) { return StructRepr("RobotInfo"); });

  // Every field is a plain read-write attribute: none goes through DefFlagReadWrite, and timestamp
  // gets no datetime conversion, unlike RobotEvent's.
  py::class_<RobotStates>(m, "RobotStates")
      .def(py::init<>())
      .def_readwrite("timestamp", &RobotStates::timestamp)
      .def_readwrite("q", &RobotStates::q)
      .def_readwrite("theta", &RobotStates::theta)
      .def_readwrite("dq", &RobotStates::dq)
      .def_readwrite("dtheta", &RobotStates::dtheta)
      .def_readwrite("tau", &RobotStates::tau)
      .def_readwrite("tau_des", &RobotStates::tau_des)
      .def_readwrite("tau_dot", &RobotStates::tau_dot)
      .def_readwrite("tau_ext", &RobotStates::tau_ext)
      .def_readwrite("tau_interact", &RobotStates::tau_interact)
      .def_readwrite("temperature", &RobotStates::temperature)
      .def_readwrite("flange_pose", &RobotStates::flange_pose)
      .def_readwrite("tcp_pose", &RobotStates::tcp_pose)
      .def_readwrite("tcp_twist", &RobotStates::tcp_twist)
      .def_readwrite("tcp_wrench", &RobotStates::tcp_wrench)
      .def_readwrite("tcp_wrench_local", &RobotStates::tcp_wrench_local)
      .def_readwrite("raw_tcp_wrench", &RobotStates::raw_tcp_wrench)
      .def_readwrite("raw_tcp_wrench_local", &RobotStates::raw_tcp_wrench_local)
      .def_readwrite("raw_ft_sensor", &RobotStates::raw_ft_sensor)
      .def("__repr__", [](const RobotStates&) { return StructRepr("RobotStates"); });

  // Kept in a variable for the same reason as RobotInfo: the flag is added separately.
  py::class_<PlanInfo> plan(m, "PlanInfo");
  plan.def(py::init<>())
      .def_readwrite("pt_name", &PlanInfo::pt_name)
      .def_readwrite("node_name", &PlanInfo::node_name)
      .def_readwrite("node_path", &PlanInfo::node_path)
      .def_readwrite("node_path_time_period", &PlanInfo::node_path_time_period)
      .def_readwrite("node_path_number", &PlanInfo::node_path_number)
      .def_readwrite("assigned_plan_name", &PlanInfo::assigned_plan_name)
      .def_readwrite("velocity_scale", &PlanInfo::velocity_scale);
  // The flag waiting_for_step is bound through DefFlagReadWrite, so assigning None or text to it
  // is refused like every other flag.
  DefFlagReadWrite(plan, "waiting_for_step", &PlanInfo::waiting_for_step)
      .def("__repr__", [](const PlanInfo&) { return StructRepr("PlanInfo"); });
}

}  // namespace norvakoxa
