/*
 * Answers remote procedure calls against the simulated robot's state. Table maps each procedure id
 * to a handler that checks the request's arguments and, when they fit, changes SimState or fills
 * the reply. A handler returns whether the robot performed the procedure. HandleOperation looks up
 * the handler, sets reply.success from its result, and strips every result from a refused reply
 * except the procedure id. Handlers share helpers for argument shapes and for file replies
 * carrying a CRC-32 of their bytes.
 */
#include "sim/operation_table.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "sim/brakes.h"
#include "sim/devices.h"
#include "sim/motion.h"
#include "sim/param_text.h"
#include "sim/settings_store.h"
#include "sim/payload_identification.h"
#include "sim/robot_faults.h"
#include "sim/safety_settings.h"
#include "sim/sim_robot.h"
#include "sim/torque_calibration.h"

namespace norvak::sim {

namespace {

using Request = oxa_msgs::msg::RPCRequest;
using Reply = oxa_msgs::msg::RPCReply;
// Returns whether the robot performed the procedure.
using Handler = bool (*)(SimState&, const Request&, Reply&, SimClock::time_point);

bool OneInt(const Request& r) {
  return r.int_args.size() == 1;
}
// Exactly one integer argument, and it is 0 or 1.
bool OneFlag(const Request& r) {
  return OneInt(r) && (r.int_args[0] == 0 || r.int_args[0] == 1);
}
// Exactly one string argument, and it is not empty.
bool OneName(const Request& r) {
  return r.string_args.size() == 1 && !r.string_args[0].empty();
}

bool GroupsKnown(SimState& s, const Request& r) {
  // An empty group list counts as known.
  for (uint16_t g : r.joint_groups) {
    if (s.FindGroup(g) == nullptr) return false;
  }
  return true;
}

// Settings addressed to one joint group with a fixed number of reals.
bool GroupSetting(SimState& s, const Request& r, std::size_t floats) {
  // Exactly one known group and exactly `floats` real arguments.
  return r.joint_groups.size() == 1 && GroupsKnown(s, r) && r.float_args.size() == floats;
}

void FileReply(const std::string& name, const std::vector<uint8_t>& bytes, Reply& reply) {
  reply.string_container = {name};
  reply.raw_bytes_container = bytes;
  // The CRC is carried as the bit pattern of a 32-bit signed integer.
  reply.int_container = {static_cast<int32_t>(Crc32(bytes))};
}

bool CrcMatches(const Request& r) {
  // The sender's checksum comes as the single integer argument, reinterpreted as unsigned before
  // comparing with the CRC of the uploaded bytes.
  return OneInt(r) && static_cast<uint32_t>(r.int_args[0]) == Crc32(r.raw_bytes_arg);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- Status and control ------------------------------------------------------------------

bool Enable(SimState& s, const Request&, Reply&, SimClock::time_point) {
  if (s.safety_inputs[code::kEstopInput]) return false;  // e-stop engaged
  // Only a category-1 stop returns to normal; other safety states are kept, and the call still
  // succeeds.
  if (s.safety_state == code::kSafetyCat1Stop) s.safety_state = code::kSafetyNormal;
  if (s.system_state == code::kSystemUnknown || s.system_state == code::kSystemInit) {
    s.system_state = code::kSystemStoppedExternalAuto;
  }
  return true;
}

bool ClearFault(SimState& s, const Request&, Reply&, SimClock::time_point now) {
  // Only requests the clear; AdvanceFaultClear completes it as AdvanceState advances time.
  RequestFaultClear(s, now);
  return true;
}

bool ServerVersion(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  reply.string_container = {s.version};
  return true;
}

bool RobotInfo(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  const auto dof = static_cast<int32_t>(s.joints_per_group());
  const auto dof_e = static_cast<int32_t>(s.dof_e);
  reply.string_container = {s.version};
  // Integers: external axes, arm joints (total minus axes), total joints per group, and the
  // force-torque sensor flag.
  reply.int_container = {dof_e, dof - dof_e, dof, s.has_ft_sensor ? 1 : 0};
  const ReportedLimits limits = ReportJointLimits(s);
  // Floats are the four limit blocks concatenated in this order: q_max, q_min, dq_max, tau_max.
  for (const std::vector<float>* block :
       {&limits.q_max, &limits.q_min, &limits.dq_max, &limits.tau_max}) {
    reply.float_container.insert(reply.float_container.end(), block->begin(), block->end());
  }
  return true;
}

bool SwitchMode(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Accepts modes 1 through kModeAutoRecovery; anything else leaves the current mode running.
  if (!OneInt(r) || r.int_args[0] < 1 || r.int_args[0] > code::kModeAutoRecovery) return false;
  // Leaving a mode ends what ran in it and stops the arm.
  s.plan_running = false;
  s.plan_paused = false;
  s.running_plan.clear();
  s.primitive_running = false;
  // Stopping disarms the late-command count, so the new mode starts counting only at its first
  // command.
  StopAllMotion(s);
  s.ctrl_mode = static_cast<uint16_t>(r.int_args[0]);
  return true;
}

bool DigitalOutputs(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // One value per digital output: -1 leaves that output unchanged, 0 or 1 sets it.
  if (r.int_args.size() != s.digital_outputs.size()) return false;
  // Every value is checked before any is written, so a refused request changes no output.
  for (int32_t v : r.int_args) {
    if (v < -1 || v > 1) return false;
  }
  for (std::size_t i = 0; i < r.int_args.size(); ++i) {
    if (r.int_args[i] != -1) s.digital_outputs[i] = r.int_args[i];
  }
  return true;
}

bool Brake(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  return ApplyBrakes(s, r);
}

bool Reachability(SimState&, const Request& r, Reply& reply, SimClock::time_point) {
  // Needs one flag and at least seven reals; the first three are taken as a position.
  if (!OneFlag(r) || r.float_args.size() < 7) return false;
  const double reach =
      std::sqrt(r.float_args[0] * r.float_args[0] + r.float_args[1] * r.float_args[1] +
                r.float_args[2] * r.float_args[2]);
  // A position no farther than 1.0 from the origin counts as reachable.
  reply.int_container = {reach <= 1.0 ? 1 : 0};
  // Any reals after the first seven are echoed back unchanged.
  reply.float_container.assign(r.float_args.begin() + 7, r.float_args.end());
  return true;
}

bool Flag(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  return OneFlag(r) && RecordSetting(s, r);
}

// ---- Plans, primitives and global variables ---------------------------------------------

bool GlobalVariables(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  // One "name = value" text per global, in the map's key order.
  for (const auto& [name, value] : s.globals)
    reply.string_container.push_back(name + " = " + value);
  return true;
}

bool SetGlobalVariables(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  if (r.long_string_args.size() != 1) return false;
  const auto entries = SplitNamedList(r.long_string_args[0].to_string());
  if (entries.empty()) return false;
  for (const auto& entry : entries) {
    // All names are checked first: one unknown name refuses the whole request and nothing is
    // written. Only existing globals can be set.
    if (s.globals.count(entry.first) == 0) return false;
  }
  for (const auto& [name, value] : entries) s.globals[name] = value;
  return true;
}

bool VelocityScale(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  if (s.ctrl_mode != code::kModePlan && s.ctrl_mode != code::kModePrimitive) return false;
  // Accepted only in plan or primitive mode, with a value from 0 to 100.
  if (!OneInt(r) || r.int_args[0] < 0 || r.int_args[0] > 100) return false;
  s.velocity_scale = static_cast<uint32_t>(r.int_args[0]);
  return true;
}

bool ExecutePrimitive(SimState& s, const Request& r, Reply&, SimClock::time_point now) {
  if (s.ctrl_mode != code::kModePrimitive) return false;
  // One command text per group; every group must exist.
  if (r.joint_groups.size() != r.long_string_args.size() || !GroupsKnown(s, r)) return false;
  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& text : r.long_string_args) {
    std::string name, params;
    // All texts are parsed before any group changes, so one malformed text refuses the whole
    // request.
    if (!SplitPrimitiveCommand(text.to_string(), &name, &params)) return false;
    commands.emplace_back(name, params);
  }
  const double seconds = std::chrono::duration<double>(s.primitive_duration).count();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // GroupsKnown has already found this group, so FindGroup returns it.
    SimJointGroup& group = *s.FindGroup(r.joint_groups[i]);
    group.primitive_name = commands[i].first;
    group.primitive_params = commands[i].second;
    group.primitive_reached = false;
    OnPrimitiveStarted(s, group);
    // A joint move goes to its "target".
    std::vector<double> target;
    if (PrimitiveJointTarget(s, commands[i].second, &target)) {
      // A primitive with a joint target also moves the joints over the primitive duration; other
      // primitives only set their name and reached flag.
      StartMove(group, target, now, seconds);
    }
  }
  if (!commands.empty()) {
    s.primitive_running = true;
    // All groups share one end time; at that time AdvanceState marks each named primitive as
    // reached.
    s.primitive_end = now + s.primitive_duration;
  }
  return true;
}

bool ExecutePlan(SimState& s, const Request& r, Reply&, SimClock::time_point now) {
  if (s.ctrl_mode != code::kModePlan || !OneName(r) || !OneFlag(r)) return false;
  // Only a plan in the plan list can run.
  if (std::find(s.plans.begin(), s.plans.end(), r.string_args[0]) == s.plans.end()) return false;
  s.running_plan = r.string_args[0];
  s.plan_running = true;
  s.plan_paused = false;
  s.plan_end = now + s.plan_duration;
  OnPlanStarted(s, s.running_plan, now);
  return true;
}

bool PlanList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  reply.string_container = s.plans;
  return true;
}

