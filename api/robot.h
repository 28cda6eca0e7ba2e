// The user's handle on one robot: connection, status, control modes, plans, primitives,
// global variables, motion commands and settings.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/text_forms.h"
#include "client/zel_enums.h"
#include "records/commands.h"
#include "records/enums.h"
#include "records/robot_data.h"
#include "records/targets.h"

namespace norvak::oxa {

// The version of the robot's server that this client is written for.
extern const std::string kCompatibleVersion;

// Names of the public enumerations, for messages and user programs.
extern const std::map<JointGroup, std::string> kJointGroupNames;
extern const std::map<OperationalStatus, std::string> kOpStatusNames;
extern const std::map<Mode, std::string> kModeNames;
// Names of the robot's control-mode codes, indexed by the code (13 entries).
using zel::kExtCtrlModeNames;

class Device;
class FileIO;
class Gripper;
class Maintenance;
class Model;
class Safety;
class Tool;
class WorkCoord;

// Threads: a Robot takes no lock of its own. The status getters (lite() to event_log()) read
// values fixed at construction, atomics, or the client core's latest samples under their
// locks, so they may run on any thread beside everything else, as may
// SetTimelinessFailureLimit. The client core serialises the remote calls (one exchange at a
// time on each of its two remote-call channels, the waiting threads in the order they came).
// One Robot object per robot is supported, in one program as across programs: replies do not
// say whom they answer, so two Robot objects for the same robot (a lite one included) can take
// each other's replies as their own. Accessories and models made from a Robot share its
// connection and may be used beside it. The motion-command state (the sequence
// number and the command held for publication) has no lock: SwitchMode, Stop (which switches
// the mode, as Tool::CalibratePayloadParams and Maintenance::CalibrateJointTorqueSensors do),
// RunAutoRecovery and the motion commands change it, so the caller runs them on one thread at
// a time. Motion commands streamed while another thread runs SwitchMode corrupt the held
// command.
//
// Operations that change the robot (every call here and in the accessories that moves it, starts
// or steps a plan, switches a mode or stores a setting) are written to the robot at most once per
// 2 s wait of their call, three waits at most, never again within one. A call that failed with
// "Failed to deliver the request" may still have been carried out, once per write (a robot paused
// past its lease runs each request it held when it resumes); one that succeeded may have been
// carried out twice around a restart of the robot (its reply to the first write lost, or taken for
// an older request's). Calls that only read (states, lists, parameters, queries) may be written
// again within a wait.
//
// Program exit: a program may end (std::exit, main returning, the Python interpreter finishing)
// while a Robot lives and threads still use it. From the moment it begins to exit, before the
// logger and the DDS library are destroyed, the library's threads stop, and nothing more is
// logged or sent: remote calls and motion commands of threads still running fail with
// std::runtime_error "Failed to deliver the request", and a Robot destroyed afterwards ends
// its threads and leaves its DDS entities to the DDS library's own teardown. A user's thread
// must catch that error: one that lets it escape ends the process (std::terminate, as for any
// uncaught exception in a thread). A child made by fork() while a Robot lives cannot use the
// DDS library and must end with _exit (Python: os._exit) or exec, never with exit().
class Robot {
 public:
  // Connects to the robot with this serial number ("<model>-<number>" or "<model>_<number>")
  // over the listed network interfaces (empty: all). A lite robot opens no real-time streams.
  Robot(const std::string& robot_sn,
        const std::vector<std::string>& network_interface_whitelist = {}, bool verbose = true,
        bool lite = false);
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;
  virtual ~Robot();

  // ---- Status ----

