// Tools end-to-end against the simulated controller: the table of tools, its existence
// rules, the flange rule and the refusal of parameters that cannot travel.
#include "api/tool.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/api/single_precision.h"
#include "tests/api/tool_fixture.h"

namespace norvak::oxa::test {
namespace {

// Each test gets a new Tool on the shared connection, made only after the base SetUp has brought
// the robot back to IDLE with NORMAL safety and an empty request record.
class ToolTest : public SharedRobotFixture {
 protected:
  void SetUp() override {
    SharedRobotFixture::SetUp();
    tool = std::make_unique<Tool>(*robot);
  }
  std::unique_ptr<Tool> tool;
};

// Most of these values, such as 0.01, 0.15 and 0.003, have no exact single-precision form, so
// reading them back needs AsFloats. 1.5 and 1.0 are exact.
ToolParams Sample() {
  ToolParams p{};
  p.mass = 1.5;
  p.CoM = {0.01, -0.02, 0.08};
  p.inertia = {0.003, 0.004, 0.002, 0.0001, 0.0, -0.0002};
  p.tcp_location = {0.0, 0.0, 0.15, 1.0, 0.0, 0.0, 0.0};
  return p;
}

// The parameters as the robot holds them: each value the nearest single-precision value.
ToolParams AsFloats(ToolParams p) {
  // For example, 0.01 comes back as 0.00999999977648258209228515625, the nearest float. The
  // argument is taken by value, so the caller's copy keeps its doubles.
  p.mass = NearestFloat(p.mass);
  p.CoM = NearestFloats(p.CoM);
  p.inertia = NearestFloats(p.inertia);
  p.tcp_location = NearestFloats(p.tcp_location);
  return p;
}

// Exact equality on purpose. Comparing field by field makes a failure name the field that differs.
void ExpectEqual(const ToolParams& a, const ToolParams& b) {
  EXPECT_EQ(a.mass, b.mass);
  EXPECT_EQ(a.CoM, b.CoM);
  EXPECT_EQ(a.inertia, b.inertia);
  EXPECT_EQ(a.tcp_location, b.tcp_location);
}

// Welder is added and later removed, and Flange is made active again before the removal, so the
// shared robot ends with the tables it started with.
TEST_F(ToolTest, ToolIsAddedReadSwitchedUpdatedAndRemoved) {
  EXPECT_EQ(tool->list(), (std::vector<std::string>{"Flange", "PlateGripper"}));
  EXPECT_EQ(tool->name(), "Flange");
  EXPECT_EQ(tool->params().tcp_location[3], 1.0);

  tool->Add("Welder", Sample());
  EXPECT_TRUE(tool->exist("Welder"));
  ExpectEqual(tool->params("Welder"), AsFloats(Sample()));
  // The Add request (id 30) carries the name inside its tool parameters.
  EXPECT_EQ(sim->operation_requests(30).back().tool_params.name, "Welder");

  tool->Switch("Welder");
  EXPECT_EQ(tool->name(), "Welder");
  ExpectEqual(tool->params(), AsFloats(Sample()));

  ToolParams heavier = Sample();
  heavier.mass = 2.25;
  tool->Update("Welder", heavier);
  // 2.25 is exact in single precision, so it needs no rounding before the comparison.
  EXPECT_EQ(tool->params("Welder").mass, 2.25);
  oxa_msgs::msg::ToolParams stored;
  // Looks the tool up in the simulator's own table, so this checks what the robot stored, not what
  // the client cached. It returns false if the name is absent.
  ASSERT_TRUE(sim->tool_params("Welder", stored));
  EXPECT_EQ(stored.mass, 2.25f);

  tool->Switch("Flange");
  tool->Remove("Welder");
  EXPECT_EQ(tool->list(), (std::vector<std::string>{"Flange", "PlateGripper"}));
  // Switch and Remove send only the name: all 17 values zero.
  for (uint16_t id : {33, 32}) {
    const auto sent = sim->operation_requests(id).back().tool_params;
    EXPECT_EQ(sent.mass, 0.0f);
    EXPECT_EQ(sent.tcp_location, (std::array<float, 7>{}));
    EXPECT_EQ(sent.inertia, (std::array<float, 6>{}));
  }
}

// Names are matched exactly: a different letter case or a trailing space counts as another tool.
TEST_F(ToolTest, ExistenceRulesNameTheToolAndSendNoChange) {
  struct Case {
    std::string op, name, message;
  };
  const std::vector<Case> cases = {
      {"Add", "PlateGripper", "The specified tool [PlateGripper] already exists"},
      {"Update", "Missing", "The specified tool [Missing] does not exist"},
      {"Switch", "plategripper", "The specified tool [plategripper] does not exist"},
      {"Remove", "PlateGripper ", "The specified tool [PlateGripper ] does not exist"},
      // The flange rule compares exactly: another letter case reaches the existence check.
      {"Remove", "flange", "The specified tool [flange] does not exist"},
      {"params", "Missing", "The specified tool [Missing] does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " [" + c.name + "]");
    // Built again for every case, so each lambda uses the current case's name.
    const std::map<std::string, std::function<void()>> calls = {
        {"Add", [&] { tool->Add(c.name, Sample()); }},
        {"Update", [&] { tool->Update(c.name, Sample()); }},
        {"Switch", [&] { tool->Switch(c.name); }},
        {"Remove", [&] { tool->Remove(c.name); }},
        {"params", [&] { tool->params(c.name); }},
    };
    EXPECT_EQ(Thrown(calls.at(c.op)),
              Expected<std::invalid_argument>("[norvak::oxa::Tool::" + c.op + "] " + c.message));
  }
  // None of the changing or reading operations went out. The lookup of the tool list is allowed,
  // because the existence check has to ask for it.
  for (uint16_t id : {30, 31, 32, 33, 35}) EXPECT_EQ(Sent(id), 0u) << id;
}

// A zero byte would end the name on the wire: the robot would act on the text before it (an
// existing tool, or a new one under a shorter name).
TEST_F(ToolTest, NamesWithAZeroByteAreRefusedBeforeAnythingIsSent) {
  // The explicit length keeps the zero byte; built from the literal alone, the string would stop
  // at "New".
  const std::string new_name("New\0x", 5);
  // The text before the zero is an existing tool, so a name cut at the zero would act on
  // PlateGripper.
  const std::string listed_name("PlateGripper\0x", 14);
  struct Case {
    std::string op, name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Add", new_name, [&] { tool->Add(new_name, Sample()); }},
      {"Update", listed_name, [&] { tool->Update(listed_name, Sample()); }},
      {"Switch", listed_name, [&] { tool->Switch(listed_name); }},
      {"Remove", listed_name, [&] { tool->Remove(listed_name); }},
      {"params", listed_name, [&] { tool->params(listed_name); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The message writes the zero byte as the two characters backslash and 0.
    const std::string shown = c.name == new_name ? "New\\0x" : "PlateGripper\\0x";
    EXPECT_EQ(Thrown(c.call), Expected<std::invalid_argument>(
                                  "[norvak::oxa::Tool::" + c.op + "] The specified tool [" + shown +
                                  "] contains a character that is not allowed (NUL)"));
  }
  // Id 36 is included here: the name is refused before even the existence lookup.
  for (uint16_t id : {30, 31, 32, 33, 35, 36}) EXPECT_EQ(Sent(id), 0u) << id;
  EXPECT_EQ(sim->tools(), (std::vector<std::string>{"Flange", "PlateGripper"}));
  EXPECT_EQ(tool->name(), "Flange");
}

// In IDLE, removing Flange fails on the flange rule without any lookup. Outside IDLE, even that
// call reports the mode, so the mode check runs first.
TEST_F(ToolTest, FlangeCannotBeRemovedAndTheIdleCheckComesFirst) {
  EXPECT_EQ(
      Thrown([&] { tool->Remove("Flange"); }),
      Expected<std::logic_error>("[norvak::oxa::Tool::Remove] Removing [Flange] is not allowed"));
  EXPECT_EQ(Sent(36), 0u);

  // Mode 7 is left in place. The next test's SetUp sets mode 1 again.
  sim->SetCtrlMode(7);
  ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::NRT_PLAN_EXECUTION; }, 3s));
  for (const auto& [op, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Remove", [&] { tool->Remove("Flange"); }},
           {"Add", [&] { tool->Add("New", Sample()); }},
           {"Update", [&] { tool->Update("PlateGripper", Sample()); }},
           {"Switch", [&] { tool->Switch("PlateGripper"); }},
           {"CalibratePayloadParams", [&] { tool->CalibratePayloadParams(true); }},
       }) {
    EXPECT_EQ(Thrown(call), Expected<std::logic_error>("[norvak::oxa::Tool::" + op +
                                                       "] Robot is not in IDLE mode"));
  }
  // No lookup, no request with id 7, and no plan execution (22) was sent.
  EXPECT_EQ(Sent(36) + Sent(7) + Sent(22), 0u);
}

// 1e40, 1e300 and -1e39 are finite doubles, but they lie beyond the largest float (about 3.4e38),
// so converting them would give infinity.
TEST_F(ToolTest, ParametersThatCannotTravelAreRefusedBeforeAnythingIsSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string not_finite =
      "Input parameter [tool_params] contains value that is not a finite number";
  // A finite value beyond single precision is a number outside the range the robot takes.
  const std::string outside =
      "Input parameter [tool_params] contains value outside the valid range";
  // One bad value in each field.
  const std::vector<std::pair<std::function<void(ToolParams&)>, std::string>> spoil = {
      {[&](ToolParams& p) { p.mass = nan; }, not_finite},
      {[&](ToolParams& p) { p.CoM[1] = inf; }, not_finite},
      {[&](ToolParams& p) { p.inertia[5] = -inf; }, not_finite},
      {[&](ToolParams& p) { p.tcp_location[6] = 1e40; }, outside},
      {[&](ToolParams& p) { p.mass = 1e300; }, outside},
      {[&](ToolParams& p) { p.inertia[0] = -1e39; }, outside},
  };
  // Each spoiled copy is tried both as a new tool and as an update of an existing one, and both
  // must report the same rule.
  for (std::size_t i = 0; i < spoil.size(); ++i) {
    SCOPED_TRACE(i);
    ToolParams p = Sample();
    spoil[i].first(p);
    EXPECT_EQ(Thrown([&] { tool->Add("New", p); }),
              Expected<std::invalid_argument>("[norvak::oxa::Tool::Add] " + spoil[i].second));
    EXPECT_EQ(Thrown([&] { tool->Update("PlateGripper", p); }),
              Expected<std::invalid_argument>("[norvak::oxa::Tool::Update] " + spoil[i].second));
  }
  EXPECT_EQ(Sent(36) + Sent(30) + Sent(31), 0u);
}

// Refusing id 36 breaks the listing. Switch looks the name up first, so its error carries the
// exist tag, not the Switch tag.
TEST_F(ToolTest, RobotFailuresAreReportedWithTheTagOfTheFailedStep) {
  sim->InjectFault(Channel::kOperations, 36, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(Thrown([&] { tool->list(); }),
            Expected<std::runtime_error>("[norvak::oxa::Tool::list] No reply from the robot"));
  EXPECT_EQ(Thrown([&] { tool->Switch("PlateGripper"); }),
            Expected<std::runtime_error>("[norvak::oxa::Tool::exist] No reply from the robot"));
  sim->ClearFaults();
  // The refusal on 36 is cleared, but the one on 34 stays. A params call with no name fails with
  // its own tag, so it needs 34 as well.
  sim->InjectFault(Channel::kOperations, 34, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(Thrown([&] { tool->name(); }),
            Expected<std::runtime_error>("[norvak::oxa::Tool::name] No reply from the robot"));
  EXPECT_EQ(Thrown([&] { tool->params(); }),
            Expected<std::runtime_error>("[norvak::oxa::Tool::params] No reply from the robot"));
  // The refusal on 34 is still active, yet Update succeeds up to delivery: it needs only the
  // lookup (36) and its own request (31).
  sim->InjectFault(Channel::kOperations, 31, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(
      Thrown([&] { tool->Update("PlateGripper", Sample()); }),
      Expected<std::runtime_error>("[norvak::oxa::Tool::Update] Failed to deliver the request"));
  // The robot refuses to remove its active tool.
  tool->Switch("PlateGripper");
  EXPECT_EQ(
      Thrown([&] { tool->Remove("PlateGripper"); }),
      Expected<std::runtime_error>("[norvak::oxa::Tool::Remove] Failed to deliver the request"));
  // Flange is made active again so the shared robot leaves this test as it found it. The injected
  // faults are cleared by the next SetUp.
  tool->Switch("Flange");
}

}  // namespace
}  // namespace norvak::oxa::test