bool PausePlan(SimState& s, const Request&, Reply&, SimClock::time_point now) {
  if (s.ctrl_mode != code::kModePlan) return false;
  // Pausing a paused or idle plan changes nothing and still succeeds.
  if (s.plan_running && !s.plan_paused) {
    // Keeps the time left. For example, with plan_end at 10 s and a pause at 4 s, plan_left is 6
    // s; a resume at 20 s sets plan_end to 26 s.
    s.plan_left = s.plan_end - now;
    s.plan_paused = true;
  }
  return true;
}

bool ResumePlan(SimState& s, const Request&, Reply&, SimClock::time_point now) {
  if (s.ctrl_mode != code::kModePlan) return false;
  if (s.plan_running && s.plan_paused) {
    s.plan_end = now + s.plan_left;
    s.plan_paused = false;
  }
  return true;
}

bool StopPlan(SimState& s, const Request&, Reply&, SimClock::time_point) {
  if (s.ctrl_mode != code::kModePlan) return false;
  s.plan_running = false;
  s.plan_paused = false;
  s.running_plan.clear();
  return true;
}

bool BreakpointMode(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  if (s.ctrl_mode != code::kModePlan || !OneFlag(r)) return false;
  s.breakpoint_mode = r.int_args[0] == 1;
  return true;
}

