// Primitives end-to-end against the simulated controller: the command texts, the states that
// follow the commanded target, and the states' pairing with the joint groups.
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include <gmock/gmock.h>

#include "api/param_text.h"
#include "tests/api/robot_modes_fixture.h"

namespace norvak::oxa::test {
namespace {

using Kind = FaultRule::Kind;
using QueryReply = norvak_vyk_msgs::msg::RPCReply;

class RobotPrimitivesTest : public RobotFixture {
 protected:
  void EnterPrimitiveMode() {
    robot->SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
    ASSERT_TRUE(WaitForMode(Mode::NRT_PRIMITIVE_EXECUTION));
    sim->ClearRecords();
  }
  // The primitive states the robot answers with, instead of its own.
  void AnswerStates(std::vector<std::string> entries) {
    sim->SetQueryReplyHook(
        2, [entries](const auto&, QueryReply& reply) { reply.string_container = entries; });
  }
  std::vector<std::string> SentTexts() {
    std::vector<std::string> texts;
    const auto requests = sim->operation_requests(21);
    for (const auto& text : requests.back().long_string_args) {
      texts.push_back(text.to_string());
    }
    return texts;
  }
};

// A joint move runs; its states show the target reached once the arm got there.
TEST_F(RobotPrimitivesTest, StatesFollowTheCommandedTarget) {
  EnterPrimitiveMode();
  const JPos target({10, -30, 0, 80, 0, 45, 0});
  robot->ExecutePrimitive(
      {{JointGroup::ARMS, {"MoveJ", {{"target", target}, {"jntVelScale", 20}}}}});
  EXPECT_EQ(SentTexts(), std::vector<std::string>{
                             "MoveJ(jntVelScale = 20, target = 10 -30 0 80 0 45 0 0 0 0 0 0 0)"});
  EXPECT_EQ(sim->operation_requests(21).back().joint_groups, std::vector<uint16_t>{2});

  auto states = robot->primitive_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at(JointGroup::ARMS).pt_name, "MoveJ");
  EXPECT_EQ(states.at(JointGroup::ARMS).names_and_values.count("primitiveName"), 0u);
  ASSERT_TRUE(WaitUntil([&] { return !robot->busy(); }, 3s));
  states = robot->primitive_states();
  EXPECT_EQ(std::get<int>(states.at(JointGroup::ARMS).names_and_values.at("reachedTarget")), 1);
  const auto q = sim->joint_positions();
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_NEAR(q[j] * 180.0 / M_PI, target.q_m[j], 1e-6) << j;
  }
}

TEST_F(RobotPrimitivesTest, CommandTexts) {
  EnterPrimitiveMode();
  robot->ExecutePrimitive({{JointGroup::ARMS, {"Home", {}}}}, false);
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"Home()"});
  robot->ExecutePrimitive({{JointGroup::ARMS, {"Contact", {{"b", 2.5}, {"a", 1}}}}}, false);
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"Contact(a = 1, b = 2.5)"});
  // An empty map passes and sends empty lists.
  robot->ExecutePrimitive({}, false);
  EXPECT_TRUE(sim->operation_requests(21).back().joint_groups.empty());
  EXPECT_TRUE(SentTexts().empty());

  // 10000 bytes go, 10001 do not: "P(s = " and ")" around the value.
  robot->ExecutePrimitive({{JointGroup::ARMS, {"P", {{"s", std::string(10000 - 7, 'x')}}}}}, false);
  EXPECT_EQ(SentTexts().at(0).size(), 10000u);
  EXPECT_EQ(Thrown([&] {
              robot->ExecutePrimitive(
                  {{JointGroup::ARMS, {"P", {{"s", std::string(10001 - 7, 'x')}}}}}, false);
            }),
            Expected<std::length_error>("[norvak::oxa::Robot::ExecutePrimitive] Input map "
                                        "[input_params] is too long to transmit (requires "
                                        "10001/10000 bytes of bandwidth)"));
}

