/*
 * Builds the default simulated robot's whole starting state in one pass: joint limits, home pose,
 * groups, lists, tools, devices and demo files from fixed tables, then the URDF and the meshes it
 * names from the data folder. Joint tables hold seven entries and are read modulo seven, so any
 * joint count works. A file that cannot be read throws and no state is returned.
 */
#include "sim/default_robot.h"

#include "sim/robot_info.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace norvak::sim {

namespace {

// Limits of the seven joints; robots with more joints repeat the pattern.
constexpr float kQMax[] = {2.7925f, 2.2689f, 2.9671f, 2.6878f, 2.9671f, 4.5379f, 2.9671f};
constexpr float kQMin[] = {-2.7925f, -2.2689f, -2.9671f, -1.8675f, -2.9671f, -1.3963f, -2.9671f};
constexpr float kDqMax[] = {2.0944f, 2.0944f, 2.4435f, 2.4435f, 4.8869f, 4.8869f, 4.8869f};
constexpr float kTauMax[] = {123.0f, 123.0f, 64.0f, 64.0f, 39.0f, 39.0f, 39.0f};
// Home: the flange points straight down (joints 2, 4 and 6 add up to a half turn) about
// 0.5 m in front of the base and 0.4 m above it.
constexpr double kHome[] = {0.0, 0.3, 0.0, 2.0, 0.0, 0.841592653589793, -1.5707963267948966};

// Reads the whole file as raw bytes; binary mode keeps mesh data unaltered on every platform.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Simulated robot cannot read [" + path + "]");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

oxa_msgs::msg::ToolParams Tool(const std::string& name, float mass, std::array<float, 3> com,
                               std::array<float, 6> inertia, std::array<float, 7> tcp) {
  oxa_msgs::msg::ToolParams tool;
  tool.name = name;
  tool.mass = mass;
  tool.CoM = com;
  tool.inertia = inertia;
  tool.tcp_location = tcp;
  return tool;
}

SimDeviceParam FloatParam(const std::string& name, std::vector<float> values) {
  SimDeviceParam param;
  param.name = name;
  param.floats = std::move(values);
  return param;
}

SimDeviceParam IntParam(const std::string& name, std::vector<int32_t> values) {
  SimDeviceParam param;
  param.name = name;
  param.ints = std::move(values);
  return param;
}

SimDeviceParam StringParam(const std::string& name, std::vector<std::string> values) {
  SimDeviceParam param;
  param.name = name;
  param.strings = std::move(values);
  return param;
}

}  // namespace

std::string DefaultDataDir() {
  return NORVAK_SIM_DATA_DIR;
}

