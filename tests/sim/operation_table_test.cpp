// The simulated robot's answers, checked against the reply layouts of the remote
// procedures without any DDS traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/default_robot.h"
#include "sim/motion.h"
#include "sim/operation_table.h"
#include "sim/param_text.h"
#include "sim/query_table.h"
#include "sim/reply_faults.h"
#include "sim/sim_robot.h"
#include "sim/stream_samples.h"

namespace norvak::sim {
namespace {

using oxa_msgs::msg::RPCReply;
using oxa_msgs::msg::RPCRequest;

// Builds a request from an id and three argument lists; with the defaults it has no arguments at
// all.
RPCRequest Req(uint16_t id, std::vector<int32_t> ints = {}, std::vector<float> floats = {},
               std::vector<std::string> strings = {}) {
  RPCRequest r;
  r.procedure_id = id;
  r.int_args = std::move(ints);
  r.float_args = std::move(floats);
  r.string_args = std::move(strings);
  return r;
}

// Copies the characters as raw bytes, for upload contents and the CRC checks.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

class OperationTableTest : public ::testing::Test {
 protected:
  // Each test gets fresh default state for serial Vorna4-42; the download test relies on this
  // serial in the URDF name "Vorna4-42.urdf".
  OperationTableTest() {
    SimRobotOptions options;
    options.serial = "Vorna4-42";
    state_ = MakeDefaultState(options);
  }

  // Runs the operation handler on the fixture state at the fixed time now_, and checks that every
  // reply, refused ones included, carries the request's procedure id.
  RPCReply Call(const RPCRequest& request) {
    RPCReply reply;
    HandleOperation(state_, request, reply, now_);
    EXPECT_EQ(reply.procedure_id, request.procedure_id);
    return reply;
  }

