// The simulated robot controller as a process of its own, for the demo and for tests that
// run the robot in a separate process. Prints a line starting with "ready" once every
// endpoint exists, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/process_control.h"
#include "sim/sim_robot.h"

namespace {

// Prints help to stderr; main returns 0 after it for --help and 2 after an invalid argument.
void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--serial SN] [--rate-hz HZ] [--data-rate-hz HZ] [--allow IFACE]...\n"
               "          [--plan-ms MS] [--primitive-ms MS] [--data-dir DIR] [--not-enabled]\n"
               "  --serial        serial number, <model>-<digits> (default Vorna4-123456)\n"
               "  --rate-hz       real-time states rate, also the data-stream rate unless\n"
               "                  --data-rate-hz is given (default 1000)\n"
               "  --allow         network interface allowed for UDPv4 (default 127.0.0.1)\n"
               "  --data-dir      folder of robot.urdf and meshes/ (default: the built-in one)\n"
               "  --not-enabled   start with the drives disabled\n"
               "          [--joints N] [--external-axes N] [--server-version V]\n"
               "          [--joint-limit KIND:JOINT:VALUE] [--system-state N]\n"
               "          [--safety-state N] [--estop]\n"
               "  --joints        arm joints per group (default 7)\n"
               "  --external-axes external axes per group (default 0)\n"
               "  --server-version version text the robot reports (default v2.0)\n"
               "  --joint-limit   one limit: KIND q_min, q_max, dq_max or tau_max; JOINT\n"
               "                  counts the external axes first, then the arm joints\n"
               "  --system-state, --safety-state  robot-side status codes at start\n"
               "  --estop         start with the emergency stop engaged\n"
               "  --control-stdin read control commands from standard input\n",
               program);
}

// The whole text must parse and be strictly positive: "1e3" passes, "0" and "5ms" fail.
bool ParseDouble(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0' && *out > 0.0;
}

// Accepts 0 to 64 only; --joints adds its own count > 0 check.
bool ParseCount(const char* text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *out >= 0 && *out <= 64;
}

// Covers both int16 and uint16; each option narrows it further, so system-state is 0 to 65535 and
// safety-state -32768 to 32767.
bool ParseCode(const char* text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *out >= -32768 && *out <= 65535;
}

struct LimitOverride {
  norvak::sim::SimRobot::JointLimit kind;
  std::size_t joint;
  float value;
};

// "KIND:JOINT:VALUE", e.g. "tau_max:3:0".
bool ParseLimit(const std::string& text, LimitOverride* out) {
  using L = norvak::sim::SimRobot::JointLimit;
  const std::size_t a = text.find(':');
  // When the first ':' is missing, searching from npos also yields npos, so the check below
  // rejects both cases.
  const std::size_t b = text.find(':', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  const std::string kind = text.substr(0, a);
  if (kind == "q_min") {
    out->kind = L::kQMin;
  } else if (kind == "q_max") {
    out->kind = L::kQMax;
  } else if (kind == "dq_max") {
    out->kind = L::kDqMax;
  } else if (kind == "tau_max") {
    out->kind = L::kTauMax;
  } else {
    return false;
  }
  long joint = 0;
  // The joint must be a count from 0 to 64.
  if (!ParseCount(text.substr(a + 1, b - a - 1).c_str(), &joint)) return false;
  const std::string value = text.substr(b + 1);
  char* end = nullptr;
  out->joint = static_cast<std::size_t>(joint);
  out->value = std::strtof(value.c_str(), &end);
  // strtof on an empty string leaves end at its start, where *end is '\0', so the empty check is
  // what rejects "tau_max:3:".
  return !value.empty() && *end == '\0';
}

}  // namespace

