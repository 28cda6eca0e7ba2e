// Small helpers of the api examples: the command line (--serial or --sim), a simulated robot
// in a child process, waiting for the robot's data, enabling the robot and switching its mode.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/robot.h"

namespace norvak::examples {

// Waits (up to 10 s) for the robot's first data sample. A constructed Robot has seen the
// connection, not necessarily a data sample: until one arrives, states() is empty and
// operational_status() is BOOTING.
inline void WaitForData(const norvak::oxa::Robot& robot) {
  for (int i = 0; i < 1000 && robot.groups().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (robot.groups().empty()) {
    throw std::runtime_error("No data from robot " + robot.info().serial_num +
                             " within 10 s: is its data stream running?");
  }
}

// Enables the drives of a robot that is not operational and waits (up to 10 s) until it is;
// motion commands and mode switches need an operational robot.
inline void EnableAndWait(norvak::oxa::Robot& robot) {
  WaitForData(robot);  // the status comes with the data
  if (robot.operational()) return;
  robot.Enable();
  for (int i = 0; i < 1000 && !robot.operational(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!robot.operational()) throw std::runtime_error("the robot did not become operational");
}

// A simulated robot in a child process, stopped with SIGTERM when this goes.
class SimProcess {
 public:
  SimProcess(const std::string& path, const std::string& serial) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the robot goes with us, even if we crash
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(path.c_str(), path.c_str(), "--serial", serial.c_str(), static_cast<char*>(nullptr));
      std::perror("exec of the simulated robot failed");
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    // The simulator says "ready" once its endpoints exist.
    char line[512];
    while (out_ != nullptr && std::fgets(line, sizeof(line), out_) != nullptr) {
      if (std::strncmp(line, "ready", 5) == 0) return;
    }
    throw std::runtime_error("the simulated robot exited before it was ready");
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

struct ExampleArgs {
  std::string serial = "Vorna4-123456";
  std::string sim_path;                         // empty: the robot is already running
  std::vector<std::string> allow{"127.0.0.1"};  // network interfaces for DDS
  double seconds = 3.0;
};

// --serial SN, --sim PATH, --allow IFACE (repeatable), --seconds S. Returns false (after a
// usage line) on anything else.
inline bool ParseExampleArgs(int argc, char** argv, ExampleArgs* args) {
  bool allow_given = false;
  bool ok = argc % 2 == 1;  // options come in pairs
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--serial") {
      args->serial = value;
    } else if (arg == "--sim") {
      args->sim_path = value;
    } else if (arg == "--allow") {
      if (!allow_given) args->allow.clear();
      allow_given = true;
      args->allow.push_back(value);
    } else if (arg == "--seconds") {
      args->seconds = std::atof(value);
      ok = args->seconds > 0.0;
    } else {
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr,
                 "usage: %s [--serial SN] [--sim PATH_TO_norvak_sim_robot] [--allow IFACE]... "
                 "[--seconds S]\n",
                 argv[0]);
  }
  return ok;
}

// The simulated robot asked for with --sim, started and ready; none (null) without --sim.
inline std::unique_ptr<SimProcess> StartSimIfAsked(const ExampleArgs& args) {
  if (args.sim_path.empty()) return nullptr;
  return std::make_unique<SimProcess>(args.sim_path, args.serial);
}

// Switches the robot to a mode and waits (up to 1 s) until its real-time samples show it:
// commands are checked against the mode the robot reports.
inline void SwitchModeAndWait(norvak::oxa::Robot& robot, norvak::oxa::Mode mode) {
  robot.SwitchMode(mode);
  for (int i = 0; i < 1000 && robot.mode() != mode; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace norvak::examples
