// A program started as a child process with its standard output on a pipe, and the
// resident memory of any process of this machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace norvak::soak {

class ChildProcess {
 public:
  // Starts args[0] with these arguments. Throws std::runtime_error when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& args);
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // One line of its output, waiting at most `timeout`: "" on time-out (a line begun is kept
  // for the next call), the last line without its newline at the end of the output.
  std::string ReadLine(std::chrono::milliseconds timeout);
  // Whether it still runs (false once it has exited, which is then reaped).
  bool Running();
  // Sends SIGTERM and waits up to `timeout`: its exit code, 128 + signal when a signal
  // ended it, -1 when it had to be killed.
  int Stop(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string pending_;  // a line begun, not yet ended
};

// Resident set size of a process in bytes (0 when it cannot be read).
uint64_t ResidentBytes(pid_t pid);

}  // namespace norvak::soak