TEST_F(RobotPrimitivesTest, RefusalsSendNothing) {
  const std::string tag = "[norvak::oxa::Robot::ExecutePrimitive] ";
  EXPECT_EQ(Thrown([&] {
              robot->ExecutePrimitive({{JointGroup::ARMS, {"Home", {}}}});
            }),
            Expected<std::logic_error>(tag + "Robot is not in an applicable control mode"));
  EnterPrimitiveMode();
  const auto refused = [&](const std::map<JointGroup, PrimitiveArgs>& args) {
    return Thrown([&] { robot->ExecutePrimitive(args, false); });
  };
  // Names and values that would end the command early or add another parameter.
  for (const std::string& name : {std::string("Home(), Evil"), std::string("Home\n"),
                                  std::string("Ho\0me", 5), std::string("Home)")}) {
    EXPECT_EQ(refused({{JointGroup::ARMS, {name, {}}}}),
              Expected<std::invalid_argument>(tag + "Primitive name [" + PrintableText(name) +
                                              "] contains a character that is not allowed (NUL, "
                                              "line break, ',', '=', '(' or ')')"));
  }
  EXPECT_THAT(refused({{JointGroup::ARMS, {"MoveL", {{"vel = 9, acc", 1}}}}}),
              ::testing::StartsWith(typeid(std::invalid_argument).name()));
  EXPECT_THAT(refused({{JointGroup::ARMS, {"MoveL", {{"frame", std::string("WORLD), Evil(")}}}}}),
              ::testing::StartsWith(typeid(std::invalid_argument).name()));
  EXPECT_THAT(refused({{JointGroup::ARMS, {"MoveL", {{"vel", std::nan("")}}}}}),
              ::testing::StartsWith(typeid(std::invalid_argument).name()));
  EXPECT_EQ(Requests(21), 0u);

  // Every joint-group value goes as it is, in ascending order, also UNKNOWN and values outside
  // the enumeration and groups this robot does not have: the robot refuses them.
  EXPECT_EQ(refused({{JointGroup::ARM_1, {"Home", {}}},
                     {JointGroup::UNKNOWN, {"A", {}}},
                     {static_cast<JointGroup>(1), {"B", {}}},
                     {static_cast<JointGroup>(5), {"C", {}}},
                     {static_cast<JointGroup>(-2), {"D", {}}}}),
            Expected<std::runtime_error>(tag + "Failed to deliver the request"));
  ASSERT_EQ(Requests(21), 1u);
  EXPECT_EQ(sim->operation_requests(21).back().joint_groups,
            (std::vector<uint16_t>{65534, 0, 1, 3, 5}));
  EXPECT_EQ(SentTexts(), (std::vector<std::string>{"D()", "A()", "B()", "Home()", "C()"}));

  sim->InjectFault(Channel::kOperations, 21, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(refused({{JointGroup::ARMS, {"Home", {}}}}),
            Expected<std::runtime_error>(tag + "Failed to deliver the request"));
  sim->SetSystemState(15);
  ASSERT_TRUE(WaitUntil([&] { return robot->fault(); }, 2s));
  EXPECT_EQ(refused({{JointGroup::ARMS, {"Home", {}}}}),
            Expected<std::runtime_error>(tag + "Robot is not operational: Minor fault occurred"));
}

// A robot whose data samples list these joint groups.
template <uint16_t... kGroups>
class RobotGroupsPrimitivesTest : public RobotPrimitivesTest {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.joint_groups = {kGroups...};
    return options;
  }
};
using RobotTwoArmPrimitivesTest = RobotGroupsPrimitivesTest<3, 4>;

