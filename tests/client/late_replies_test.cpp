// Replies that come late, or that belong to another caller, against the simulated robot: a call
// returns its own answer or fails, never the answer to another call. The robot's replies of one
// procedure come 2.5 s late, later than the 2 s wait of one attempt, so every call writes its
// request twice and leaves the second reply due when it returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/zel_enums.h"
#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using oxa_impl::GeneralCallArgs;
using sim::Channel;
using sim::FaultRule;

// The delay is longer than one attempt's wait. The first test applies it to every reply of a
// procedure; the data-query test applies it to a single reply.
constexpr std::chrono::milliseconds kLate{2500};

// Each value is followed by a space, so the text always ends in one. For example, {1.5, 2} gives
// "1.5 2 ", which is why expected strings such as "first=1 second=2 " end in a space.
std::string Join(const std::vector<double>& values) {
  std::ostringstream out;
  for (const double v : values) out << v << ' ';
  return out.str();
}

// Every status other than 100000 maps to "failed", so a step can compare a call's outcome as text
// next to the other steps' reply strings.
std::string Outcome(ZelSt st) {
  return st.code == 100000 ? "ok" : "failed";
}

class LateRepliesTest : public RpcFixture {
 protected:
  // No times count is set here, unlike the one-reply rule in the data-query test, so the delay
  // stays on that procedure until ClearFaults runs at the end of the case.
  void DelayEveryReply(Channel channel, uint16_t id) {
    FaultRule late{FaultRule::Kind::kDelay};
    late.delay = kLate;
    robot_.InjectFault(channel, id, late);
  }

  // A tool as a call returns it and as the robot stores it: name, mass, TCP height.
  std::string ToolReply(oxa_impl::OperationsRPC& ops, const std::string& name) {
    std::string reply_name;
    oxa::ToolParams params{};
    // A failed call yields "failed", which never equals StoredTool's text of name, mass and
    // height.
    if (ops.RequestToolParams(name, reply_name, params).code != 100000) return "failed";
    return reply_name + ' ' + Join({params.mass, params.tcp_location[2]});
  }
  // This reads the simulated robot's record directly, with no call on the channel, so delay rules
  // never affect it.
  std::string StoredTool(const std::string& name) {
    oxa_msgs::msg::ToolParams params;
    if (!robot_.tool_params(name, params)) return "not stored";
    return params.name + ' ' + Join({params.mass, params.tcp_location[2]});
  }

  std::string PoseReply(const std::string& name) {
    std::array<double, 7> pose{};
    if (ops_.RequestWorkCoordPose(name, pose).code != 100000) return "failed";
    return Join({pose.begin(), pose.end()});
  }
  // The robot stores floats. They pass through Join's double vector so both sides are printed the
  // same way.
  std::string StoredPose(const std::string& name) {
    std::array<float, 7> pose{};
    if (!robot_.work_coord_pose(name, pose)) return "not stored";
    return Join({pose.begin(), pose.end()});
  }

  // The robot's report of the global variable "counter".
  std::string CounterReply() {
    std::vector<std::string> entries;
    // Procedure 11 answers with one entry per global variable.
    if (ops_.RequestStringList(11, entries).code != 100000) return "failed";
    for (const auto& entry : entries) {
      // rfind from position 0 is a prefix test: only an entry that starts with "counter = " is
      // returned, and the first such entry wins.
      if (entry.rfind("counter = ", 0) == 0) return entry;
    }
    return "missing";
  }

  std::string ExecutePlan(const std::string& name) {
    GeneralCallArgs args;
    args.int_args = {0};
    args.string_args = {name};
    // Procedure 22 gets the plan name as its string argument and 0 as its int argument. Only the
    // status is kept, through Outcome.
    return Outcome(ops_.GeneralCall(22, args));
  }

  std::string DeviceParamsReply(const std::string& device) {
    std::map<std::string, oxa::DeviceParamValue> params;
    if (ops_.RequestDeviceParams(device, params).code != 100000) return "failed";
    std::string text;
    // std::map iterates in key order, so "first" always comes before "second" whatever order the
    // reply used.
    for (const auto& [name, value] : params) {
      // std::get<int> throws std::bad_variant_access if a value holds another alternative.
      text += name + '=' + std::to_string(std::get<int>(value)) + ' ';
    }
    return text;
  }
};

