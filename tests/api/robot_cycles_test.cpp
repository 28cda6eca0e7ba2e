// One simulated controller serving Robots made and destroyed one after another in the same
// process, as a robot serves one program after another: each new Robot must be answered on both
// remote-call channels however many replies the controller sent to the Robots before it.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "robot_fixture.h"

namespace norvak::oxa::test {
namespace {

struct CyclesRow {
  const char* name;
  int cycles;
  int calls;  // per Robot, half on each channel
  bool lite;
};

// Makes a Robot, makes its calls and destroys it; "" when all went well, else what failed.
std::string OneCycle(const std::string& serial, const CyclesRow& row) {
  try {
    Robot robot(serial, kLoopback, false, row.lite);
    // plan_info asks for the mode of the robot's stream, which a lite Robot does not wait for.
    while (robot.mode() != Mode::NRT_PLAN_EXECUTION) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int call = 0; call < row.calls; call += 2) {
      if (robot.plan_list().empty()) return "plan_list: empty";  // the operations channel
      (void)robot.plan_info();                                   // the data-query channel
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class RobotCyclesTest : public ::testing::TestWithParam<CyclesRow> {};

TEST_P(RobotCyclesTest, EveryNewRobotIsAnswered) {
  const CyclesRow& row = GetParam();
  norvak::sim::SimRobot sim;
  // The robot stays in the mode plan_info asks for: no Robot switches it.
  sim.SetCtrlMode(static_cast<uint16_t>(Mode::NRT_PLAN_EXECUTION));
  for (int cycle = 0; cycle < row.cycles; ++cycle) {
    ASSERT_EQ(OneCycle(sim.serial(), row), "") << "Robot #" << cycle + 1 << " of " << row.cycles;
  }
}

// 200 Robots with a call on each channel: the replies the robot sent before a new Robot pile up
// over the cycles. With 300 calls, the robot sends one Robot more replies than a reply reader
// holds; 200 such cycles would take several minutes, 30 of them show the same.
INSTANTIATE_TEST_SUITE_P(Rows, RobotCyclesTest,
                         ::testing::Values(CyclesRow{"Lite200Cycles2Calls", 200, 2, true},
                                           CyclesRow{"Full30Cycles300Calls", 30, 300, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvak::oxa::test