  SimState state_;
  // Fixed at construction; tests that move time forward pass offsets from it to AdvanceState.
  SimClock::time_point now_ = SimClock::now();
};

TEST_F(OperationTableTest, QueriesAnswerWithTheirReplyLayout) {
  struct Case {
    RPCRequest request;
    std::size_t ints, floats, strings;
    std::string first_string;
  };
  // Each case gives the expected counts of ints, floats and strings, and the first string when
  // there is one. Procedure 44 answers by the kind of the parameter asked for: one int for
  // "zoneCount", three floats for "limits", two strings for "labels", and nothing for "note".
  const std::vector<Case> cases = {
      {Req(3), 0, 0, 1, "v2.0"},
      {Req(6), 4, 28, 1, "v2.0"},
      {Req(11), 0, 0, 4, "counter = 0"},
      {Req(23), 0, 0, 4, "PLAN-PickAndPlace"},
      {Req(36), 0, 0, 2, "Flange"},
      {Req(40), 0, 0, 2, kGripperDevice},
      {Req(43, {}, {}, {kGripperDevice}), 0, 0, 7, "maxForce"},
      {Req(44, {}, {}, {kConveyorDevice, "zoneCount"}), 1, 0, 0, ""},
      {Req(44, {}, {}, {kConveyorDevice, "limits"}), 0, 3, 0, ""},
      {Req(44, {}, {}, {kConveyorDevice, "labels"}), 0, 0, 2, "in"},
      {Req(44, {}, {}, {kConveyorDevice, "note"}), 0, 0, 0, ""},
      {Req(45, {}, {}, {kGripperDevice}), 2, 0, 0, ""},
      {Req(53, {}, {}, {"Table"}), 0, 7, 0, ""},
      {Req(54), 0, 0, 2, "Table"},
      {Req(60), 0, 0, 1, "demo_traj.txt"},
      {Req(63), 0, 0, 1, "DemoProject"},
      {Req(10, {1}, {0.4f, 0.1f, 0.3f, 1, 0, 0, 0, 0.1f, 0.2f, 0.3f}), 1, 3, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.procedure_id);
    const RPCReply reply = Call(c.request);
    ASSERT_TRUE(reply.success);
    EXPECT_EQ(reply.int_container.size(), c.ints);
    EXPECT_EQ(reply.float_container.size(), c.floats);
    // Asserted, not expected, so the index below is always in range.
    ASSERT_EQ(reply.string_container.size(), c.strings);
    if (c.strings > 0) {
      EXPECT_EQ(reply.string_container[0], c.first_string);
    }
  }
}

// The client's tests force these replies to success, so only this table shows that the robot
// accepts each procedure with exactly the arguments the client sends for it.
TEST_F(OperationTableTest, EveryProcedureAcceptsTheArgumentsTheClientSends) {
  // n copies of 0.5, filling a request with n float arguments.
  const auto floats = [](std::size_t n) { return std::vector<float>(n, 0.5f); };
  // Seven floats used as the pose argument of procedures 50, 51 and 81.
  const std::vector<float> pose = {0.4f, 0.1f, 0.3f, 1.0f, 0.0f, 0.0f, 0.0f};
  // Sets the joint groups and appends any long string arguments to a copy of the request.
  const auto grouped = [](RPCRequest r, std::vector<uint16_t> groups,
                          std::vector<std::string> long_texts = {}) {
    r.joint_groups = std::move(groups);
    for (auto& text : long_texts) r.long_string_args.emplace_back(text);
    return r;
  };
  // Adding and updating carry the parameters; removing, switching and asking carry the name.
  const auto tool = [](uint16_t id, const std::string& name) {
    RPCRequest r = Req(id);
    r.tool_params.name = name;
    // Only 30 and 31 carry a mass and TCP location; the other tool procedures carry only the name.
    if (id == 30 || id == 31) {
      r.tool_params.mass = 0.4f;
      r.tool_params.tcp_location = {0.0f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f};
    }
    return r;
  };
  const auto upload = [](uint16_t id, const std::string& name) {
    RPCRequest r = Req(id, {}, {}, {name});
    r.raw_bytes_arg = Bytes("contents");
    // The int argument is the CRC of the bytes, cast to int32_t, so the robot's check passes.
    r.int_args = {static_cast<int32_t>(Crc32(r.raw_bytes_arg))};
    return r;
  };
  // Twenty-four values: ports 0 and 23 written, -1 elsewhere leaving a port unchanged. A request
  // with 23 values is refused in the refusal test.
  const std::vector<int32_t> outputs = {1,  0,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0};
  struct Case {
    RPCRequest request;
    uint16_t mode;  // the control mode the robot is in when the request arrives
  };
  const uint16_t idle = code::kModeIdle;
  const uint16_t plan = code::kModePlan;
  const uint16_t primitive = code::kModePrimitive;
  // Cases run in order on one state: 30 adds Probe before 31, 33 and 35 use it, 33 then switches
  // back to Flange so that 32 may remove Probe, 41 with 1 precedes 42 and 41 with 0, and 50 adds
  // Jig before 51 and 52.
  const std::vector<Case> cases = {
      {Req(1), idle},
      {Req(2), idle},
      {Req(7, {4}), idle},
      {Req(7, {12}), idle},
      {Req(8, outputs), idle},
      {grouped(Req(9, {1}), {2}), idle},
      {grouped(Req(9, {0}), {}), idle},
      {grouped(Req(12), {}, {"counter = 3"}), idle},
      {Req(13, {1}), idle},
      {Req(14, {0}), idle},
      {Req(20, {50}), plan},
      {Req(20, {0}), primitive},
      {grouped(Req(21), {2}, {"Home()"}), primitive},
      {Req(22, {1}, {}, {"PLAN-PickAndPlace"}), plan},
      {Req(27, {1}), plan},
      {Req(28), plan},
      {Req(24), plan},
      {Req(25), plan},
      {Req(26), plan},
      {tool(30, "Probe"), idle},
      {tool(31, "Probe"), idle},
      {tool(33, "Probe"), idle},
      {tool(35, "Probe"), idle},
      {tool(33, "Flange"), idle},
      {tool(32, "Probe"), idle},
      {Req(37), idle},
      {Req(41, {1}, {}, {kGripperDevice}), idle},
      {grouped(Req(42, {0, 1}, {0.05f, 0.0f}, {"targetWidth<double>", "isInit<bool>"}), {},
               {kGripperDevice}),
       idle},
      {Req(41, {0}, {}, {kGripperDevice}), idle},
      {Req(50, {}, pose, {"Jig"}), idle},
      {Req(51, {}, pose, {"Jig"}), idle},
      {Req(52, {}, {}, {"Jig"}), idle},
      {grouped(Req(70, {}, floats(12)), {2}), idle},
      {grouped(Req(71, {}, floats(14)), {2}), idle},
      {grouped(Req(72, {}, floats(6)), {2}), idle},
      {grouped(Req(73, {}, floats(7)), {2}), idle},
      {grouped(Req(74, {}, floats(3)), {2}), idle},
      {grouped(Req(75, {}, floats(7)), {2}), idle},
      {grouped(Req(76, {}, floats(7)), {2}), idle},
      {grouped(Req(80, {1, 0, 1, 0, 0, 0}, floats(3)), {2}), idle},
      {grouped(Req(81, {}, pose, {"WORLD"}), {2}), idle},
      {grouped(Req(81, {}, pose, {"TCP"}), {2}), idle},
      {grouped(Req(82, {1}), {2}), idle},
      {upload(61, "new_traj.txt"), idle},
      {upload(64, "Cell.proj"), idle},
      {Req(100, {}, floats(14)), idle},
      {Req(101, {}, floats(7)), idle},
      {Req(102, {}, floats(7)), idle},
      {Req(103, {5}, {0.5f}), idle},
      {Req(110), idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.procedure_id);
    // Sets the mode directly, without going through procedure 7.
    state_.ctrl_mode = c.mode;
    EXPECT_TRUE(Call(c.request).success);
  }
}

TEST_F(OperationTableTest, ToolQueriesAnswerWithTheToolRecord) {
  const RPCReply active = Call(Req(34));
  ASSERT_TRUE(active.success);
  // 34 returns the record of the active tool, 35 that of the tool named in the request, and 37 the
  // payload result's mass, CoM and inertia.
  EXPECT_EQ(active.tool_params, *state_.FindTool(state_.active_tool));

  RPCRequest named = Req(35);
  named.tool_params.name = state_.tools.back().name;
  const RPCReply reply = Call(named);
  ASSERT_TRUE(reply.success);
  EXPECT_EQ(reply.tool_params, state_.tools.back());

  const RPCReply payload = Call(Req(37));
  ASSERT_TRUE(payload.success);
  EXPECT_EQ(payload.tool_params.mass, state_.payload_result.mass);
  EXPECT_EQ(payload.tool_params.CoM, state_.payload_result.CoM);
  EXPECT_EQ(payload.tool_params.inertia, state_.payload_result.inertia);
}

TEST_F(OperationTableTest, RobotInformationCarriesCountsAndFourLimitBlocks) {
  const RPCReply reply = Call(Req(6));
  // Four ints, then 28 floats in four blocks of seven; for joint j the values sit at j, 7 + j, 14
  // + j and 21 + j.
  EXPECT_EQ(reply.int_container, (std::vector<int32_t>{0, 7, 7, 1}));
  ASSERT_EQ(reply.float_container.size(), 28u);
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_GT(reply.float_container[j], reply.float_container[7 + j]);  // q_max > q_min
    EXPECT_GT(reply.float_container[14 + j], 0.0f);                     // dq_max
    EXPECT_GT(reply.float_container[21 + j], 0.0f);                     // tau_max
  }
}

TEST_F(OperationTableTest, DownloadsNameTheFileAndCarryItsCrc) {
  // A mesh name the state holds, so procedure 66 has a file to return.
  const std::string mesh = state_.meshes.begin()->first;
  for (const RPCRequest& request :
       {Req(5, {}, {}, {"Vorna4-42.urdf"}), Req(62, {}, {}, {"demo_traj.txt"}),
        Req(65, {}, {}, {"DemoProject.plan"}), Req(66, {}, {}, {mesh})}) {
    SCOPED_TRACE(request.procedure_id);
    const RPCReply reply = Call(request);
    ASSERT_TRUE(reply.success);
    // The reply echoes the requested name and holds one int, the CRC of the returned bytes
    // compared as uint32_t.
    EXPECT_EQ(reply.string_container, request.string_args);
    ASSERT_EQ(reply.int_container.size(), 1u);
    EXPECT_FALSE(reply.raw_bytes_container.empty());
    EXPECT_EQ(static_cast<uint32_t>(reply.int_container[0]), Crc32(reply.raw_bytes_container));
  }
  // The URDF names a collision mesh for every link.
  EXPECT_EQ(state_.meshes.size(), 9u);
}

TEST_F(OperationTableTest, RefusedRequestsCarryNoResults) {
  // Int argument 0 is not the CRC of "x", so this upload is refused.
  RPCRequest bad_crc = Req(61, {0}, {}, {"t.txt"});
  bad_crc.raw_bytes_arg = Bytes("x");
  const std::vector<RPCRequest> refused = {
      Req(999),
      Req(5, {}, {}, {"Vorna4-43.urdf"}),  // another robot's URDF
      Req(7, {13}),                        // no such mode
      Req(7),
      Req(22, {0}, {}, {"PLAN-PickAndPlace"}),  // not in plan mode
      Req(35, {}, {}, {}),                      // no tool named
      Req(41, {1}, {}, {"NoSuchDevice"}),
      Req(44, {}, {}, {kConveyorDevice, "curve"}),  // a type the robot does not report
      Req(53, {}, {}, {"NoSuchFrame"}),
      bad_crc,
      Req(62, {}, {}, {"missing.txt"}),
      Req(8, std::vector<int32_t>(23, 1)),
  };
  // A refusal carries success false and all four containers empty.
  for (const RPCRequest& request : refused) {
    SCOPED_TRACE(request.procedure_id);
    const RPCReply reply = Call(request);
    EXPECT_FALSE(reply.success);
    EXPECT_TRUE(reply.int_container.empty() && reply.float_container.empty() &&
                reply.string_container.empty() && reply.raw_bytes_container.empty());
  }
}

TEST_F(OperationTableTest, ModeSwitchGatesPlansAndPlansRunForTheirDuration) {
  // After switching to mode 7, procedure 22 starts a plan; an unknown plan name is refused.
  ASSERT_TRUE(Call(Req(7, {7})).success);
  EXPECT_EQ(state_.ctrl_mode, 7);
  ASSERT_TRUE(Call(Req(22, {0}, {}, {"PLAN-Palletize"})).success);
  EXPECT_TRUE(state_.program_running());
  EXPECT_FALSE(Call(Req(22, {0}, {}, {"PLAN-Unknown"})).success);

  // AdvanceState moves the state to a given time: at half the plan duration the plan still runs,
  // at the full duration it has ended.
  AdvanceState(state_, now_ + state_.plan_duration / 2);
  EXPECT_TRUE(state_.program_running());
  AdvanceState(state_, now_ + state_.plan_duration);
  EXPECT_FALSE(state_.program_running());

  // Switching to IDLE ends a running plan at once.
  ASSERT_TRUE(Call(Req(22, {0}, {}, {"PLAN-Palletize"})).success);
  ASSERT_TRUE(Call(Req(7, {1})).success);
  EXPECT_FALSE(state_.program_running());
}

TEST_F(OperationTableTest, MoveJPrimitiveMovesTheArmAndReportsReachedTarget) {
  ASSERT_TRUE(Call(Req(7, {8})).success);
  RPCRequest request = Req(21);
  request.joint_groups = {2};
  // Target values are degrees: 10 becomes 10 times pi over 180 in q[0], and 90 becomes pi over 2
  // in q[3]; joint group 2 is groups[0] in the state.
  request.long_string_args = {"MoveJ(target = 10 0 0 90 0 20 0 0 0 0 0 0 0, vel = 0.2)"};
  ASSERT_TRUE(Call(request).success);
  EXPECT_TRUE(state_.program_running());

  // Query 2 on the other message set reports the primitive name and reachedTarget, 0 while the
  // move runs and 1 after primitive_duration.
  norvak_vyk_msgs::msg::RPCRequest query;
  query.request_id = 2;
  norvak_vyk_msgs::msg::RPCReply states;
  HandleQuery(state_, query, states, now_);
  ASSERT_TRUE(states.success);
  EXPECT_EQ(states.string_container.at(0), "primitiveName = MoveJ");
  EXPECT_EQ(states.string_container.at(1), "reachedTarget = 0");

  AdvanceState(state_, now_ + state_.primitive_duration);
  EXPECT_FALSE(state_.program_running());
  EXPECT_NEAR(state_.groups[0].q[0], 10.0 * 3.141592653589793 / 180.0, 1e-9);
  EXPECT_NEAR(state_.groups[0].q[3], 3.141592653589793 / 2.0, 1e-9);
  HandleQuery(state_, query, states, now_);
  EXPECT_EQ(states.string_container.at(1), "reachedTarget = 1");

  // The joint groups and texts must pair up, and the groups must exist.
  request.joint_groups = {2, 3};
  // Two groups with one text do not pair up, so the request is refused.
  EXPECT_FALSE(Call(request).success);
}

TEST_F(OperationTableTest, EnableAndClearFaultMoveTheRobotStates) {
  struct Case {
    uint16_t procedure;
    int16_t safety;
    uint16_t system;
    bool estop;
    bool success;
    int16_t safety_after;
    uint16_t system_after;
  };
  // Each case sets both states and input 7 before the call, then checks the result and both states
  // after it.
  const std::vector<Case> cases = {
      {1, 72, 4, false, true, 12, 4},   // drives enabled
      {1, 72, 4, true, false, 72, 4},   // e-stop engaged: refused
      {1, 12, 1, false, true, 12, 4},   // booted into external auto
      {2, 12, 15, false, true, 12, 4},  // fault cleared
      {2, 40, 13, false, true, 72, 4},  // category 0 stop needs enabling again
      {2, 12, 5, false, true, 12, 5},   // nothing to clear
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.procedure << " " << c.safety << " " << c.system);
    state_.safety_state = c.safety;
    state_.system_state = c.system;
    state_.safety_inputs[7] = c.estop;
    EXPECT_EQ(Call(Req(c.procedure)).success, c.success);
    EXPECT_EQ(state_.safety_state, c.safety_after);
    EXPECT_EQ(state_.system_state, c.system_after);
  }
}

