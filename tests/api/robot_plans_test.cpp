// Plans and global variables end-to-end against the simulated controller.
#include <cstdint>
#include <string>
#include <variant>

#include <gmock/gmock.h>

#include "api/param_text.h"
#include "tests/api/robot_modes_fixture.h"

namespace norvak::oxa::test {
namespace {

using Kind = FaultRule::Kind;

// Fixture for the plan and global-variable tests: each test starts with the simulator's plan list
// and variables, and `EnterPlanMode` is the step every plan-control call needs first.
class RobotPlansTest : public RobotFixture {
 protected:
  // The plan run is lengthened so the plan started in a test is still running when its pause,
  // breakpoint, step and stop requests arrive.
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.plan_duration = std::chrono::milliseconds(20000);  // runs until stopped
    return options;
  }
  // Switching alone is not enough: the mode is only read back from the robot's data, so the helper
  // waits until the robot reports plan execution.
  void EnterPlanMode() {
    robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
    ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  }
};

TEST_F(RobotPlansTest, ListsAndStartsPlansByIndexAndName) {
  const auto plans = robot->plan_list();
  // The list comes back in the simulator's order; index 1 below resolves to "PLAN-Palletize" and
  // index 0 to "PLAN-PickAndPlace".
  EXPECT_EQ(plans, sim->plans());
  ASSERT_EQ(plans.size(), 4u);
  EnterPlanMode();
  // Clearing the records makes `operation_requests(22)` count only the starts made from here on.
  sim->ClearRecords();

  // The index is turned into a name from the list before sending: the request carries the name,
  // and its integer argument follows the first flag, 0 here and 1 for the `true` call below.
  robot->ExecutePlan(1u, false, false);
  auto starts = sim->operation_requests(22);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].int_args, std::vector<int32_t>{0});
  EXPECT_EQ(starts[0].string_args, std::vector<std::string>{"PLAN-Palletize"});
  EXPECT_EQ(sim->running_plan(), "PLAN-Palletize");
  EXPECT_TRUE(WaitUntil([&] { return robot->busy(); }, 2s));

  robot->ExecutePlan("PLAN-PickAndPlace", true);  // waits 300 ms for the start
  starts = sim->operation_requests(22);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].int_args, std::vector<int32_t>{1});
  EXPECT_EQ(sim->running_plan(), "PLAN-PickAndPlace");

  const std::string tag = "[norvak::oxa::Robot::ExecutePlan] ";
  // With four plans the valid indices are 0 to 3, so 4 is refused before anything is sent.
  EXPECT_EQ(
      Thrown([&] { robot->ExecutePlan(4u); }),
      Expected<std::invalid_argument>(tag + "Input parameter [index] is outside the valid range"));
  // Names travel unchanged; the robot refuses the ones it does not hold.
  EXPECT_EQ(Thrown([&] { robot->ExecutePlan("PLAN-Unknown", false, false); }),
            Expected<std::runtime_error>(tag + "Failed to deliver the request"));
  // A name that would end or split the text on the robot's side is never sent.
  for (const std::string& name :
       {std::string("PLAN-A\nPLAN-B"), std::string("PLAN-A\0B", 8), std::string("PLAN-A\r")}) {
    // Each of these names holds a NUL, `\n` or `\r`, so the refusal comes before any request; the
    // message prints the name through `PrintableText`.
    EXPECT_EQ(Thrown([&] { robot->ExecutePlan(name, false, false); }),
              Expected<std::invalid_argument>(
                  tag + "Plan name [" + PrintableText(name) +
                  "] contains a character that is not allowed (NUL or line break)"));
  }
  // Three starts reached the robot: the two that ran and "PLAN-Unknown", which the robot refused;
  // the out-of-range index and the three bad names sent nothing.
  EXPECT_EQ(sim->operation_requests(22).size(), 3u);

  // With an empty list every index is out of range, 0 included.
  sim->SetPlans({});
  EXPECT_EQ(
      Thrown([&] { robot->ExecutePlan(0u); }),
      Expected<std::invalid_argument>(tag + "Input parameter [index] is outside the valid range"));
  // Operation 23 is refused for both calls below; `ExecutePlan` by index fails with `plan_list`'s
  // message because it first asks for the list through that operation.
  sim->InjectFault(Channel::kOperations, 23, {Kind::kRefuse, 0ms, 0, 2});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        Thrown([&] { i == 0 ? (void)robot->plan_list() : robot->ExecutePlan(0u); }),
        Expected<std::runtime_error>("[norvak::oxa::Robot::plan_list] No reply from the robot"));
  }
}

