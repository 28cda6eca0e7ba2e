// A robot that answers every request of one procedure late, through the public classes: each
// call returns its own answer or fails, never the answer to another call. The robot answers
// the requests of a channel in order, as a real one does. One row per reply delay and call
// sequence; CMake runs each row as a CTest test of its own, as they wait for seconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// A plan started here runs until it is stopped.
class LongPlanFixture : public RobotFixture {
 protected:
  SimRobotOptions SimOptions() const override {
    SimRobotOptions options = SimRobotOptions::ForTests();
    options.plan_duration = std::chrono::milliseconds(600000);  // runs until stopped
    return options;
  }
};

class RobotLateRepliesTest : public LongPlanFixture, public ::testing::WithParamInterface<Row> {
 protected:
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

// Every call asks for an answer of its own, so that an answer to another call shows at once:
// the robot answers the n-th plan-information query with "answer n", and the pose of the work
// coordinate "coord-<i>" with x = i. Rows: steady reply delays on either channel, one call
// answered much later than the others, one lost reply, the robot restarted while a thread
// calls, one reply held back for a long stall while calls go on (the robot answers the rest in
// order after it), and the robot gone for long and back. Once the replies come in time again,
// calls are answered again.
enum class Script { kSteady, kOneLonger, kOneLost, kRestart, kHeld, kHeldList, kGone };

struct OwnRow {
  const char* name;
  bool plan;  // the data-query channel (Robot::plan_info), else the operation channel
  Script script;
  std::chrono::milliseconds delay;
  std::chrono::milliseconds longer{0};  // kOneLonger: the delay of the third call's replies
};

constexpr int kFailedCall = -1;
constexpr int kOwnAnswersCalls = 5;

class RobotOwnAnswersTest : public LongPlanFixture, public ::testing::WithParamInterface<OwnRow> {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    AnswerEachCall(*sim);
    work_coord_ = std::make_unique<WorkCoord>(*robot);
    if (GetParam().plan) {
      robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
      ASSERT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
    }
  }
  void TearDown() override {
    work_coord_.reset();
    RobotFixture::TearDown();
  }

  void AnswerEachCall(SimRobot& robot) {
    robot.SetOperationReplyHook(
        53, [](const oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply) {
          const std::string name = request.string_args.empty() ? "" : request.string_args[0];
          const auto dash = name.find('-');
          if (dash == std::string::npos) return;
          reply.success = true;
          reply.float_container = {std::stof(name.substr(dash + 1)), 0, 0, 1, 0, 0, 0};
        });
    robot.SetQueryReplyHook(
        3, [this](const norvak_vyk_msgs::msg::RPCRequest&, norvak_vyk_msgs::msg::RPCReply& reply) {
          if (!reply.string_container.empty()) {
            reply.string_container[0] = "answer " + std::to_string(++plan_answers_);
          }
        });
  }

  // The i-th call (from 1): the number its answer carries, or kFailedCall.
  int Call(int i) {
    try {
      if (GetParam().plan) {
        const std::string answer = robot->plan_info().pt_name;
        return answer.rfind("answer ", 0) == 0 ? std::stoi(answer.substr(7)) : -2;
      }
      return static_cast<int>(work_coord_->pose("coord-" + std::to_string(i))[0]);
    } catch (const std::exception&) {
      return kFailedCall;
    }
  }

  // What the i-th call may return besides kFailedCall: the robot answers the plan queries in
  // the order they come, and only the calls ask for plan information.
  int Own(int i) const { return GetParam().plan ? plan_base_ + i : i; }

  Channel channel() const { return GetParam().plan ? Channel::kDataQuery : Channel::kOperations; }
  uint16_t procedure() const { return GetParam().plan ? 3 : 53; }

  void Delay(std::chrono::milliseconds delay, int times = -1) {
    FaultRule late{FaultRule::Kind::kDelay};
    late.delay = delay;
    late.times = times;
    sim->InjectFault(channel(), procedure(), late);
  }

  int CheckedCall(int i) {
    const int answers_before = plan_answers_;
    // Only plan rows look at the robot (its count of plan queries): a pose row's caller thread
    // runs while the main thread replaces the robot.
    const bool plan = GetParam().plan;
    const SimRobot* robot_before = plan ? sim.get() : nullptr;
    const std::size_t received_before = PlanRequests();
    const int got = Call(i);
    if (got == kFailedCall) return got;
    if (answer_made_during_call_ || (plan && (sim.get() != robot_before || !robot_before))) {
      EXPECT_GT(got, answers_before) << "call " << i << " got an answer made before it";
    } else if (plan) {
      // A plan query may be written again within its wait (it only reads): its answer is the
      // robot's answer to one of the requests it received during the call, which it answers in
      // the order they came.
      const std::size_t received_after = PlanRequests();
      const long request = static_cast<long>(got) + plan_request_offset_;
      EXPECT_TRUE(request > static_cast<long>(received_before) &&
                  request <= static_cast<long>(received_after))
          << "call " << i << " got the answer to plan query " << request << ", not one of its own ("
          << received_before + 1 << " to " << received_after << ")";
    } else {
      EXPECT_EQ(got, Own(i)) << "call " << i << " got another call's answer";
    }
    return got;
  }

