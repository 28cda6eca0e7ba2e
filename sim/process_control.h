// Control commands for the simulator run as a process of its own (norvak_sim_robot
// --control-stdin), so that a test in another language can set the robot's state: one
// command per line on the input, one answer line ("ok", "ok <count>" for a query, or
// "error <reason>") per command.
// Texts travel as the hex of their bytes, so that any byte (blank, non-UTF-8) can be sent.
//
//   reset                          IDLE, enabled, no fault, e-stop released
//   mode <code>                    control mode code (0..12)
//   system-state <code>            zel::SystemState code
//   safety-state <code>            zel::SafetyBoardState code
//   safety-input <index> <0|1>     safety input (7: e-stop engaged, 5: enabling button)
//   digital-input <index> <0|1>    digital input port
//   plans <hex>...                 the robot's plan names
//   global <hex name> <hex text>   one global variable, as its value text
//   event <level> <id> <hex>       publishes an event-log entry with this description
//   requests                       answers "ok <count>": the requests received on both
//                                  channels so far
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace norvak::sim {

class SimRobot;

// Runs one command line against the robot; returns the answer line.
std::string RunControlCommand(SimRobot& robot, const std::string& line);

// Reads commands from a file descriptor on a thread of its own until the end of the input
// or until destroyed; writes each answer line to standard output.
class ControlReader {
 public:
  ControlReader(SimRobot& robot, int fd);
  ~ControlReader();
  ControlReader(const ControlReader&) = delete;
  ControlReader& operator=(const ControlReader&) = delete;

 private:
  void Run();

  SimRobot& robot_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norvak::sim