// Pause, breakpoints, a step, the speed scale, resume and stop of one running plan.
TEST_F(RobotPlansTest, ControlsTheRunningPlan) {
  EnterPlanMode();
  robot->ExecutePlan("PLAN-PickAndPlace", false, false);
  robot->PausePlan(true);
  robot->SetBreakpointMode(true);
  // Read while paused with breakpoint mode on, so the plan is waiting for a step and the speed
  // scale is still the default 100.
  PlanInfo info = robot->plan_info();
  EXPECT_EQ(info.assigned_plan_name, "PLAN-PickAndPlace");
  EXPECT_EQ(info.node_path, "rootNode::PLAN-PickAndPlace");
  EXPECT_EQ(info.velocity_scale, 100.0);
  EXPECT_TRUE(info.waiting_for_step);
  robot->StepBreakpoint();
  robot->SetBreakpointMode(false);
  robot->SetVelocityScale(40);
  EXPECT_EQ(sim->velocity_scale(), 40u);
  info = robot->plan_info();
  EXPECT_EQ(info.velocity_scale, 40.0);
  EXPECT_FALSE(info.waiting_for_step);
  robot->PausePlan(false);
  robot->StopPlan();
  EXPECT_EQ(sim->running_plan(), "");

  // Collects the integer arguments of every recorded request for one operation, in the order the
  // requests arrived.
  const auto ints = [&](uint16_t id) {
    std::vector<std::vector<int32_t>> out;
    for (const auto& r : sim->operation_requests(id)) out.push_back(r.int_args);
    return out;
  };
  // Pause (24) and resume (25) are separate operations with no arguments, and each was sent once.
  EXPECT_EQ(ints(24), (std::vector<std::vector<int32_t>>{{}}));
  EXPECT_EQ(ints(25), (std::vector<std::vector<int32_t>>{{}}));
  // Breakpoint mode is one operation whose argument carries the flag: 1 to turn it on, then 0 to
  // turn it off.
  EXPECT_EQ(ints(27), (std::vector<std::vector<int32_t>>{{1}, {0}}));
  EXPECT_EQ(ints(28), (std::vector<std::vector<int32_t>>{{}}));
  // The speed scale travels as an integer percentage, 40 here.
  EXPECT_EQ(ints(20), (std::vector<std::vector<int32_t>>{{40}}));
  EXPECT_EQ(ints(26), (std::vector<std::vector<int32_t>>{{}}));

  // Both ends of the 0 to 100 range are accepted.
  robot->SetVelocityScale(100);
  robot->SetVelocityScale(0);
  EXPECT_EQ(Thrown([&] { robot->SetVelocityScale(101); }),
            Expected<std::invalid_argument>("[norvak::oxa::Robot::SetVelocityScale] Input "
                                            "parameter [velocity_scale] cannot exceed 100%"));
  // One refusal each for pause and resume, so the two directions are shown to fail with their own
  // messages.
  sim->InjectFault(Channel::kOperations, 24, {Kind::kRefuse, 0ms, 0, 1});
  sim->InjectFault(Channel::kOperations, 25, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->PausePlan(true); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::PausePlan] Failed to execute pause request"));
  EXPECT_EQ(Thrown([&] { robot->PausePlan(false); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::PausePlan] Failed to execute resume request"));
}

TEST_F(RobotPlansTest, PlanOperationsNeedPlanMode) {
  const std::string tail = "] Robot is not in an applicable control mode";
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"ExecutePlan", [&] { robot->ExecutePlan("PLAN-Palletize", false, false); }},
      {"PausePlan", [&] { robot->PausePlan(true); }},
      {"StopPlan", [&] { robot->StopPlan(); }},
      {"plan_info", [&] { robot->plan_info(); }},
      {"SetBreakpointMode", [&] { robot->SetBreakpointMode(true); }},
      {"StepBreakpoint", [&] { robot->StepBreakpoint(); }},
      {"SetVelocityScale", [&] { robot->SetVelocityScale(101); }},  // the mode comes first
  };
  // Every plan call is refused with a `logic_error` outside plan mode; `SetVelocityScale(101)`
  // reports the mode rather than its range.
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(Thrown(call), Expected<std::logic_error>("[norvak::oxa::Robot::" + name + tail));
  }
  // The speed scale is also set while primitives run.
  robot->SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PRIMITIVE_EXECUTION));
  // In primitive mode the scale reaches the simulator unchanged as 70.
  robot->SetVelocityScale(70);
  EXPECT_EQ(sim->velocity_scale(), 70u);

  // A robot that is not operational starts no plan.
  sim->SetCtrlMode(7);
  // The simulator's control mode (7) is reported as plan execution, and this system state makes
  // the robot report a fault.
  sim->SetSystemState(14);
  // Both must be seen before the call, so the refusal below comes from the operational check and
  // not from the mode check.
  ASSERT_TRUE(
      WaitUntil([&] { return robot->fault() && robot->mode() == Mode::NRT_PLAN_EXECUTION; }, 2s));
  EXPECT_EQ(
      Thrown([&] { robot->ExecutePlan("PLAN-Palletize", false, false); }),
      Expected<std::runtime_error>(
          "[norvak::oxa::Robot::ExecutePlan] Robot is not operational: Minor fault occurred"));
  // The refused start never reached the robot.
  EXPECT_EQ(Requests(22), 0u);
}

