// Connects the client core to a robot, prints the robot information and a few states.
//
//   client_states_example --serial Vorna4-000001            # a robot that is already running
//   client_states_example --sim path/to/norvak_sim_robot    # starts a simulated robot first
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
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/oxa_client.h"

namespace {

// A simulated robot in a child process, stopped with SIGTERM when this goes.
class SimProcess {
 public:
  // Returns only once a line of the child's output starts with "ready". End of file comes first
  // when the child exits, including a failed exec that ends with status 127; the constructor then
  // throws.
  SimProcess(const std::string& path, const std::string& serial) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the robot goes with us, even if we crash
      // The simulator's stdout becomes the pipe's only write end, because both original
      // descriptors are closed.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(path.c_str(), path.c_str(), "--serial", serial.c_str(), static_cast<char*>(nullptr));
      std::perror("exec of the simulated robot failed");
      _exit(127);
    }
    // Without this close the parent would still hold a write end, and fgets would never see end of
    // file after the child dies.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    // The simulator says "ready" once its endpoints exist.
    char line[512];
    while (out_ != nullptr && std::fgets(line, sizeof(line), out_) != nullptr) {
      // Only the first five characters are compared, so "ready" and "ready 42" both pass. A line
      // longer than 511 characters is read in pieces, and each piece is tested.
      if (std::strncmp(line, "ready", 5) == 0) return;
    }
    throw std::runtime_error("the simulated robot exited before it was ready");
  }
  // Sends SIGTERM and then reaps the child with waitpid before closing the read end of the pipe.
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

// Formats any iterable as "[a, b, ...]". For example, {0.5, 1.0} gives "[0.500, 1.000]", and an
// empty container gives "[]". Fixed notation and precision affect floating-point elements only.
template <typename Container>
std::string Join(const Container& values, int precision = 3) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << "[";
  bool first = true;
  for (const auto& v : values) {
    out << (first ? "" : ", ") << v;
    first = false;
  }
  out << "]";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string serial = "Vorna4-000001";
  std::string sim_path;
  // Reads flags in pairs, so a lone trailing argument is ignored. A repeated flag keeps its last
  // value, and any unknown flag ends the program with status 2.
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
    // Declared inside the try, so the simulator is stopped on every way out: the normal end, the
    // early return 1, or an exception.
    std::unique_ptr<SimProcess> sim;
    if (!sim_path.empty()) sim = std::make_unique<SimProcess>(sim_path, serial);

    auto client = std::make_shared<norvak::oxa_impl::OXAClient>(
        std::vector<std::string>{"127.0.0.1"}, /*verbose=*/true);
    client->Init(serial, /*lite=*/false);

    std::string version;
    norvak::oxa::RobotInfo info;
    // Both calls must return 100000. Because of short-circuiting, the robot information is not
    // requested when the version request fails.
    if (client->operations_rpc.RequestServerVersion(version).code != 100000 ||
        client->operations_rpc.RequestRobotInfo(info).code != 100000) {
      std::cerr << "The robot did not answer the information requests\n";
      return 1;
    }
    std::cout << "Robot " << serial << "\n"
              << "  server version   : " << version << "\n"
              << "  software version : " << info.software_ver << "\n"
              << "  joints           : " << info.DoF << " (" << info.DoF_m << " arm, " << info.DoF_e
              << " external)\n"
              << "  force sensor     : " << (info.has_FT_sensor ? "yes" : "no") << "\n"
              << "  q_min [rad]      : " << Join(info.q_min) << "\n"
              << "  q_max [rad]      : " << Join(info.q_max) << "\n"
              << "  dq_max [rad/s]   : " << Join(info.dq_max) << "\n"
              << "  tau_max [Nm]     : " << Join(info.tau_max) << "\n";

    // Takes three samples 200 ms apart, about 0.6 s in all.
    for (int sample = 0; sample < 3; ++sample) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::cout << "States " << sample + 1 << ": control mode "
                << static_cast<int>(client->rt_states_sub.CurrExtCtrlMode()) << ", system state "
                << static_cast<int>(client->vyk_data_stream.GetSystemState()) << ", connected "
                << (client->connected.load() ? "yes" : "no") << "\n";
      for (const auto& [group, states] : client->vyk_data_stream.GetRobotStates()) {
        // The second part is zero-padded to nine digits, so {12, 5000} prints "12.000005000". The
        // fill goes back to a space afterwards because setfill stays in effect.
        std::cout << "  group " << static_cast<int>(group) << " at " << states.timestamp.first
                  << "." << std::setw(9) << std::setfill('0') << states.timestamp.second
                  << std::setfill(' ') << " s\n"
                  << "    q        : " << Join(states.q) << "\n"
                  << "    tau      : " << Join(states.tau) << "\n"
                  << "    tcp_pose : " << Join(states.tcp_pose) << "\n";
      }
    }
  } catch (const std::exception& e) {
    // Any std::exception, from starting the simulator or from the client, ends the program with
    // status 1.
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