TEST_F(OperationTableTest, StoredDataFollowsTheRequests) {
  // Tools: add, switch, removal of the active or built-in tool refused.
  RPCRequest tool = Req(30);
  tool.tool_params.name = "Probe";
  tool.tool_params.mass = 0.3f;
  // A second add of the same name is refused; once 33 makes Probe active, 32 cannot remove it, nor
  // the built-in Flange.
  ASSERT_TRUE(Call(tool).success);
  EXPECT_FALSE(Call(tool).success);  // exists already
  tool.procedure_id = 33;
  ASSERT_TRUE(Call(tool).success);
  EXPECT_EQ(Call(Req(34)).tool_params.name, "Probe");
  tool.procedure_id = 32;
  EXPECT_FALSE(Call(tool).success);  // active
  tool.tool_params.name = "Flange";
  EXPECT_FALSE(Call(tool).success);

  // Uploads: checked against their CRC; a project is listed once both files are there.
  RPCRequest upload = Req(64, {}, {}, {"Cell.proj"});
  upload.raw_bytes_arg = Bytes("proj");
  upload.int_args = {static_cast<int32_t>(Crc32(upload.raw_bytes_arg))};
  // After Cell.proj alone the list is unchanged; only once Cell.plan is uploaded does Cell appear.
  ASSERT_TRUE(Call(upload).success);
  EXPECT_EQ(Call(Req(63)).string_container, std::vector<std::string>{"DemoProject"});
  upload.string_args = {"Cell.plan"};
  ASSERT_TRUE(Call(upload).success);
  EXPECT_EQ(Call(Req(63)).string_container, (std::vector<std::string>{"DemoProject", "Cell"}));

  // Global variables: only existing names are written.
  RPCRequest globals = Req(12);
  // Comma-separated name = value pairs; one unknown name refuses the whole write, so counter stays
  // at 5.
  globals.long_string_args = {"counter = 5, speed = 0.25"};
  ASSERT_TRUE(Call(globals).success);
  EXPECT_EQ(state_.globals["counter"], "5");
  EXPECT_EQ(state_.globals["speed"], "0.25");
  globals.long_string_args = {"counter = 6, nosuch = 1"};
  EXPECT_FALSE(Call(globals).success);
  EXPECT_EQ(state_.globals["counter"], "5");

  // Digital outputs: -1 leaves a port as it is.
  std::vector<int32_t> outputs(24, -1);
  outputs[3] = 1;
  // Two writes: port 3 set to 1, then left at -1 so it keeps 1 while port 4 becomes 0; port 5,
  // never written, stays -1.
  ASSERT_TRUE(Call(Req(8, outputs)).success);
  outputs[3] = -1;
  outputs[4] = 0;
  ASSERT_TRUE(Call(Req(8, outputs)).success);
  EXPECT_EQ(state_.digital_outputs[3], 1);
  EXPECT_EQ(state_.digital_outputs[4], 0);
  EXPECT_EQ(state_.digital_outputs[5], -1);
}