bool StepBreakpoint(SimState& s, const Request&, Reply&, SimClock::time_point) {
  // Succeeds whenever the robot is in plan mode; nothing else changes.
  return s.ctrl_mode == code::kModePlan;
}

// ---- Tools ----------------------------------------------------------------------------------

bool AddTool(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Tool names must be non-empty and unique.
  if (r.tool_params.name.empty() || s.FindTool(r.tool_params.name) != nullptr) return false;
  s.tools.push_back(r.tool_params);
  return true;
}

bool UpdateTool(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  auto* tool = s.FindTool(r.tool_params.name);
  // The tool is found by the request's name, so the name itself never changes; "Flange" cannot be
  // edited.
  if (tool == nullptr || r.tool_params.name == "Flange") return false;
  *tool = r.tool_params;
  return true;
}

bool RemoveTool(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  const std::string& name = r.tool_params.name;
  // Neither "Flange" nor the active tool can be removed.
  if (s.FindTool(name) == nullptr || name == "Flange" || name == s.active_tool) return false;
  s.tools.erase(std::remove_if(s.tools.begin(), s.tools.end(),
                               [&](const auto& tool) { return tool.name == name; }),
                s.tools.end());
  return true;
}

bool SwitchTool(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  if (s.FindTool(r.tool_params.name) == nullptr) return false;
  // MountActiveTool mounts the new tool at the next AdvanceState.
  s.active_tool = r.tool_params.name;
  return true;
}