// Any option whose value is missing or fails to parse falls to the invalid-argument branch, so a
// bad value is reported with the option's name and exit code 2.
int main(int argc, char** argv) {
  norvak::sim::SimRobotOptions options;
  options.serial = "Vorna4-123456";
  // Starts empty so only --allow values are used; the fallback below is added only when none was
  // given.
  options.allow_list.clear();
  bool data_rate_given = false;
  // Control commands on standard input (sim/process_control.h).
  bool control_stdin = false;
  std::vector<LimitOverride> limits;
  // -1 means no override; the check at startup only passes values of 0 or more.
  long system_state = -1;
  // -100000 lies outside ParseCode's range, so no given value can be mistaken for "not given".
  long safety_state = -100000;
  bool estop = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    double value = 0.0;
    long count = 0;
    // Reset for each argument, so a failed parse never leaves an earlier limit behind.
    LimitOverride limit{};
    if (arg == "--serial" && has_value) {
      options.serial = argv[++i];
    } else if (arg == "--rate-hz" && has_value && ParseDouble(argv[i + 1], &value)) {
      ++i;
      options.rt_states_rate_hz = value;
      if (!data_rate_given) options.basic_data_rate_hz = value;
    } else if (arg == "--data-rate-hz" && has_value && ParseDouble(argv[i + 1], &value)) {
      ++i;
      options.basic_data_rate_hz = value;
      data_rate_given = true;
    } else if (arg == "--allow" && has_value) {
      options.allow_list.push_back(argv[++i]);
    } else if (arg == "--plan-ms" && has_value && ParseDouble(argv[i + 1], &value)) {
      ++i;
      // Fractional milliseconds are truncated: 2.7 gives 2 ms and 0.5 gives 0 ms.
      options.plan_duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (arg == "--primitive-ms" && has_value && ParseDouble(argv[i + 1], &value)) {
      ++i;
      options.primitive_duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (arg == "--data-dir" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--joints" && has_value && ParseCount(argv[i + 1], &count) && count > 0) {
      ++i;
      options.joints_per_group = static_cast<std::size_t>(count);
    } else if (arg == "--external-axes" && has_value && ParseCount(argv[i + 1], &count)) {
      ++i;
      options.external_axes = static_cast<std::size_t>(count);
    } else if (arg == "--server-version" && has_value) {
      options.software_version = argv[++i];
    } else if (arg == "--joint-limit" && has_value && ParseLimit(argv[i + 1], &limit)) {
      ++i;
      // Kept in command-line order and applied once the robot exists.
      limits.push_back(limit);
    } else if (arg == "--system-state" && has_value && ParseCode(argv[i + 1], &count) &&
               count >= 0) {
      ++i;
      system_state = count;
    } else if (arg == "--safety-state" && has_value && ParseCode(argv[i + 1], &count) &&
               count <= 32767) {
      ++i;
      safety_state = count;
    } else if (arg == "--estop") {
      estop = true;
    } else if (arg == "--control-stdin") {
      control_stdin = true;
    } else if (arg == "--not-enabled") {
      options.enabled_on_start = false;
    } else if (arg == "--help" || arg == "-h") {
      Usage(argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "norvak_sim_robot: invalid argument [%s]\n", arg.c_str());
      Usage(argv[0]);
      return 2;
    }
  }
  if (options.allow_list.empty()) options.allow_list.push_back("127.0.0.1");

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Done before the robot is built, because threads it creates inherit this mask and so never take
  // these signals themselves.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Any exception from building or configuring the robot ends the process with code 1.
  try {
    norvak::sim::SimRobot robot(options);
    for (const LimitOverride& l : limits) robot.SetJointLimit(l.kind, l.joint, l.value);
    if (system_state >= 0) robot.SetSystemState(static_cast<uint16_t>(system_state));
    if (safety_state != -100000) robot.SetSafetyState(static_cast<int16_t>(safety_state));
    if (estop) robot.SetSafetyInput(7, true);
    // Printed only after construction and every override succeeded; the flush makes it visible at
    // once to a parent reading stdout through a pipe, where output is block-buffered.
    std::printf("ready serial=%s suffix=%s\n", robot.serial().c_str(),
                robot.topic_suffix().c_str());
    std::fflush(stdout);
    // Declared after the robot, so it is destroyed first when the try block ends.
    std::unique_ptr<norvak::sim::ControlReader> control;
    if (control_stdin) control = std::make_unique<norvak::sim::ControlReader>(robot, 0);
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; leaving the block then destroys the reader and then
    // the robot.
    sigwait(&signals, &received);
    std::printf("stopping on signal %d\n", received);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvak_sim_robot: %s\n", e.what());
    return 1;
  }
  return 0;
}
