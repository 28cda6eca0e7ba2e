// Connects to a robot through the public Robot class and prints its information, its
// per-group states and its status.
//
//   robot_states_example --serial Vorna4-123456           # a robot that is already running
//   robot_states_example --sim path/to/norvak_sim_robot   # starts a simulated robot first
//
// Run it inside scripts/netns-run: every participant binds loopback only.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/robot.h"

namespace {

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

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

void PrintStatus(const norvak::oxa::Robot& robot) {
  using norvak::oxa::kExtCtrlModeNames;
  using norvak::oxa::kOpStatusNames;
  const auto mode = static_cast<std::size_t>(robot.mode());
  std::cout << "Status: " << kOpStatusNames.at(robot.operational_status()) << ", mode "
            << kExtCtrlModeNames.at(mode) << ", connected " << YesNo(robot.connected())
            << ", e-stop released " << YesNo(robot.estop_released()) << ", fault "
            << YesNo(robot.fault()) << ", busy " << YesNo(robot.busy()) << ", all stopped "
            << YesNo(robot.all_stopped()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string serial = "Vorna4-123456";
  std::string sim_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--serial") {
      serial = argv[i + 1];
    } else if (flag == "--sim") {
      sim_path = argv[i + 1];
    } else {
      std::cerr << "usage: " << argv[0] << " [--serial SERIAL] [--sim SIM_EXECUTABLE]\n";
      return 2;
    }
  }

  try {
    std::unique_ptr<SimProcess> sim;
    if (!sim_path.empty()) sim = std::make_unique<SimProcess>(sim_path, serial);

    norvak::oxa::Robot robot(serial, {"127.0.0.1"});
    std::cout << "Robot information:\n" << robot.info() << "\n";

    // Give the data stream a moment to deliver a sample of every group.
    for (int i = 0; i < 50 && robot.states().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PrintStatus(robot);
    for (const auto& [group, states] : robot.states()) {
      std::cout << "States of " << norvak::oxa::kJointGroupNames.at(group) << ":\n"
                << states << "\n";
    }
    const auto events = robot.event_log();
    std::cout << "Event log: " << events.size() << " entries\n";
    for (const auto& event : events) std::cout << event << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