bool ActiveTool(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  const auto* tool = s.FindTool(s.active_tool);
  // Fails when the active tool's name is no longer in the tool list.
  if (tool == nullptr) return false;
  reply.tool_params = *tool;
  return true;
}

bool NamedTool(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  const auto* tool = s.FindTool(r.tool_params.name);
  if (tool == nullptr) return false;
  reply.tool_params = *tool;
  return true;
}

bool ToolList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  for (const auto& tool : s.tools) reply.string_container.push_back(tool.name);
  return true;
}

bool PayloadResult(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  reply.tool_params = s.payload_result;
  return true;
}

// ---- Devices --------------------------------------------------------------------------------

bool DeviceList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  for (const auto& device : s.devices) reply.string_container.push_back(device.name);
  return true;
}

bool EnableDevice(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  SimDevice* device = OneName(r) ? s.FindDevice(r.string_args[0]) : nullptr;
  if (device == nullptr || !OneFlag(r)) return false;
  // Enabling needs a connected device; disabling is always allowed.
  if (r.int_args[0] == 1 && !device->connected) return false;
  device->enabled = r.int_args[0] == 1;
  return true;
}

bool DeviceCommand(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  return RunDeviceCommand(s, r);
}

bool DeviceParamNames(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  const SimDevice* device = OneName(r) ? s.FindDevice(r.string_args[0]) : nullptr;
  if (device == nullptr) return false;
  for (const auto& param : device->params) reply.string_container.push_back(param.name);
  return true;
}

bool DeviceParam(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  // The two strings are the device name and the parameter name; only the first parameter with that
  // name is used.
  if (r.string_args.size() != 2) return false;
  const SimDevice* device = s.FindDevice(r.string_args[0]);
  if (device == nullptr) return false;
  for (const auto& param : device->params) {
    if (param.name != r.string_args[1]) continue;
    // A known but unsupported parameter refuses the request.
    if (!param.supported) return false;
    reply.int_container = param.ints;
    reply.float_container = param.floats;
    reply.string_container = param.strings;
    return true;
  }
  return false;
}

bool DeviceStatus(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  const SimDevice* device = OneName(r) ? s.FindDevice(r.string_args[0]) : nullptr;
  if (device == nullptr) return false;
  // Integers: enabled, then connected, each as 0 or 1.
  reply.int_container = {device->enabled ? 1 : 0, device->connected ? 1 : 0};
  return true;
}

// ---- Work coordinates -------------------------------------------------------------------------

std::array<float, 7>* FindWorkCoord(SimState& s, const std::string& name) {
  for (auto& [n, pose] : s.work_coords) {
    if (n == name) return &pose;
  }
  return nullptr;
}

std::array<float, 7> Pose(const Request& r) {
  // Callers have already checked for exactly seven reals.
  std::array<float, 7> pose{};
  std::copy(r.float_args.begin(), r.float_args.end(), pose.begin());
  return pose;
}

bool AddWorkCoord(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Work-coordinate names must be unique.
  if (!OneName(r) || r.float_args.size() != 7 || FindWorkCoord(s, r.string_args[0]) != nullptr) {
    return false;
  }
  s.work_coords.emplace_back(r.string_args[0], Pose(r));
  return true;
}

bool UpdateWorkCoord(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  auto* pose = OneName(r) ? FindWorkCoord(s, r.string_args[0]) : nullptr;
  if (pose == nullptr || r.float_args.size() != 7) return false;
  *pose = Pose(r);
  return true;
}

