// The simulated robot controller as a process of its own, for the demo and for tests that
// run the robot in a separate process. Prints a line starting with "ready" once every
// endpoint exists, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim/sim_robot.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--serial SN] [--rate-hz HZ] [--data-rate-hz HZ] [--allow IFACE]...\n"
               "          [--plan-ms MS] [--primitive-ms MS] [--data-dir DIR] [--not-enabled]\n"
               "  --serial        serial number, <model>-<digits> (default Vorna4-123456)\n"
               "  --rate-hz       real-time states rate, also the data-stream rate unless\n"
               "                  --data-rate-hz is given (default 1000)\n"
               "  --allow         network interface allowed for UDPv4 (default 127.0.0.1)\n"
               "  --data-dir      folder of robot.urdf and meshes/ (default: the built-in one)\n"
               "  --not-enabled   start with the drives disabled\n",
               program);
}

bool ParseDouble(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0' && *out > 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  norvak::sim::SimRobotOptions options;
  options.serial = "Vorna4-123456";
  options.allow_list.clear();
  bool data_rate_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    double value = 0.0;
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
      options.plan_duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (arg == "--primitive-ms" && has_value && ParseDouble(argv[i + 1], &value)) {
      ++i;
      options.primitive_duration = std::chrono::milliseconds(static_cast<long>(value));
    } else if (arg == "--data-dir" && has_value) {
      options.data_dir = argv[++i];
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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    norvak::sim::SimRobot robot(options);
    std::printf("ready serial=%s suffix=%s\n", robot.serial().c_str(),
                robot.topic_suffix().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    std::printf("stopping on signal %d\n", received);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvak_sim_robot: %s\n", e.what());
    return 1;
  }
  return 0;
}
