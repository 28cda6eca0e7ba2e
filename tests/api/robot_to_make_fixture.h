// The robots a Robot constructor may meet while its thread is cut, and the checks that the cut
// left nothing behind. Shared by the tests that cancel a thread inside the constructor and
// the ones where a scheduler's Stop cuts a run there.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sim/sim_robot.h"

namespace norvak::oxa::test {

enum class RobotShape {
  kAnswers,         // answers every request at once
  kAbsent,          // no robot has the serial: the connection wait runs out
  kDropsRobotInfo,  // never answers the robot information (procedure 6)
  kAnswersLate,     // answers the server version (3) and the robot information 5 s late
};

inline const char* NameOf(RobotShape shape) {
  switch (shape) {
    case RobotShape::kAnswers:
      return "answers";
    case RobotShape::kAbsent:
      return "absent";
    case RobotShape::kDropsRobotInfo:
      return "drops_robot_info";
    case RobotShape::kAnswersLate:
      return "answers_5s_late";
  }
  return "?";
}

// The procedures of the constructor's two exchanges.
inline constexpr std::uint16_t kServerVersionProcedure = 3;
inline constexpr std::uint16_t kRobotInfoProcedure = 6;

// When a construction is cut: `after` once the robot got the first request of `procedure`
// (none: `after` from the start).
struct CutMoment {
  std::optional<std::uint16_t> procedure;
  std::chrono::milliseconds after{0};
};

inline std::string NameOf(const CutMoment& moment) {
  return (moment.procedure ? "procedure_" + std::to_string(*moment.procedure) + "_then_" : "") +
         std::to_string(moment.after.count()) + "ms";
}

// The simulated robot of one shape (none when absent) and the serial to make a Robot with.
struct RobotToMake {
  explicit RobotToMake(RobotShape shape) {
    if (shape == RobotShape::kAbsent) {
      serial = norvak::sim::UniqueSerial();
      return;
    }
    sim = std::make_unique<norvak::sim::SimRobot>(norvak::sim::SimRobotOptions::ForTests());
    serial = sim->serial();
    if (shape == RobotShape::kDropsRobotInfo) {
      sim->InjectFault(norvak::sim::Channel::kOperations, kRobotInfoProcedure,
                       norvak::sim::FaultRule{norvak::sim::FaultRule::Kind::kDrop});
    } else if (shape == RobotShape::kAnswersLate) {
      norvak::sim::FaultRule late{norvak::sim::FaultRule::Kind::kDelay};
      late.delay = std::chrono::seconds(5);
      for (const std::uint16_t id : {kServerVersionProcedure, kRobotInfoProcedure}) {
        sim->InjectFault(norvak::sim::Channel::kOperations, id, late);
      }
    }
  }

  // Returns at `moment` of a construction that started just before; false when the robot
  // never got the request (or there is no robot to get it).
  bool AwaitMoment(const CutMoment& moment) const {
    if (moment.procedure &&
        !(sim && sim->WaitForRequests(norvak::sim::Channel::kOperations, *moment.procedure, 1,
                                      std::chrono::seconds(30)))) {
      return false;
    }
    std::this_thread::sleep_for(moment.after);
    return true;
  }

  std::unique_ptr<norvak::sim::SimRobot> sim;
  std::string serial;
};

// The threads of this process now: a Robot torn down whole leaves none of its own.
inline std::size_t ThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

}  // namespace norvak::oxa::test