bool RemoveWorkCoord(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  if (!OneName(r) || FindWorkCoord(s, r.string_args[0]) == nullptr) return false;
  s.work_coords.erase(std::remove_if(s.work_coords.begin(), s.work_coords.end(),
                                     [&](const auto& wc) { return wc.first == r.string_args[0]; }),
                      s.work_coords.end());
  return true;
}

bool WorkCoordPose(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  const auto* pose = OneName(r) ? FindWorkCoord(s, r.string_args[0]) : nullptr;
  if (pose == nullptr) return false;
  reply.float_container.assign(pose->begin(), pose->end());
  return true;
}

bool WorkCoordList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  for (const auto& wc : s.work_coords) reply.string_container.push_back(wc.first);
  return true;
}

// ---- Files ------------------------------------------------------------------------------------

bool Urdf(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  // Only the file named after the robot's serial with ".urdf" appended is served.
  if (!OneName(r) || r.string_args[0] != s.serial + ".urdf") return false;
  FileReply(r.string_args[0], std::vector<uint8_t>(s.urdf.begin(), s.urdf.end()), reply);
  return true;
}

bool TrajList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  reply.string_container = s.traj_files;
  return true;
}

bool UploadTraj(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // The bytes are stored under the given name only when their CRC matches the sender's.
  if (!OneName(r) || !CrcMatches(r)) return false;
  const std::string& name = r.string_args[0];
  s.files[name] = r.raw_bytes_arg;
  // Adds the file to the trajectory list that DownloadTraj checks.
  s.ListTrajFile(name);
  return true;
}

bool DownloadTraj(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  if (!OneName(r)) return false;
  const std::string& name = r.string_args[0];
  // Only listed trajectories can be downloaded.
  if (std::find(s.traj_files.begin(), s.traj_files.end(), name) == s.traj_files.end()) {
    return false;
  }
  // A listed name without stored bytes replies with an empty file.
  FileReply(name, s.files[name], reply);
  return true;
}

bool ProjectList(SimState& s, const Request&, Reply& reply, SimClock::time_point) {
  reply.string_container = s.projects;
  return true;
}

bool ProjectFileName(const std::string& name, std::string* project) {
  for (const char* suffix : {".proj", ".plan"}) {
    if (EndsWith(name, suffix)) {
      *project = name.substr(0, name.size() - 5);
      return true;
    }
  }
  return false;
}

bool UploadProjectFile(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  std::string project;
  if (!OneName(r) || !ProjectFileName(r.string_args[0], &project) || !CrcMatches(r)) return false;
  s.files[r.string_args[0]] = r.raw_bytes_arg;
  // A name that is only a suffix gives an empty project and is stored without listing anything.
  if (!project.empty()) s.ListProjectIfComplete(project);
  return true;
}

bool DownloadProjectFile(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  std::string project;
  // Only project-file names can be downloaded, and only once stored.
  if (!OneName(r) || !ProjectFileName(r.string_args[0], &project)) return false;
  const auto it = s.files.find(r.string_args[0]);
  if (it == s.files.end()) return false;
  FileReply(it->first, it->second, reply);
  return true;
}

bool DownloadMesh(SimState& s, const Request& r, Reply& reply, SimClock::time_point) {
  if (!OneName(r)) return false;
  const auto it = s.meshes.find(r.string_args[0]);
  if (it == s.meshes.end()) return false;
  FileReply(it->first, it->second, reply);
  return true;
}

// ---- Settings ----------------------------------------------------------------------------------

