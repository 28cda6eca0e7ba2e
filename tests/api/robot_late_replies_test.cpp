// A robot that answers every request of one procedure late, through the public classes: each
// call returns its own answer or fails, never the answer to another call. The robot answers
// the requests of a channel in order, as a real one does. One row per reply delay and call
// sequence; CMake runs each row as a CTest test of its own, as they wait for seconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "api/device.h"
#include "api/tool.h"
#include "api/work_coord.h"
#include "tests/api/robot_modes_fixture.h"

namespace norvak::oxa::test {
namespace {

constexpr const char* kFailed = "failed";

// One call of a sequence: what it returned, as text, or kFailed when it threw; and what the
// robot holds for it, which is the only answer it may return.
struct Step {
  std::function<std::string()> call;
  std::function<std::string()> own_answer;
};

std::string OrFailed(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const std::exception&) {
    return kFailed;
  }
}

std::string Text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

struct Row {
  const char* sequence;
  std::chrono::milliseconds delay;
};

class RobotLateRepliesTest : public RobotFixture, public ::testing::WithParamInterface<Row> {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.plan_duration = std::chrono::milliseconds(600000);  // runs until stopped
    return options;
  }

  // The calls of one sequence, and the procedure whose replies come late.
  std::vector<Step> Sequence(const std::string& name, uint16_t& late_procedure) {
    if (name == "pose") {
      late_procedure = 53;
      std::vector<Step> steps;
      for (const char* coord : {"Table", "Fixture", "Table", "Fixture"}) {
        steps.push_back({[this, coord] { return PoseText(work_coord_->pose(coord)); },
                         [this, coord] {
                           std::array<float, 7> pose{};
                           sim->work_coord_pose(coord, pose);
                           return PoseText(pose);
                         }});
      }
      return steps;
    }
    if (name == "counter") {
      late_procedure = 11;
      std::vector<Step> steps;
      for (int value : {7001, 7002, 7003}) {
        steps.push_back({[this, value] {
                           // Changed on the robot just before the read.
                           sim->SetGlobalVariable("counter", std::to_string(value));
                           const auto variables = robot->global_variables();
                           return Text(std::get<int>(variables.at("counter")));
                         },
                         [value] { return std::to_string(value); }});
      }
      return steps;
    }
    if (name == "plan") {
      late_procedure = 22;
      robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
      EXPECT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
      const std::string plan = sim->plans().at(0);
      std::vector<Step> steps;
      for (const std::string& name :
           {plan, std::string("NoSuchPlan"), plan, std::string("NoSuchPlan")}) {
        steps.push_back({[this, name] {
                           robot->ExecutePlan(name, false, false);
                           return std::string("started");
                         },
                         // The robot refuses a plan it does not hold.
                         [name, plan] { return std::string(name == plan ? "started" : kFailed); }});
      }
      return steps;
    }
    if (name == "device") {
      late_procedure = 44;
      std::vector<Step> steps;
      for (int value : {1, 2, 3}) {
        steps.push_back({[this, value] {
                           sim->SetDeviceParam("Counter-2", "count", {value}, {}, {});
                           const auto params = device_->params("Counter-2");
                           return Text(std::get<int>(params.at("count")));
                         },
                         [value] { return std::to_string(value); }});
      }
      return steps;
    }
    late_procedure = 35;  // "tool": a named tool's parameters read after each change
    std::vector<Step> steps;
    for (double mass : {1.5, 2.5, 3.5}) {
      steps.push_back({[this, mass] {
                         ToolParams params{};
                         params.mass = mass;
                         params.tcp_location = {0, 0, 0.1, 1, 0, 0, 0};
                         tool_->Update("PlateGripper", params);
                         return Text(tool_->params("PlateGripper").mass);
                       },
                       [mass] { return Text(mass); }});
    }
    return steps;
  }

  template <class Pose>
  static std::string PoseText(const Pose& pose) {
    std::string text;
    for (const auto v : pose) text += Text(static_cast<float>(v)) + ' ';
    return text;
  }

  std::unique_ptr<WorkCoord> work_coord_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<Tool> tool_;
};

TEST_P(RobotLateRepliesTest, EveryCallGetsItsOwnAnswerOrFails) {
  const Row row = GetParam();
  work_coord_ = std::make_unique<WorkCoord>(*robot);
  sim->SetDeviceParam("Counter-2", "count", {0}, {}, {});
  device_ = std::make_unique<Device>(*robot);
  tool_ = std::make_unique<Tool>(*robot);
  uint16_t late_procedure = 0;
  const std::vector<Step> steps = Sequence(row.sequence, late_procedure);
  FaultRule late{FaultRule::Kind::kDelay};
  late.delay = row.delay;
  sim->InjectFault(Channel::kOperations, late_procedure, late);

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string got = OrFailed(steps[i].call);
    const std::string own = steps[i].own_answer();
    if (got != kFailed) {
      EXPECT_EQ(got, own) << "step " << i << " returned another call's answer";
    } else if (row.delay < std::chrono::milliseconds(4000)) {
      // Answered within two writes: the call must not give up.
      EXPECT_EQ(got, own) << "step " << i;
    }
    // A refusal is never taken for success.
    if (own == kFailed) {
      EXPECT_EQ(got, kFailed) << "step " << i;
    }
  }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.sequence) + "_" + std::to_string(info.param.delay.count());
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const char* sequence : {"pose", "counter", "plan", "device", "tool"}) {
    for (const int ms : {2500, 5000, 7000})
      rows.push_back({sequence, std::chrono::milliseconds(ms)});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Delays, RobotLateRepliesTest, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace norvak::oxa::test