// Each case delays every reply of one procedure and then runs its steps in order. Neighbouring
// steps expect different answers, so a late reply taken by the next step shows up as a mismatch.
TEST_F(LateRepliesTest, LateReplyNeverAnswersALaterCall) {
  struct Step {
    std::function<std::string()> call;
    std::string expected;
  };
  struct Case {
    const char* what;
    uint16_t late_procedure;
    std::vector<Step> steps;
  };
  robot_.SetCtrlMode(static_cast<uint16_t>(zel::ExtCtrlMode::NRT_PLAN_EXECUTION));
  robot_.SetDeviceParam("Counter-2", "first", {1}, {}, {});
  robot_.SetDeviceParam("Counter-2", "second", {2}, {}, {});
  // This takes the first plan the robot lists; at(0) throws if it lists none.
  const std::string plan = robot_.plans().at(0);
  GeneralCallArgs set_counter;
  // Sent through procedure 12 by the third case's middle step. The reads around it expect the
  // counter at 0 before and at 5 after.
  set_counter.long_string_args = {"counter = 5"};

  // StoredTool and StoredPose run here, while the table is built and before any delay rule is
  // injected.
  const Case cases[] = {
      {"named tools one after another",
       35,
       {{[&] { return ToolReply(ops_, "Flange"); }, StoredTool("Flange")},
        {[&] { return ToolReply(ops_, "PlateGripper"); }, StoredTool("PlateGripper")}}},
      {"work coordinate poses one after another",
       53,
       {{[&] { return PoseReply("Table"); }, StoredPose("Table")},
        {[&] { return PoseReply("Fixture"); }, StoredPose("Fixture")}}},
      {"global variables before and after a change",
       11,
       {{[&] { return CounterReply(); }, "counter = 0"},
        {[&] { return Outcome(ops_.GeneralCall(12, set_counter)); }, "ok"},
        {[&] { return CounterReply(); }, "counter = 5"}}},
      {"a plan the robot holds, one it refuses, the first again",
       22,
       {{[&] { return ExecutePlan(plan); }, "ok"},
        {[&] { return ExecutePlan("NoSuchPlan"); }, "failed"},
        {[&] { return ExecutePlan(plan); }, "ok"}}},
      {"device parameters, one call each",
       44,
       {{[&] { return DeviceParamsReply("Counter-2"); }, "first=1 second=2 "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DelayEveryReply(Channel::kOperations, c.late_procedure);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(c.steps[i].call(), c.steps[i].expected) << "step " << i;
    }
    // Clearing the faults ends this case's delay, so the next case starts with only its own
    // procedure slowed.
    robot_.ClearFaults();
  }
}

TEST_F(LateRepliesTest, LateDataQueryReplyIsDroppedBeforeTheNextQuery) {
  FaultRule late{FaultRule::Kind::kDelay};
  late.delay = kLate;
  // Only the first reply to query 2 is delayed.
  late.times = 1;
  robot_.InjectFault(Channel::kDataQuery, 2, late);
  // The next query's own answer comes after the late one.
  FaultRule slow{FaultRule::Kind::kDelay};
  slow.delay = std::chrono::milliseconds(1000);
  robot_.InjectFault(Channel::kDataQuery, 8, slow);
  std::vector<std::string> states = {"kept"};
  // Under the one late reply, the point-states query is expected to fail with 300000.
  EXPECT_EQ(data_.RequestPtStates(states).code, 300000);
  std::array<double, 3> first{}, second{};
  EXPECT_EQ(data_.RequestManipulability(first, second).code, 100000);
  // No refused line means the late reply to query 2 was not handled as a refusal of the
  // manipulability query.
  EXPECT_EQ(log_.count(spdlog::level::debug, kRefusedLine), 0u);
}

// Two programs on one robot: each one's replies reach the other. Where a reply names its item,
// neither takes the other's as its own.
TEST_F(LateRepliesTest, SecondProgramsRepliesNamingOtherItemsAreNotTaken) {
  // This is a second client on its own node that uses the same robot's topic suffix, so each
  // client also receives the other's replies.
  middleware::DefaultNode other_node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  oxa_impl::OperationsRPC other;
  ASSERT_EQ(other.Init(other_node, robot_.topic_suffix()).code, 100000);
  std::string version;
  // A successful version request shows the second client is answered before the threads start.
  ASSERT_EQ(other.RequestServerVersion(version).code, 100000);
  robot_.PutFile("first.traj", {1, 1, 1});
  // The two files differ in length and bytes, so a reply carrying the other program's file fails
  // the comparison.
  robot_.PutFile("second.traj", {2, 2});

  constexpr int kCalls = 25;
  struct Program {
    oxa_impl::OperationsRPC* ops;
    std::string tool;
    std::string file;
    int wrong = 0;
  };
  // Each program asks for a different tool and a different file, so taking the other program's
  // reply always yields a value that differs from its own expectation.
  Program programs[] = {{&ops_, "Flange", "first.traj"}, {&other, "PlateGripper", "second.traj"}};
  std::vector<std::thread> threads;
  for (auto& p : programs) {
    // Expected values are read on the main thread before the threads start, and are captured by
    // value.
    const std::string tool = StoredTool(p.tool);
    const std::vector<uint8_t> file = robot_.file(p.file);
    threads.emplace_back([this, &p, tool, file] {
      for (int i = 0; i < kCalls; ++i) {
        // The comparison's bool adds 0 or 1. Each thread writes only its own Program's counter, so
        // no lock is needed; the counters are read after join.
        p.wrong += ToolReply(*p.ops, p.tool) != tool;
        std::vector<uint8_t> contents;
        // This counts a failed status or wrong contents as one wrong reply for the iteration.
        p.wrong += p.ops->RequestFile(62, p.file, contents).code != 100000 || contents != file;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& p : programs) EXPECT_EQ(p.wrong, 0) << p.tool;
}

}  // namespace
}  // namespace norvak::test