TEST(SimStreamTest, EveryJointGroupIsStreamedWithParallelData) {
  SimRobotOptions options;
  options.serial = "Duomira-7";
  // Groups 3 and 4 are streamed in order. held_dq of 0.5 on the second group shows in its motor
  // velocity while the first stays 0, and the frozen server time fixes the timestamp.
  options.joint_groups = {3, 4};
  SimState state = MakeDefaultState(options);
  state.groups[1].held_dq.assign(7, 0.5);
  state.frozen_server_time = std::make_pair(12, 345u);
  norvak_vyk_msgs::msg::AllBasicStreamData sample;
  FillBasicData(state, std::chrono::system_clock::now(), sample);
  EXPECT_EQ(sample.joint_groups, (std::vector<uint16_t>{3, 4}));
  ASSERT_EQ(sample.joint_data.size(), 2u);
  ASSERT_EQ(sample.cartesian_data.size(), 2u);
  EXPECT_EQ(sample.joint_data[0].link_position.size(), 7u);
  EXPECT_EQ(sample.joint_data[0].motor_velocity, std::vector<float>(7, 0.0f));
  EXPECT_EQ(sample.joint_data[1].motor_velocity, std::vector<float>(7, 0.5f));
  EXPECT_EQ(sample.server_time.sec, 12);
  EXPECT_EQ(sample.server_time.nanosec, 345u);
  EXPECT_EQ(sample.system_status.safety_state, 12);
}

