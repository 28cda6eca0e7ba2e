// Control commands of the simulator process, read from standard input.
#include "sim/process_control.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/sim_robot.h"
#include "sim/sim_state.h"

namespace norvak::sim {
namespace {

// Two hex digits make one byte, so "4142" gives "AB". An odd length or a bad digit throws, and
// RunControlCommand turns that into an "error" answer.
std::string FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) throw std::invalid_argument("bad hex digit");
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The whole word must be a decimal number, so "12x" throws instead of giving 12.
long Number(std::istringstream& in) {
  std::string word;
  if (!(in >> word)) throw std::invalid_argument("missing number");
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0') throw std::invalid_argument("bad number [" + word + "]");
  return value;
}

std::string Word(std::istringstream& in) {
  std::string word;
  if (!(in >> word)) throw std::invalid_argument("missing argument");
  return word;
}

}  // namespace

// Arguments are read left to right. Any missing or malformed one throws invalid_argument, which is
// caught below and answered as "error <reason>". An empty line gives "error unknown command []".
std::string RunControlCommand(SimRobot& robot, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  try {
    if (command == "reset") {
      robot.SetCtrlMode(code::kModeIdle);
      robot.SetSafetyInput(code::kEstopInput, false);
      robot.SetSafetyState(code::kSafetyNormal);
      robot.SetSystemState(code::kSystemStoppedExternalAuto);
    } else if (command == "mode") {
      robot.SetCtrlMode(static_cast<uint16_t>(Number(in)));
    } else if (command == "system-state") {
      robot.SetSystemState(static_cast<uint16_t>(Number(in)));
    } else if (command == "safety-state") {
      robot.SetSafetyState(static_cast<int16_t>(Number(in)));
    } else if (command == "safety-input") {
      const long index = Number(in);
      // Safety inputs accept indexes 0 to 7 and digital inputs 0 to 23. The value word is read
      // only after the index check passes, and any nonzero value means set.
      if (index < 0 || index > 7) throw std::invalid_argument("safety input index");
      robot.SetSafetyInput(static_cast<std::size_t>(index), Number(in) != 0);
    } else if (command == "digital-input") {
      const long index = Number(in);
      if (index < 0 || index > 23) throw std::invalid_argument("digital input index");
      robot.SetDigitalInput(static_cast<std::size_t>(index), Number(in) != 0);
    } else if (command == "plans") {
      std::vector<std::string> names;
      std::string hex;
      while (in >> hex) names.push_back(FromHex(hex));
      robot.SetPlans(names);
    } else if (command == "global") {
      // The name is read in its own statement because the order in which function arguments are
      // evaluated is unspecified. For the same reason "event" reads its level and id into locals
      // first.
      const std::string name = FromHex(Word(in));
      robot.SetGlobalVariable(name, FromHex(Word(in)));
    } else if (command == "event") {
      const long level = Number(in);
      const long id = Number(in);
      if (!robot.PublishEvent(static_cast<uint16_t>(level), static_cast<int32_t>(id),
                              FromHex(Word(in)))) {
        return "error no event-log reader";
      }
    } else if (command == "requests") {
      // The count is the sum over both channels.
      return "ok " + std::to_string(robot.request_count(Channel::kOperations) +
                                    robot.request_count(Channel::kDataQuery));
    } else {
      return "error unknown command [" + command + "]";
    }
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
  return "ok";
}

// thread_ is declared last, so robot_, fd_ and stop_ are initialized before Run starts on the new
// thread.
ControlReader::ControlReader(SimRobot& robot, int fd)
    : robot_(robot), fd_(fd), thread_([this] { Run(); }) {}

// Run sees stop_ within one poll timeout. join also returns when Run has already ended at the end
// of the input.
ControlReader::~ControlReader() {
  stop_ = true;
  thread_.join();
}

void ControlReader::Run() {
  std::string pending;
  char buffer[4096];
  while (!stop_) {
    pollfd fds{fd_, POLLIN, 0};
    // The 100 ms timeout lets the loop check stop_. A timeout or a poll error just repeats the
    // loop.
    const int ready = ::poll(&fds, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    // A trailing line without a newline is dropped here.
    if (n <= 0) return;  // end of the input: no more commands
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // Several lines from one read are run in order. A line split across reads waits in pending
    // until its newline arrives.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::string answer = RunControlCommand(robot_, line);
      std::printf("%s\n", answer.c_str());
      // Flushing after each answer lets the process reading standard output see it at once, even
      // when output is a pipe.
      std::fflush(stdout);
    }
  }
}

}  // namespace norvak::sim