  // The constructor's lite argument.
  bool lite() const;
  // True while real-time states arrive from the robot.
  bool connected() const;
  // The robot information fetched at construction.
  RobotInfo info() const;
  // The control mode; a code outside 0..12 reads as UNKNOWN, 12 (automatic recovery) as 12.
  Mode mode() const;
  // Per-group states of the latest robot data sample. Empty, with an error line in the log,
  // when the sample does not fit the robot: a joint group that is unknown or listed twice,
  // joint or Cartesian data not one per group, or a per-joint list of another length than
  // info().DoF.
  std::map<JointGroup, RobotStates> states() const;
  // The joint groups of the latest robot data sample; empty, with an error line, when one is
  // unknown or listed twice.
  std::vector<JointGroup> groups() const;
  // Per group: every motor-side joint velocity is within 0.017 in magnitude. Empty when the
  // latest sample is refused (see states()).
  std::map<JointGroup, bool> stopped() const;
  // Every group of stopped() stands still; true for a sample without groups (before the first
  // sample arrives, and on a lite Robot). False while the latest sample is refused: whether the
  // robot moves is then unknown, so the waits for stand-still (SwitchMode, Stop, the recovery,
  // the calibrations) go on as for a moving robot.
  bool all_stopped() const;
  // Whether the robot can take commands, and if not, why.
  OperationalStatus operational_status() const;
  // READY or IN_REDUCED_STATE.
  bool operational() const;
  // A plan or primitive is executing.
  bool busy() const;
  bool fault() const;
  bool reduced() const;
  bool recovery() const;
  // False while the emergency stop is engaged, and before the robot has reported it.
  bool estop_released() const;
  bool enabling_button_pressed() const;
  bool reached_timeliness_failure_limit() const;
  std::array<bool, kIOPorts> digital_inputs() const;
  // Every event received since the connection was opened, oldest first.
  std::vector<RobotEvent> event_log() const;
  // Percentage (0 to 100) of late real-time commands over the last second above which the
  // timeliness failure flag is raised.
  void SetTimelinessFailureLimit(double percentage);

  // ---- Control modes, enabling and recovery ----

  // Switches the robot to `mode` (IDLE to NRT_SUPER_PRIMITIVE). Unless the robot is in IDLE, it
  // is first switched to IDLE and given up to 700 ms to stand still. Resets the motion-command
  // sequence, so the first command of the new mode carries 1.
  void SwitchMode(Mode mode);
  // SwitchMode(Mode::IDLE).
  void Stop();
  // Asks the robot to enable its drives; returns once the request is delivered. Refused while
  // estop_released() is false (also before the robot has reported its e-stop).
  void Enable();
  // Asks the robot to clear its faults, then waits up to `timeout_sec` seconds (in 1 s steps)
  // for the fault to go. Returns whether it went.
  bool ClearFault(std::uint32_t timeout_sec = 30);
  // In the robot's recovery state: moves every joint that is outside its limits 0.18 back inside
  // them in the automatic-recovery mode and waits until the robot stands still. Otherwise does
  // nothing. The robot then needs a reboot. Throws std::runtime_error before anything is sent
  // when a reported position limit is not a number, or when states() holds no state of the
  // robot's joint groups or a position that is not finite; and afterwards when the connection
  // is lost or no robot data arrives for 1 s meanwhile, when the robot leaves the
  // automatic-recovery mode before it stands still, or when it stands still with a joint
  // still outside its limits.
  void RunAutoRecovery();
  // Engages (true) or releases (false) the brakes of standing joint groups; medical robots only.
  // A group that moves, or any group while the latest robot data sample is refused, is
  // refused with std::logic_error.
  void Brake(bool engage, const std::vector<JointGroup>& groups = {JointGroup::ARMS});

  // ---- Plans and global variables ----

  // Names of the plans stored on the robot, in the robot's order.
  std::vector<std::string> plan_list() const;
  // Starts the plan at `index` of plan_list() (or by name) in NRT_PLAN_EXECUTION; with
  // `block_until_started`, returns 300 ms after the robot accepted it.
  void ExecutePlan(std::uint32_t index, bool continue_exec = false,
                   bool block_until_started = true);
  void ExecutePlan(const std::string& name, bool continue_exec = false,
                   bool block_until_started = true);
  // Pauses (true) or resumes (false) the running plan.
  void PausePlan(bool pause);
  void StopPlan();
  // Information on the running plan.
  PlanInfo plan_info() const;
  // Makes the plan stop at breakpoints (true) or not (false); StepBreakpoint goes on from one.
  void SetBreakpointMode(bool enable);
  void StepBreakpoint();
  // Speed of plans and primitives, in percent (0 to 100).
  void SetVelocityScale(std::uint32_t velocity_scale);
  // The robot's global variables by name.
  std::map<std::string, ParamValue> global_variables() const;
  // Writes existing global variables (names the robot does not hold are refused). Names and
  // texts holding NUL, a line break, ',', '=', '(' or ')', reals that are not finite, and
  // values whose text global_variables() could not read back (e.g. the string "-", a Coord of
  // 8 or 15 elements, a list of JPos or Coord) are refused with
  // std::invalid_argument before anything is sent. A text over 10000 bytes: std::length_error,
  // measured from the values before the robot is asked for its variables.
  void SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars);

  // ---- Primitives ----