  // The call was answered with its own answer (checked by CheckedCall for plan queries, whose
  // number tells the request answered, not the call).
  void ExpectOwn(int got, int i) const {
    if (GetParam().plan) {
      EXPECT_NE(got, kFailedCall) << "call " << i;
    } else {
      EXPECT_EQ(got, Own(i)) << "call " << i;
    }
  }

  // The plan queries the robot received.
  std::size_t PlanRequests() const {
    return GetParam().plan && sim ? sim->request_count(Channel::kDataQuery, 3) : 0;
  }

  // Calls until one is answered, for the longest delay shown and 40 s more.
  void ExpectAnsweredAgain(int next, std::chrono::milliseconds longest) {
    const auto until = std::chrono::steady_clock::now() + longest + std::chrono::seconds(40);
    int got = kFailedCall;
    while (got == kFailedCall && std::chrono::steady_clock::now() < until)
      got = CheckedCall(next++);
    EXPECT_NE(got, kFailedCall) << "no call was answered after the delays ended";
  }

  // Calls without pause for `span`, each checked; returns the next call's number.
  int CallFor(int next, std::chrono::steady_clock::duration span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) CheckedCall(next++);
    return next;
  }

  // After a stall ended at `ended`: calls until one is answered, and reports how many calls
  // that took, counting the one in progress when it ended.
  void CountCallsUntilAnswered(int next, std::chrono::steady_clock::time_point ended) {
    int calls = 0;
    int got = kFailedCall;
    double first_started = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (got == kFailedCall && std::chrono::steady_clock::now() < until) {
      const auto started = std::chrono::steady_clock::now();
      got = CheckedCall(next++);
      ++calls;
      if (first_started < 0) {
        first_started = std::chrono::duration<double>(started - ended).count();
      }
    }
    const double answered =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    std::cout << "[ recovery ] " << GetParam().name << ": own answer in call " << calls
              << " after the stall ended (the first began " << first_started << " s after it), "
              << answered << " s after it\n";
    EXPECT_NE(got, kFailedCall) << "no call was answered after the stall ended";
  }

  std::unique_ptr<WorkCoord> work_coord_;
  std::atomic<int> plan_answers_{0};
  int plan_base_ = 0;
  // The robot's plan queries received before its answers were counted.
  long plan_request_offset_ = 0;
  // A request written while the robot came back may reach it or not, so the robot's count no
  // longer tells each plan query's own answer: then only an answer made before the call is
  // known to be another call's.
  bool answer_made_during_call_ = false;
};