// Every joint i takes the limits and home angle of entry i % 7: with 9 joints, joints 8 and 9
// repeat the values of joints 1 and 2.
SimState MakeDefaultState(const SimRobotOptions& options) {
  SimState state;
  state.serial = options.serial;
  state.version = options.software_version;
  const std::size_t n = options.joints_per_group;
  for (std::size_t i = 0; i < n; ++i) {
    state.q_max.push_back(kQMax[i % 7]);
    state.q_min.push_back(kQMin[i % 7]);
    state.dq_max.push_back(kDqMax[i % 7]);
    state.tau_max.push_back(kTauMax[i % 7]);
  }
  // Each listed group starts at the home pose with zero velocity on all n joints.
  for (uint16_t group : options.joint_groups) {
    SimJointGroup g;
    g.group = group;
    for (std::size_t i = 0; i < n; ++i) g.q.push_back(kHome[i % 7]);
    g.dq.assign(n, 0.0);
    state.groups.push_back(std::move(g));
  }
  // Runs after the groups exist, with the same options.
  AddExternalAxes(state, options.external_axes);
  // Without enabled_on_start the robot starts in the category-1 stop safety state instead of
  // whatever SimState defaults to.
  if (!options.enabled_on_start) state.safety_state = code::kSafetyCat1Stop;
  state.plan_duration = options.plan_duration;
  state.primitive_duration = options.primitive_duration;
  state.move_duration = options.move_duration;
  // Every digital output starts at -1.
  state.digital_outputs.fill(-1);

  state.plans = {"PLAN-PickAndPlace", "PLAN-Palletize", "PLAN-ToolDynCaliWithTool-OXA",
                 "PLAN-ToolDynCaliNoTool-OXA"};
  state.globals = {{"counter", "0"},
                   {"home", "0 -40 0 90 0 40 0 0 0 0 0 0 0"},
                   {"label", "station_a"},
                   {"speed", "0.5"}};
  state.tools = {Tool("Flange", 0.0f, {0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}),
                 Tool("PlateGripper", 0.85f, {0.0f, 0.0f, 0.055f},
                      {0.0012f, 0.0012f, 0.0008f, 0.0f, 0.0f, 0.0f},
                      {0.0f, 0.0f, 0.12f, 1.0f, 0.0f, 0.0f, 0.0f})};
  state.payload_result =
      Tool("", 0.9f, {0.001f, -0.002f, 0.05f}, {0.0011f, 0.0013f, 0.0007f, 0.00001f, 0.0f, 0.0f},
           {0, 0, 0, 0, 0, 0, 0});
  state.work_coords = {{"Table", {0.5f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f}},
                       {"Fixture", {0.6f, 0.2f, 0.05f, 0.7071068f, 0.0f, 0.0f, 0.7071068f}}};

  SimDevice gripper;
  gripper.name = kGripperDevice;
  gripper.params = {FloatParam("maxForce", {80.0f}),  FloatParam("maxVel", {0.15f}),
                    FloatParam("maxWidth", {0.085f}), FloatParam("minForce", {5.0f}),
                    FloatParam("minVel", {0.01f}),    FloatParam("minWidth", {0.0f}),
                    StringParam("model", {"PG-85"})};
  SimDevice conveyor;
  conveyor.name = kConveyorDevice;
  SimDeviceParam curve = FloatParam("curve", {0.0f});
  // Unsupported, so Fits in sim/devices.cpp refuses any command that names it.
  curve.supported = false;
  conveyor.params = {IntParam("zoneCount", {4}),
                     FloatParam("speed", {0.2f}),
                     FloatParam("limits", {0.0f, 1.5f, 3.0f}),
                     StringParam("firmware", {"1.4.2"}),
                     StringParam("labels", {"in", "out"}),
                     curve,
                     SimDeviceParam{"note", {}, {}, {}, true}};
  state.devices = {gripper, conveyor};

  state.files["demo_traj.txt"] = Bytes("# t q1 q2 q3 q4 q5 q6 q7\n0.0 0 -40 0 90 0 40 0\n");
  state.traj_files = {"demo_traj.txt"};
  state.files["DemoProject.proj"] = Bytes("<project name=\"DemoProject\"/>\n");
  state.files["DemoProject.plan"] = Bytes("<plan name=\"PLAN-PickAndPlace\"/>\n");
  state.projects = {"DemoProject"};

  // An empty data_dir falls back to the built-in folder.
  const std::string dir = options.data_dir.empty() ? DefaultDataDir() : options.data_dir;
  const std::vector<uint8_t> urdf = ReadBytes(dir + "/robot.urdf");
  state.urdf.assign(urdf.begin(), urdf.end());
  // Every mesh named by the URDF is served under its name without "package://"; the file
  // is the one of the same base name in meshes/.
  static const std::regex kMesh("filename=\"package://([^\"]+)\"");
  // Walks every match in the URDF text; the same mesh named by several links is read only once
  // thanks to the count check below.
  for (std::sregex_iterator it(state.urdf.begin(), state.urdf.end(), kMesh), end; it != end; ++it) {
    const std::string remote = (*it)[1];
    if (state.meshes.count(remote) != 0) continue;
    // find_last_of returns npos when there is no '/', and npos + 1 wraps to 0, so the whole name
    // is kept: "pkg/meshes/link0.stl" gives "link0.stl", "link0.stl" stays "link0.stl".
    const std::string base = remote.substr(remote.find_last_of('/') + 1);
    // A mesh missing from meshes/ throws from ReadBytes, so the whole state build fails.
    state.meshes[remote] = ReadBytes(dir + "/meshes/" + base);
  }
  return state;
}

}  // namespace norvak::sim