  // Starts one primitive per joint group in NRT_PRIMITIVE_EXECUTION; with
  // `block_until_started`, returns 300 ms after the robot accepted them. Every joint-group
  // value is sent as given, in ascending order (UNKNOWN and values without a name too), as an
  // unsigned 16-bit number: the remote call keeps the low 16 bits of a value outside 0 to
  // 65535. Refused with std::invalid_argument before anything is sent: a primitive name,
  // parameter name, string value or Coord frame name holding NUL, a line feed, a carriage
  // return, a vertical tab, a form feed, ',', '=', '(' or ')'; a Coord frame name that is empty
  // or holds white space; a Coord with ref_q_e values but none in ref_q_m; a real that is not
  // finite (alone, in a list, a JPos or a Coord). A command text over 10000 bytes:
  // std::length_error. Not refused here, but sent for the robot to judge: joint groups,
  // primitive names and parameter names that the robot does not have, and an empty map (a
  // call without joint groups).
  void ExecutePrimitive(const std::map<JointGroup, PrimitiveArgs>& primitive_args,
                        bool block_until_started = true);
  // Per joint group: the running primitive's name and its state values. The robot's list is
  // split where each "primitiveName" entry begins, and the k-th part goes to the k-th joint
  // group of the latest data sample (a "jointGroup" entry is a state like any other); a later
  // part for the same group replaces the earlier one. Throws std::runtime_error when the
  // numbers of parts and groups differ, std::out_of_range when a part has no "primitiveName",
  // std::bad_variant_access when that name is not text.
  std::map<JointGroup, PrimitiveStates> primitive_states() const;

  // ---- Motion commands ----
  // One command per joint group, published at once on the motion-command topic with the
  // next sequence number; nothing waits for the robot. The streaming (real-time) calls reuse
  // their wire records (no allocation of their own after the first call), never sleep and
  // take only the short sample locks of the client core.
  // Failures: std::runtime_error (not operational, failed publish), std::logic_error (wrong
  // control mode), std::invalid_argument (sizes, values that are not finite or do not fit
  // a 32-bit float, limits that are not positive).
  void StreamJointTorque(const std::map<JointGroup, RtJointTorqueCmd>& commands);
  void StreamJointPosition(const std::map<JointGroup, RtJointPositionCmd>& commands);
  void SendJointPosition(const std::map<JointGroup, NrtJointPositionCmd>& commands);
  void StreamCartesianMotionForce(const std::map<JointGroup, RtCartesianCmd>& commands);
  void SendCartesianMotionForce(const std::map<JointGroup, NrtCartesianCmd>& commands);

  // ---- Settings ----
  // Each checks the control mode and its arguments (ranges are closed; NaN and finite values
  // beyond a 32-bit float are refused, infinity too unless the robot's own limit for it is
  // infinite, as the nominal stiffness of an external axis), then makes one remote call and
  // returns once the robot answered. Empty Z_q: DoF values of 0.7.
  void SetJointImpedance(JointGroup group, const std::vector<double>& K_q,
                         const std::vector<double>& Z_q = {});
  void SetMaxContactTorque(JointGroup group, const std::vector<double>& max_torques);
  void SetJointInertiaScale(JointGroup group, const std::vector<double>& inertia_scales);
  void SetCartesianImpedance(JointGroup group, const std::array<double, kCartDoF>& K_x,
                             const std::array<double, kCartDoF>& Z_x = {0.7, 0.7, 0.7, 0.7, 0.7,
                                                                        0.7});
  void SetMaxContactWrench(JointGroup group, const std::array<double, kCartDoF>& max_wrench);
  void SetNullSpacePosture(JointGroup group, const std::vector<double>& ref_positions);
  void SetNullSpaceObjectives(JointGroup group, double linear_manipulability = 0.0,
                              double angular_manipulability = 0.0,
                              double ref_positions_tracking = 0.5);
  void SetForceControlAxis(JointGroup group, const std::array<bool, kCartDoF>& enabled_axes,
                           const std::array<double, 3>& max_linear_vel = {1.0, 1.0, 1.0});
  void SetForceControlFrame(JointGroup group, CoordType root_coord,
                            const std::array<double, kPoseSize>& T_in_root = {0, 0, 0, 1, 0, 0, 0});
  void SetPassiveForceControl(JointGroup group, bool is_enabled);
  void LockExternalAxes(bool toggle);
  void SyncWithPositioner(bool sync);
  // Port index (0 to kIOPorts - 1) -> level; ports not in the map keep their level.
  void SetDigitalOutputs(const std::map<unsigned int, bool>& port_levels);

 private:
  // The accessories and the model read the client core, the robot model and the robot
  // information through the implementation.
  friend class Device;
  friend class FileIO;
  friend class Gripper;
  friend class Maintenance;
  friend class Model;
  friend class Safety;
  friend class Tool;
  friend class WorkCoord;

  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