TEST_P(RobotOwnAnswersTest, EveryCallGetsItsOwnAnswerOrFails) {
  const OwnRow& row = GetParam();
  plan_base_ = plan_answers_;
  plan_request_offset_ = static_cast<long>(PlanRequests()) - plan_answers_;
  std::chrono::milliseconds longest = row.delay;
  int next = 1;
  switch (row.script) {
    case Script::kSteady:
      Delay(row.delay);
      for (; next <= kOwnAnswersCalls; ++next) {
        const int got = CheckedCall(next);
        // Answered within the first wait: the call must not fail.
        if (row.delay < std::chrono::milliseconds(1000)) ExpectOwn(got, next);
      }
      break;
    case Script::kOneLonger:
      longest = std::max(row.delay, row.longer);
      for (; next <= kOwnAnswersCalls; ++next) {
        // The delay applies from a request's arrival: the third call's requests come late.
        Delay(next == 3 ? row.longer : row.delay);
        const int got = CheckedCall(next);
        // On the operation channel only the late call, and the next one while the late
        // replies hold back its own, may fail.
        if (!row.plan && next != 3 && next != 4) {
          EXPECT_EQ(got, Own(next)) << "call " << next;
        }
      }
      break;
    case Script::kOneLost: {
      for (; next <= kOwnAnswersCalls; ++next) {
        if (next == 2) {
          FaultRule lost{FaultRule::Kind::kDrop};
          lost.times = 1;
          sim->InjectFault(channel(), procedure(), lost);
        }
        const int got = CheckedCall(next);
        // A lost reply costs a data query its answer, an operation one more write; no more.
        if (!row.plan || next != 2) ExpectOwn(got, next);
      }
      break;
    }
    case Script::kRestart: {
      // A thread calls while the robot goes at 3 s and comes back with the same serial at 8 s.
      std::mutex mutex;
      std::vector<std::pair<int, std::chrono::steady_clock::time_point>> calls;  // by mutex
      std::atomic<bool> stop{false};
      std::thread caller([&] {
        for (int i = 1; !stop; ++i) {
          // The restarted robot numbers its plan answers afresh: only the poses are checked.
          const int got = GetParam().plan ? Call(i) : CheckedCall(i);
          std::lock_guard<std::mutex> lock(mutex);
          calls.emplace_back(got, std::chrono::steady_clock::now());
        }
      });
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const std::string serial = sim->serial();
      sim.reset();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      SimRobotOptions options = SimOptions();
      options.serial = serial;
      sim = std::make_unique<SimRobot>(options);
      AnswerEachCall(*sim);
      const auto restarted = std::chrono::steady_clock::now();
      // The restarted robot starts in its first mode: plan information needs the plan mode.
      while (GetParam().plan && std::chrono::steady_clock::now() - restarted < 60s) {
        try {
          robot->SwitchMode(Mode::NRT_PLAN_EXECUTION);
        } catch (const std::exception&) {
        }
        if (WaitForMode(Mode::NRT_PLAN_EXECUTION)) break;
      }
      const bool answered_again = WaitUntil(
          [&] {
            std::lock_guard<std::mutex> lock(mutex);
            int answered = 0;
            for (const auto& call : calls) {
              if (call.first != kFailedCall && call.second > restarted) ++answered;
            }
            return answered >= 3;
          },
          std::chrono::seconds(90));
      stop = true;
      caller.join();
      EXPECT_TRUE(answered_again) << "calls were not answered again after the restart";
      return;
    }
    case Script::kHeld:
    case Script::kHeldList: {
      // One reply held back (a pose or plan information, or a work-coordinate list, which is
      // one of the barriers) while calls go on without pause; the later replies wait behind it.
      const auto held = std::chrono::steady_clock::now();
      if (row.script == Script::kHeldList) {
        FaultRule late{FaultRule::Kind::kDelay};
        late.delay = row.delay;
        late.times = 1;
        sim->InjectFault(Channel::kOperations, 54, late);
        EXPECT_THROW(work_coord_->list(), std::exception);
      } else {
        Delay(row.delay, 1);
      }
      next = CallFor(next, held + row.delay - std::chrono::steady_clock::now());
      CountCallsUntilAnswered(next, held + row.delay);
      return;
    }
    case Script::kGone: {
      // The robot goes while calls go on and comes back with the same serial after `delay`.
      next = CallFor(next, std::chrono::seconds(1));
      const std::string serial = sim->serial();
      sim.reset();
      next = CallFor(next, row.delay);
      SimRobotOptions options = SimOptions();
      options.serial = serial;
      sim = std::make_unique<SimRobot>(options);
      AnswerEachCall(*sim);
      const auto back = std::chrono::steady_clock::now();
      if (GetParam().plan) {
        // The robot starts in its first mode: plan information needs the plan mode.
        EXPECT_NO_THROW(robot->SwitchMode(Mode::NRT_PLAN_EXECUTION));
        EXPECT_TRUE(WaitForMode(Mode::NRT_PLAN_EXECUTION));
        answer_made_during_call_ = true;
      }
      CountCallsUntilAnswered(next, back);
      return;
    }
  }
  sim->ClearFault(channel(), procedure());
  ExpectAnsweredAgain(next, longest);
}

std::vector<OwnRow> OwnRows() {
  using std::chrono::milliseconds;
  std::vector<OwnRow> rows;
  for (const bool plan : {true, false}) {
    for (const int ms : {500, 2500, 6500, 7000, 8000, 10500, 11000, 13000, 20000}) {
      rows.push_back(
          {plan ? "plan_steady" : "pose_steady", plan, Script::kSteady, milliseconds(ms)});
    }
  }
  rows.push_back(
      {"plan_one_longer", true, Script::kOneLonger, milliseconds(500), milliseconds(7000)});
  rows.push_back(
      {"pose_one_longer", false, Script::kOneLonger, milliseconds(2500), milliseconds(11000)});
  rows.push_back({"plan_one_lost", true, Script::kOneLost, milliseconds(0)});
  rows.push_back({"pose_one_lost", false, Script::kOneLost, milliseconds(0)});
  rows.push_back({"plan_restart", true, Script::kRestart, milliseconds(0)});
  rows.push_back({"pose_restart", false, Script::kRestart, milliseconds(0)});
  for (const int s : {60, 90, 180}) {
    rows.push_back({"plan_held", true, Script::kHeld, milliseconds(s * 1000)});
    rows.push_back({"pose_held", false, Script::kHeld, milliseconds(s * 1000)});
  }
  rows.push_back({"pose_list_held", false, Script::kHeldList, milliseconds(70000)});
  rows.push_back({"plan_gone", true, Script::kGone, milliseconds(45000)});
  rows.push_back({"pose_gone", false, Script::kGone, milliseconds(45000)});
  return rows;
}

std::string OwnRowName(const ::testing::TestParamInfo<OwnRow>& info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.delay.count());
}

INSTANTIATE_TEST_SUITE_P(Sequences, RobotOwnAnswersTest, ::testing::ValuesIn(OwnRows()),
                         OwnRowName);

}  // namespace
}  // namespace norvak::oxa::test