// One command per arm; the states come back per arm.
TEST_F(RobotTwoArmPrimitivesTest, StatesPairWithTheirGroups) {
  ASSERT_TRUE(WaitUntil([&] { return robot->groups().size() == 2; }, 2s));
  EnterPrimitiveMode();
  robot->ExecutePrimitive({{JointGroup::ARM_2, {"Home", {}}}, {JointGroup::ARM_1, {"Hold", {}}}},
                          false);
  EXPECT_EQ(sim->operation_requests(21).back().joint_groups, (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(SentTexts(), (std::vector<std::string>{"Hold()", "Home()"}));
  auto states = robot->primitive_states();
  EXPECT_EQ(states.at(JointGroup::ARM_1).pt_name, "Hold");
  EXPECT_EQ(states.at(JointGroup::ARM_2).pt_name, "Home");

  // By position when the entries do not name their group.
  AnswerStates({"primitiveName = A", "x = 1", "primitiveName = B", "y = 2"});
  states = robot->primitive_states();
  EXPECT_EQ(states.at(JointGroup::ARM_1).pt_name, "A");
  EXPECT_EQ(std::get<int>(states.at(JointGroup::ARM_1).names_and_values.at("x")), 1);
  EXPECT_EQ(states.at(JointGroup::ARM_2).pt_name, "B");
  // A "jointGroup" entry is a state like any other: the lists still pair by position.
  AnswerStates({"primitiveName = B", "jointGroup = ARM_2", "primitiveName = A", "jointGroup = 3"});
  states = robot->primitive_states();
  EXPECT_EQ(states.at(JointGroup::ARM_1).pt_name, "B");
  EXPECT_EQ(std::get<std::string>(states.at(JointGroup::ARM_1).names_and_values.at("jointGroup")),
            "ARM_2");
  EXPECT_EQ(states.at(JointGroup::ARM_2).pt_name, "A");
  EXPECT_EQ(std::get<int>(states.at(JointGroup::ARM_2).names_and_values.at("jointGroup")), 3);

  const std::string tag = "[norvak::oxa::Robot::primitive_states] ";
  struct Case {
    std::vector<std::string> entries;
    std::string thrown;
  };
  const Case cases[] = {
      {{"primitiveName = A"},
       Expected<std::runtime_error>(tag + "Size of received primitive states doesn't match "
                                          "number of joint groups")},
      {{},
       Expected<std::runtime_error>(tag + "Size of received primitive states doesn't match "
                                          "number of joint groups")},
      // The standard lookup and variant errors, as a caller of the standard library expects.
      {{"x = 1", "primitiveName = B"}, Expected<std::out_of_range>("map::at")},
      {{"primitiveName = 12", "primitiveName = B"},
       Expected<std::bad_variant_access>("std::get: wrong index for variant")},
      {{"primitiveName = A", "x = -", "primitiveName = B"},
       Expected<std::invalid_argument>("stoi")},
  };
  for (const auto& c : cases) {
    AnswerStates(c.entries);
    EXPECT_EQ(Thrown([&] { robot->primitive_states(); }), c.thrown)
        << ::testing::PrintToString(c.entries);
  }
}

// A data sample that lists a joint group twice is refused: there are no joint groups to pair
// the primitive states' lists with.
TEST_F(RobotTwoArmPrimitivesTest, ASampleListingAGroupTwiceHasNoGroupsToPairWith) {
  sim->SetBasicDataHook([](norvak_vyk_msgs::msg::AllBasicStreamData& sample) {
    sample.joint_groups = {3, 3};
  });
  ASSERT_TRUE(WaitUntil([&] { return robot->groups().empty(); }, 2s));
  EXPECT_GE(log.count(spdlog::level::err,
                      "[norvak::oxa::Robot] The received data contains duplicate joint group "
                      "index [3]"),
            1u);
  AnswerStates({"primitiveName = A", "x = 1", "primitiveName = B", "y = 2"});
  EXPECT_EQ(Thrown([&] { robot->primitive_states(); }),
            Expected<std::runtime_error>("[norvak::oxa::Robot::primitive_states] Size of received "
                                         "primitive states doesn't match number of joint groups"));
  sim->SetBasicDataHook({});
}

// Replies holding an empty entry are asked for again, up to five times.
TEST_F(RobotPrimitivesTest, CorruptedRepliesAreRetried) {
  sim->InjectFault(Channel::kDataQuery, 2, {Kind::kEmptyString, 0ms, 0, 4});
  sim->ClearRecords();
  EXPECT_EQ(robot->primitive_states().at(JointGroup::ARMS).pt_name, "None");
  EXPECT_EQ(sim->request_count(Channel::kDataQuery, 2), 5u);

  sim->InjectFault(Channel::kDataQuery, 2, {Kind::kEmptyString, 0ms, 0, 5});
  EXPECT_EQ(Thrown([&] { robot->primitive_states(); }),
            Expected<std::runtime_error>("[norvak::oxa::Robot::primitive_states] Still received "
                                         "corrupted data after several attempts"));
  sim->InjectFault(Channel::kDataQuery, 2, {Kind::kRefuse, 0ms, 0, 1});
  EXPECT_EQ(Thrown([&] { robot->primitive_states(); }),
            Expected<std::runtime_error>(
                "[norvak::oxa::Robot::primitive_states] No reply from the robot"));
}

}  // namespace
}  // namespace norvak::oxa::test
