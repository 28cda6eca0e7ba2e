// The simulated robot in a child process, for the benchmarks that measure a client against it.
// Its executable comes from the build (NORVAK_SIM_ROBOT_PATH) or the environment variable of
// the same name.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvak::bench {

inline std::string SimRobotPath() {
  if (const char* env = std::getenv("NORVAK_SIM_ROBOT_PATH")) return env;
#ifdef NORVAK_SIM_ROBOT_PATH
  return NORVAK_SIM_ROBOT_PATH;
#else
  return "";
#endif
}

// Started with the serial number and the extra arguments; returns once the robot prints
// "ready", and ends it when destroyed. `path`: another executable that serves as the robot with
// the same arguments (e.g. a benchmark's own, run as a robot with reply hooks).
class SimProcess {
 public:
  SimProcess(const std::string& serial, const std::vector<std::string>& extra_args,
             const std::string& path = SimRobotPath()) {
    if (path.empty()) throw std::runtime_error("set NORVAK_SIM_ROBOT_PATH");
    std::vector<std::string> args = {path, "--serial", serial};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[512];
    while (std::fgets(line, sizeof(line), out_) != nullptr) {
      if (std::strncmp(line, "ready", 5) == 0) return;
    }
    Stop();
    throw std::runtime_error("simulated robot did not start");
  }
  ~SimProcess() { Stop(); }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Stops the process (SIGSTOP): it answers nothing and its readers stay matched until its
  // lease runs out, as a hung robot. It is killed when destroyed. Returns once every thread of
  // it has stopped: until then one could still answer a request written after the signal.
  void Hang() {
    kill(pid_, SIGSTOP);
    hung_ = true;
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }

  // Lets a hung process go on (SIGCONT).
  void Resume() {
    kill(pid_, SIGCONT);
    hung_ = false;
  }

  // Kills the process at once (SIGKILL), as a robot that crashes, and returns once it is gone.
  void Kill() {
    hung_ = true;
    Stop();
  }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, hung_ ? SIGKILL : SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ != nullptr) std::fclose(out_);
    out_ = nullptr;
  }

  pid_t pid_ = -1;
  bool hung_ = false;
  FILE* out_ = nullptr;
};

}  // namespace norvak::bench
