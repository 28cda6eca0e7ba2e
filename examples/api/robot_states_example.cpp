// Connects to a robot through the public Robot class and prints its information, its
// per-group states and its status.
//
//   robot_states_example --serial Vorna4-123456           # a robot that is already running
//   robot_states_example --sim path/to/norvak_sim_robot   # starts a simulated robot first
//   (option: --allow IFACE, default 127.0.0.1)
//
// Run it inside scripts/netns-run: every participant binds loopback only.
#include <exception>
#include <iostream>

#include "api/robot.h"
#include "example_support.h"

namespace {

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
  norvak::examples::ExampleArgs args;
  if (!norvak::examples::ParseExampleArgs(argc, argv, &args)) return 2;

  try {
    const auto sim = norvak::examples::StartSimIfAsked(args);

    norvak::oxa::Robot robot(args.serial, args.allow);
    std::cout << "Robot information:\n" << robot.info() << "\n";

    norvak::examples::WaitForData(robot);  // states and status come with the first sample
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