// Plan information that does not read as numbers is reported as such, never as "stod".
TEST_F(RobotPlansTest, PlanInfoFromTheRobotIsChecked) {
  EnterPlanMode();
  const std::string tag = "[norvak::oxa::Robot::plan_info] ";
  // `field` indexes the reply's `string_container`; field 6 is read as the speed scale and field 7
  // as the step flag.
  struct Case {
    std::size_t field;
    std::string text;
    std::string thrown;  // the standard conversion's exception type, with a tagged message
  };
  const std::string bad = "Received plan information has an invalid ";
  // Overflow gives `out_of_range` from the standard conversions: 1e999 is beyond a double, and
  // 99999999999 is beyond a 32-bit int's 2147483647.
  const Case cases[] = {
      {6, "fast", Expected<std::invalid_argument>(tag + bad + "velocity scale [fast]")},
      {6, "1e999", Expected<std::out_of_range>(tag + bad + "velocity scale [1e999]")},
      {7, "", Expected<std::invalid_argument>(tag + bad + "step flag []")},
      {7, "99999999999", Expected<std::out_of_range>(tag + bad + "step flag [99999999999]")},
  };
  for (const auto& c : cases) {
    // The hook overwrites one field of the real reply each pass; it is installed again for every
    // case, so the field and text always come from the current `c`.
    sim->SetQueryReplyHook(3, [&](const auto&, norvak_vyk_msgs::msg::RPCReply& reply) {
      reply.string_container.at(c.field) = c.text;
    });
    EXPECT_EQ(Thrown([&] { robot->plan_info(); }), c.thrown);
  }
  sim->SetQueryReplyHook(3, [](const auto&, norvak_vyk_msgs::msg::RPCReply& reply) {
    reply.string_container.at(6) = "75.5%";  // read as the standard conversion does
  });
  // `std::stod` stops at the first character that is not part of the number, so "75.5%" reads as
  // 75.5.
  EXPECT_EQ(robot->plan_info().velocity_scale, 75.5);
  // An empty hook restores the simulator's own replies for the injected faults below.
  sim->SetQueryReplyHook(3, {});

  // A reply with too few entries is logged once as an error, and the caller sees it as no reply.
  sim->InjectFault(Channel::kDataQuery, 3, {Kind::kShortContainers, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->plan_info(); }),
            Expected<std::runtime_error>(tag + "No reply from the robot"));
  EXPECT_EQ(log.count(spdlog::level::err,
                      "[norvak::oxa::Robot] Size of plan info container is incorrect"),
            1u);
  sim->InjectFault(Channel::kDataQuery, 3, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->plan_info(); }),
            Expected<std::runtime_error>(tag + "No reply from the robot"));
}

// The same plans run against a robot whose status is not checked.
class RobotLitePlansTest : public RobotPlansTest {
 protected:
  bool Lite() const override { return true; }
};