TEST(ReplyFaultTest, EachKindChangesTheReplyAsDocumented) {
  // A base reply with every container filled, so each fault's change is visible.
  RPCRequest request = Req(62, {}, {}, {"a.txt"});
  RPCReply base;
  base.procedure_id = 62;
  base.success = true;
  base.string_container = {"a.txt"};
  base.int_container = {7, 8};
  base.float_container = {1.0f};
  base.raw_bytes_container = {1, 2};
  using Kind = FaultRule::Kind;
  struct Case {
    Kind kind;
    uint32_t wrong_id;
    bool sent;
    std::function<void(const RPCReply&)> check;
  };
  // kWrongId with wrong_id 0 gives 63, one past 62, while a nonzero wrong_id is used as given:
  // 65536 + 62 = 65598. kShortContainers drops one element from each container (2 ints to 1, 2
  // bytes to 1), kLongContainers adds one (2 ints to 3), and kWrongCrc turns 7 into 6.
  const std::vector<Case> cases = {
      {Kind::kRefuse, 0, true, [](const RPCReply& r) { EXPECT_FALSE(r.success); }},
      {Kind::kWrongId, 0, true, [](const RPCReply& r) { EXPECT_EQ(r.procedure_id, 63u); }},
      {Kind::kWrongId, 65536 + 62, true,
       [](const RPCReply& r) { EXPECT_EQ(r.procedure_id, 65598u); }},
      {Kind::kDrop, 0, false, nullptr},
      {Kind::kShortContainers, 0, true,
       [](const RPCReply& r) {
         EXPECT_EQ(r.int_container.size(), 1u);
         EXPECT_TRUE(r.float_container.empty() && r.string_container.empty());
         EXPECT_EQ(r.raw_bytes_container.size(), 1u);
       }},
      {Kind::kLongContainers, 0, true,
       [](const RPCReply& r) {
         EXPECT_EQ(r.int_container.size(), 3u);
         EXPECT_EQ(r.float_container.size(), 2u);
         EXPECT_EQ(r.string_container.size(), 2u);
       }},
      {Kind::kEmptyString, 0, true,
       [](const RPCReply& r) { EXPECT_EQ(r.string_container.back(), ""); }},
      {Kind::kWrongFileName, 0, true,
       [](const RPCReply& r) { EXPECT_NE(r.string_container[0], "a.txt"); }},
      {Kind::kWrongCrc, 0, true, [](const RPCReply& r) { EXPECT_EQ(r.int_container[0], 6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    RPCReply reply = base;
    FaultRule fault;
    fault.kind = c.kind;
    fault.wrong_id = c.wrong_id;
    // ApplyFault returns whether the reply is sent; among these cases only kDrop gives false.
    EXPECT_EQ(ApplyFault(fault, request, reply), c.sent);
    if (c.check) c.check(reply);
    // Every sent fault other than kRefuse keeps success true.
    if (c.kind != Kind::kRefuse && c.sent) {
      EXPECT_TRUE(reply.success);
    }
  }
}

TEST(SimTextTest, Crc32MatchesTheStandardCheckValue) {
  // "123456789" must give the standard CRC-32 check value, and empty input gives 0.
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(SimTextTest, NamedListsAndPrimitiveCommandsSplit) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Splits at commas and around " = "; a value may hold spaces, and empty text gives no entries.
  EXPECT_EQ(SplitNamedList("a = 1, b = 0.5 0.5"), (Entries{{"a", "1"}, {"b", "0.5 0.5"}}));
  EXPECT_EQ(SplitNamedList(""), Entries{});
  std::string name, params;
  // The name is the text before "(" and the parameters the text inside; with no name or no
  // parentheses the split returns false.
  ASSERT_TRUE(SplitPrimitiveCommand("P(a = 1, b = 2.5)", &name, &params));
  EXPECT_EQ(name, "P");
  EXPECT_EQ(params, "a = 1, b = 2.5");
  ASSERT_TRUE(SplitPrimitiveCommand("Home()", &name, &params));
  EXPECT_EQ(params, "");
  EXPECT_FALSE(SplitPrimitiveCommand("(a = 1)", &name, &params));
  EXPECT_FALSE(SplitPrimitiveCommand("MoveJ", &name, &params));
}

}  // namespace
}  // namespace norvak::sim