bool CartesianImpedance(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Twelve reals for one group.
  return GroupSetting(s, r, 12) && RecordSetting(s, r);
}
bool JointImpedance(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Two reals per joint of the group.
  return GroupSetting(s, r, 2 * s.joints_per_group()) && RecordSetting(s, r);
}
bool SixReals(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  return GroupSetting(s, r, 6) && RecordSetting(s, r);
}
bool JointReals(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // One real per joint of the group; procedures 73, 75 and 76 share this check.
  return GroupSetting(s, r, s.joints_per_group()) && RecordSetting(s, r);
}
bool NullSpaceObjectives(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  return GroupSetting(s, r, 3) && RecordSetting(s, r);
}
bool ForceControlAxis(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Three reals and six integers for one group.
  return GroupSetting(s, r, 3) && r.int_args.size() == 6 && RecordSetting(s, r);
}
bool ForceControlFrame(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // Seven reals and a root frame that is exactly "WORLD" or "TCP".
  return GroupSetting(s, r, 7) && r.string_args.size() == 1 &&
         (r.string_args[0] == "WORLD" || r.string_args[0] == "TCP") && RecordSetting(s, r);
}
bool PassiveForceControl(SimState& s, const Request& r, Reply&, SimClock::time_point) {
  // One known group and a single 0/1 flag.
  return r.joint_groups.size() == 1 && GroupsKnown(s, r) && OneFlag(r) && RecordSetting(s, r);
}

const std::map<uint16_t, Handler>& Table() {
  // Built once, on the first call; procedure ids absent from the table are refused by
  // HandleOperation.
  static const std::map<uint16_t, Handler> table = {
      {1, Enable},
      {2, ClearFault},
      {3, ServerVersion},
      {5, Urdf},
      {6, RobotInfo},
      {7, SwitchMode},
      {8, DigitalOutputs},
      {9, Brake},
      {10, Reachability},
      {11, GlobalVariables},
      {12, SetGlobalVariables},
      {13, Flag},
      {14, Flag},
      {20, VelocityScale},
      {21, ExecutePrimitive},
      {22, ExecutePlan},
      {23, PlanList},
      {24, PausePlan},
      {25, ResumePlan},
      {26, StopPlan},
      {27, BreakpointMode},
      {28, StepBreakpoint},
      {30, AddTool},
      {31, UpdateTool},
      {32, RemoveTool},
      {33, SwitchTool},
      {34, ActiveTool},
      {35, NamedTool},
      {36, ToolList},
      {37, PayloadResult},
      {40, DeviceList},
      {41, EnableDevice},
      {42, DeviceCommand},
      {43, DeviceParamNames},
      {44, DeviceParam},
      {45, DeviceStatus},
      {50, AddWorkCoord},
      {51, UpdateWorkCoord},
      {52, RemoveWorkCoord},
      {53, WorkCoordPose},
      {54, WorkCoordList},
      {60, TrajList},
      {61, UploadTraj},
      {62, DownloadTraj},
      {63, ProjectList},
      {64, UploadProjectFile},
      {65, DownloadProjectFile},
      {66, DownloadMesh},
      {70, CartesianImpedance},
      {71, JointImpedance},
      {72, SixReals},
      {73, JointReals},
      {74, NullSpaceObjectives},
      {75, JointReals},
      {76, JointReals},
      {80, ForceControlAxis},
      {81, ForceControlFrame},
      {82, PassiveForceControl},
      {100, SetSafetyPositionLimits},
      {101, SetSafetyNormalVelocityLimits},
      {102, SetSafetyReducedVelocityLimits},
      {103, SetTorqueRegulator},
      {110, SaveTorqueCalibration},
  };
  return table;
}

}  // namespace

void HandleOperation(SimState& state, const Request& request, Reply& reply,
                     SimClock::time_point now) {
  // The reply starts empty, so nothing from an earlier use of the same object carries over.
  reply = Reply{};
  reply.procedure_id = request.procedure_id;
  const auto it = Table().find(request.procedure_id);
  if (it == Table().end()) {
    reply.success = false;
    return;
  }
  reply.success = it->second(state, request, reply, now);
  if (!reply.success) {
    // A refused procedure carries no results.
    const uint32_t id = reply.procedure_id;
    reply = Reply{};
    reply.procedure_id = id;
  }
}

}  // namespace norvak::sim