// A lite robot has no status to check, but the mode check stays.
TEST_F(RobotLitePlansTest, SkipsTheOperationalCheckOnly) {
  // Idle is not plan mode, so the start below is still refused.
  ASSERT_TRUE(WaitForMode(Mode::IDLE));
  EXPECT_EQ(Thrown([&] { robot->ExecutePlan(0u, false, false); }),
            Expected<std::logic_error>(
                "[norvak::oxa::Robot::ExecutePlan] Robot is not in an applicable control mode"));
  // Control mode 7 reads as plan execution, as in `PlanOperationsNeedPlanMode`.
  sim->SetCtrlMode(7);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  // The start goes through without the operational check; index 0 is "PLAN-PickAndPlace".
  robot->ExecutePlan(0u, false, false);
  EXPECT_EQ(sim->running_plan(), "PLAN-PickAndPlace");
}

// ---- Global variables ----

Coord TableCoord() {
  // One fixed `Coord`, written and then compared field by field after it is read back.
  return Coord({0.5, -0.25, 0.3}, {180, 0, 90.5}, {"WORLD", "TCP"}, {1, 2, 3, 4, 5, 6, 7.5},
               {0.5, 0, 0, 0, 0, 1});
}

// Each kind of value is written in one request and read back by the kind its text shows.
TEST_F(RobotPlansTest, GlobalVariablesRoundTripEveryKind) {
  const std::map<std::string, ParamValue> written = {
      {"v_int", -42},
      {"v_double", 1234567.25},
      {"v_string", std::string("station_b")},
      {"v_jpos", JPos({10.5, -20, 30, 40, 50, 60, 70})},
      {"v_coord", TableCoord()},
      {"v_ints", std::vector<int>{1, 2, 3}},
      {"v_doubles", std::vector<double>{0.1, 2.5, 1e-7}},
      {"v_strings", std::vector<std::string>{"a", "b"}},
      {"v_subnormal", 1e-310},
  };
  // Each name is first created in the simulator, because writing a variable the robot does not
  // hold is refused (see `SetGlobalVariablesRefusals`).
  for (const auto& entry : written) sim->SetGlobalVariable(entry.first, "0");
  robot->SetGlobalVariables(written);
  const auto requests = sim->operation_requests(12);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].long_string_args.size(), 1u);
  // The whole map goes as one long string in a single request, and its text matches
  // `NamedListToText`.
  EXPECT_EQ(requests[0].long_string_args[0].to_string(), NamedListToText(written));

  const auto stored = sim->global_variables();
  EXPECT_EQ(stored.at("v_double"), "1234567.25");
  // A `JPos` of 7 values is stored as 13, with the last six padded with zeros.
  EXPECT_EQ(stored.at("v_jpos"), "10.5 -20 30 40 50 60 70 0 0 0 0 0 0");
  EXPECT_EQ(stored.at("v_subnormal"), "1e-310");

  // Coord values as plain runs of 21 elements read back as a list of Coord.
  sim->SetGlobalVariable("v_coords",
                         ParamValueToText(TableCoord()) + " " + ParamValueToText(TableCoord()));

  // Read back with the kinds the text shows.
  const auto read = robot->global_variables();
  EXPECT_EQ(std::get<int>(read.at("v_int")), -42);
  EXPECT_EQ(std::get<double>(read.at("v_double")), 1234567.25);
  EXPECT_EQ(std::get<std::string>(read.at("v_string")), "station_b");
  // That text has no marker of its origin, so it reads back as a list of 13 reals, not as a
  // `JPos`.
  EXPECT_EQ(std::get<std::vector<double>>(read.at("v_jpos")),
            (std::vector<double>{10.5, -20, 30, 40, 50, 60, 70, 0, 0, 0, 0, 0, 0}));
  const auto& coord = std::get<Coord>(read.at("v_coord"));
  EXPECT_EQ(coord.orientation, TableCoord().orientation);
  EXPECT_EQ(coord.ref_frame, TableCoord().ref_frame);
  EXPECT_EQ(coord.ref_q_e, TableCoord().ref_q_e);
  EXPECT_EQ(std::get<std::vector<int>>(read.at("v_ints")), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::get<std::vector<double>>(read.at("v_doubles")),
            (std::vector<double>{0.1, 2.5, 1e-7}));
  EXPECT_EQ(std::get<std::vector<std::string>>(read.at("v_strings")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(std::get<double>(read.at("v_subnormal")), 1e-310);
  // 42 numbers split into two runs of 21, so two `Coord` come back.
  const auto& coords = std::get<std::vector<Coord>>(read.at("v_coords"));
  ASSERT_EQ(coords.size(), 2u);
  EXPECT_EQ(coords[1].ref_q_m, TableCoord().ref_q_m);
  // The robot's own variables are there too.
  EXPECT_EQ(std::get<std::string>(read.at("label")), "station_a");
}

// A value whose text the reader could not read is never sent: the robot would keep it and
// every later read (and so every later write, which reads first) would fail.
TEST_F(RobotPlansTest, ValuesThatCannotBeReadBackAreNotWritten) {
  const std::string tag = "[norvak::oxa::ParamValue] ";
  // Each text would be read as a number and fail: "-" and "99999999999" make `stoi` fail, and 8
  // elements are not a whole number of 21-element runs.
  const std::vector<std::pair<ParamValue, std::string>> refused = {
      {std::string("-"),
       "Value of [label] would be written as [-], which cannot be read back "
       "(stoi)"},
      {std::vector<std::string>{"a", "-"},
       "Value of [label] would be written as [a -], which "
       "cannot be read back (stoi)"},
      {std::string("99999999999"),
       "Value of [label] would be written as [99999999999], which "
       "cannot be read back (stoi)"},
      {Coord({0.5, 0, 0.3}, {180, 0, 180}, {"WORLD", "WORLD"}),
       "Value of [label] would be written as [0.5 0 0.3 180 0 180 WORLD WORLD], which cannot be "
       "read back ([norvak::oxa::Robot::ValuesToCoord] Number of elements is not a mutiple of "
       "kElementsPerCoord)"},
  };
  // A valid "counter" in the same map is not written either; the whole map is refused.
  for (const auto& [value, message] : refused) {
    EXPECT_EQ(Thrown([&] {
                robot->SetGlobalVariables({{"counter", 1}, {"label", value}});
              }),
              Expected<std::invalid_argument>(tag + message));
  }
  // Lists of `JPos` and lists of `Coord` are refused as values too.
  EXPECT_THROW(robot->SetGlobalVariables({{"home", std::vector<JPos>{JPos(), JPos()}}}),
               std::invalid_argument);
  EXPECT_THROW(
      robot->SetGlobalVariables({{"home", std::vector<Coord>{TableCoord(), TableCoord()}}}),
      std::invalid_argument);
  // None of the refused maps reached the robot.
  EXPECT_EQ(Requests(12), 0u);

  // A subnormal real is written and read back as itself, and the others stay readable.
  robot->SetGlobalVariables({{"speed", 1e-310}});
  const auto read = robot->global_variables();
  EXPECT_EQ(std::get<double>(read.at("speed")), 1e-310);
  EXPECT_EQ(std::get<std::string>(read.at("label")), "station_a");
  // Overwriting the subnormal with an ordinary value still reads back exactly.
  robot->SetGlobalVariables({{"speed", 0.5}});
  EXPECT_EQ(std::get<double>(robot->global_variables().at("speed")), 0.5);
}

TEST_F(RobotPlansTest, SetGlobalVariablesRefusals) {
  const std::string tag = "[norvak::oxa::Robot::SetGlobalVariables] ";
  // An empty map is refused with a `length_error`.
  EXPECT_EQ(Thrown([&] { robot->SetGlobalVariables({}); }),
            Expected<std::length_error>(tag + "Input map [global_vars] is empty"));
  // One missing name refuses the whole map; `counter` below keeps its "0".
  EXPECT_EQ(Thrown([&] {
              robot->SetGlobalVariables({{"counter", 1}, {"a_missing", 2}, {"b", 3}});
            }),
            Expected<std::invalid_argument>(
                tag + "The specified global variable [a_missing] does not exist"));
  // One value can never inject another entry.
  const std::vector<std::map<std::string, ParamValue>> injections = {
      {{"label", std::string("x, counter = 99")}},
      {{"label", std::vector<std::string>{"x", "y\ncounter = 99"}}},
      {{"label", std::string("x\0y", 3)}},
      {{"speed", std::numeric_limits<double>::infinity()}},
      {{"home", Coord({0, 0, 0}, {0, 0, 0}, {"WORLD", "A, counter = 1"})}},
  };
  // Only the exception type is compared, since the message depends on which check catches the
  // value.
  for (const auto& vars : injections) {
    EXPECT_THAT(Thrown([&] { robot->SetGlobalVariables(vars); }),
                ::testing::StartsWith(std::string(typeid(std::invalid_argument).name())));
  }
  EXPECT_EQ(
      Thrown([&] {
        // A name carrying ',' would split the entry on the robot's side.
        robot->SetGlobalVariables({{"counter, speed", 1}});
      }),
      Expected<std::invalid_argument>(tag + "Global variable name [counter, speed] contains a "
                                            "character that is not allowed (NUL, line break, "
                                            "',', '=', '(' or ')')"));
  EXPECT_EQ(Requests(12), 0u);
  EXPECT_EQ(sim->global_variables().at("counter"), "0");

  // 10000 bytes go, 10001 do not: "label = " and the value.
  robot->SetGlobalVariables({{"label", std::string(10000 - 8, 'x')}});
  // 10000 − 8 = 9992 bytes of value fit, with the 8 bytes of "label = ".
  EXPECT_EQ(sim->global_variables().at("label").size(), 10000u - 8);
  // One byte more, 10001 in all, is refused.
  EXPECT_EQ(Thrown([&] {
              robot->SetGlobalVariables({{"label", std::string(10001 - 8, 'x')}});
            }),
            Expected<std::length_error>(tag + "Input map [global_vars] is too long to transmit "
                                              "(requires 10001/10000 bytes of bandwidth)"));
  // The length is known from the values: 10 million reals are refused before the robot is
  // asked for its variables, without their text ("label = " and "0.5" 10 million times, with
  // blanks between) being built or read back.
  {
    // 8 bytes of "label = ", 10,000,000 × 3 bytes of "0.5" and 9,999,999 blanks make 40,000,007.
    std::map<std::string, ParamValue> huge;
    huge.emplace("label", std::vector<double>(10'000'000, 0.5));
    const std::size_t listed = Requests(11);
    const std::size_t written = Requests(12);
    EXPECT_EQ(Thrown([&] { robot->SetGlobalVariables(huge); }),
              Expected<std::length_error>(tag + "Input map [global_vars] is too long to transmit "
                                                "(requires 40000007/10000 bytes of bandwidth)"));
    // Neither the list request (11) nor the write request (12) was made, so the length check comes
    // before both.
    EXPECT_EQ(Requests(11), listed);
    EXPECT_EQ(Requests(12), written);
  }

  // Operation 11 is refused twice because the write below reads the variables first and fails with
  // `global_variables`' message.
  sim->InjectFault(Channel::kOperations, 11, {Kind::kRefuse, 0ms, 0, 2});
  EXPECT_EQ(Thrown([&] { robot->global_variables(); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::global_variables] No reply from the robot"));
  EXPECT_EQ(Thrown([&] {
              robot->SetGlobalVariables({{"counter", 1}});
            }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::global_variables] No reply from the robot"));
  // The list is now answered, so only the write itself fails.
  sim->InjectFault(Channel::kOperations, 12, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] {
              robot->SetGlobalVariables({{"counter", 1}});
            }),
            Expected<std::runtime_error>(tag + "Failed to deliver the request"));
}

// What a user program does: enable, switch modes, run a plan and a primitive, read the
// primitive's states, write and read back variables.
TEST_F(RobotPlansTest, UserProgram) {
  // This safety state makes the robot non-operational, so `Enable` below has something to recover.
  sim->SetSafetyState(72);
  ASSERT_TRUE(WaitUntil([&] { return !robot->operational(); }, 2s));
  robot->Enable();
  ASSERT_TRUE(WaitUntil([&] { return robot->operational(); }, 2s));
  robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
  robot->ExecutePlan("PLAN-Palletize");
  EXPECT_TRUE(robot->busy());
  EXPECT_EQ(robot->plan_info().assigned_plan_name, "PLAN-Palletize");
  robot->StopPlan();
  robot->SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
  ASSERT_TRUE(WaitForMode(Mode::NRT_PRIMITIVE_EXECUTION));
  robot->ExecutePrimitive(
      {{JointGroup::ARMS, {"MoveJ", {{"target", JPos({0, -20, 0, 60, 0, 30, 0})}}}}});
  EXPECT_EQ(robot->primitive_states().at(JointGroup::ARMS).pt_name, "MoveJ");
  robot->SetGlobalVariables({{"counter", 7}, {"speed", 0.75}});
  const auto vars = robot->global_variables();
  EXPECT_EQ(std::get<int>(vars.at("counter")), 7);
  EXPECT_EQ(std::get<double>(vars.at("speed")), 0.75);
  // `Stop` returns the robot to idle from primitive execution.
  robot->Stop();
  EXPECT_TRUE(WaitForMode(Mode::IDLE));
}

}  // namespace
}  // namespace norvak::oxa::test
