// Remote calls against a robot that answers late, loses a reply or goes away, at the real 2 s
// time-out and three attempts, through the client core and the in-process simulated robot
// (which answers each channel in order). Prints one line per call on stdout:
//   late replies: the work-coordinate poses of Table, Fixture, Table, Fixture with procedure 53
//     answered 5 s and 7 s late: own answer, failure, or another call's answer, and the time;
//   one lost reply: the poses with one reply lost, and the time each call took;
//   robot gone: after 7 s delays, the time a call takes to fail once the robot has gone;
//   threads: 8 threads, two pose calls each at 2.5 s delays, started 100 ms apart: the longest
//     call and whether each call got the channel in the order it asked;
//   own answers: calls that each ask for an answer of their own (the pose of "coord-<i>" has
//     x = i; the n-th plan-information query is answered "answer n") at steady delays of 0.5 s
//     to 20 s on either channel, with one call answered much later, and with the robot
//     restarted (gone at 3 s, back with the same serial at 8 s) while a thread calls.
//
// Run inside scripts/netns-run (takes about five minutes).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/operations_rpc.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "sim/sim_robot.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvak::sim::Channel;
using norvak::sim::FaultRule;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Bench {
  std::unique_ptr<norvak::sim::SimRobot> robot;
  std::unique_ptr<norvak::middleware::DefaultNode> node;
  norvak::oxa_impl::OperationsRPC ops;
  norvak::oxa_impl::VYKDataRpc data;
  std::atomic<int> plan_answers{0};

  Bench() {
    robot = std::make_unique<norvak::sim::SimRobot>(norvak::sim::SimRobotOptions::ForTests());
    node = std::make_unique<norvak::middleware::DefaultNode>("norvak_oxa_default_node", 0, 10,
                                                             std::vector<std::string>{"127.0.0.1"});
    ops.Init(*node, robot->topic_suffix());
    data.Init(*node, robot->topic_suffix());
    std::string version;
    for (int i = 0; i < 10 && ops.RequestServerVersion(version).code != 100000; ++i) {
    }
    std::vector<std::string> states;
    for (int i = 0; i < 10 && data.RequestPtStates(states).code != 100000; ++i) {
    }
    AnswerEachCall(*robot);
  }

  // The pose of "coord-<i>" has x = i; the n-th plan-information query is answered "answer n".
  void AnswerEachCall(norvak::sim::SimRobot& sim) {
    sim.SetOperationReplyHook(
        53, [](const oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply) {
          const std::string name = request.string_args.empty() ? "" : request.string_args[0];
          if (name.rfind("coord-", 0) != 0) return;
          reply.success = true;
          reply.float_container = {std::stof(name.substr(6)), 0, 0, 1, 0, 0, 0};
        });
    sim.SetQueryReplyHook(
        3, [this](const norvak_vyk_msgs::msg::RPCRequest&, norvak_vyk_msgs::msg::RPCReply& reply) {
          if (!reply.string_container.empty()) {
            reply.string_container[0] = "answer " + std::to_string(++plan_answers);
          }
        });
  }

  // Call i (from 1) of a sequence that asks for its own answer: "own", "failed" or "OTHER".
  std::string OwnCall(bool plan, int i, int plan_base, double& seconds) {
    const auto start = Clock::now();
    std::string outcome = "failed";
    if (plan) {
      std::vector<std::string> info;
      if (data.RequestStringList(3, info).code == 100000) {
        outcome =
            !info.empty() && info[0] == "answer " + std::to_string(plan_base + i) ? "own" : "OTHER";
      }
    } else {
      std::array<double, 7> pose{};
      if (ops.RequestWorkCoordPose("coord-" + std::to_string(i), pose).code == 100000) {
        outcome = pose[0] == i ? "own" : "OTHER";
      }
    }
    seconds = Seconds(Clock::now() - start);
    return outcome;
  }

  void DelayOf(bool plan, std::chrono::milliseconds delay) {
    FaultRule late{FaultRule::Kind::kDelay};
    late.delay = delay;
    robot->InjectFault(plan ? Channel::kDataQuery : Channel::kOperations, plan ? 3 : 53, late);
  }

  // "own", "failed" or "OTHER" (another call's answer), and the seconds the call took.
  std::string Pose(const std::string& name, double& seconds) {
    std::array<double, 7> pose{};
    const auto start = Clock::now();
    const bool ok = ops.RequestWorkCoordPose(name, pose).code == 100000;
    seconds = Seconds(Clock::now() - start);
    if (!ok) return "failed";
    std::array<float, 7> stored{};
    robot->work_coord_pose(name, stored);
    for (std::size_t i = 0; i < pose.size(); ++i) {
      if (static_cast<float>(pose[i]) != stored[i]) return "OTHER";
    }
    return "own";
  }

  void Delay(std::chrono::milliseconds delay) {
    FaultRule late{FaultRule::Kind::kDelay};
    late.delay = delay;
    robot->InjectFault(Channel::kOperations, 53, late);
  }
};

const char* const kCoords[] = {"Table", "Fixture", "Table", "Fixture"};

void LateReplies(int delay_ms) {
  Bench b;
  b.Delay(std::chrono::milliseconds(delay_ms));
  for (const char* coord : kCoords) {
    double s = 0;
    const std::string outcome = b.Pose(coord, s);
    std::printf("late replies %d ms: pose(%s) %s in %.2f s\n", delay_ms, coord, outcome.c_str(), s);
  }
}

void OneLostReply() {
  Bench b;
  FaultRule lost{FaultRule::Kind::kDrop};
  lost.times = 1;
  b.robot->InjectFault(Channel::kOperations, 53, lost);
  for (int i = 0; i < 6; ++i) {
    double s = 0;
    const std::string outcome = b.Pose(kCoords[i % 4], s);
    std::printf("one lost reply: call %d %s in %.3f s, %zu writes so far\n", i + 1, outcome.c_str(),
                s, b.robot->request_count(Channel::kOperations, 53));
  }
}

void RobotGone() {
  Bench b;
  b.Delay(std::chrono::milliseconds(7000));
  for (int i = 0; i < 2; ++i) {
    double s = 0;
    const std::string outcome = b.Pose("Table", s);
    std::printf("robot gone: before, 7 s delays: %s in %.2f s\n", outcome.c_str(), s);
  }
  b.robot.reset();
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    const std::string outcome = b.Pose("Table", s);
    std::printf("robot gone: call %d %s in %.2f s\n", i + 1, outcome.c_str(), s);
  }
}

void Threads() {
  Bench b;
  b.Delay(std::chrono::milliseconds(2500));
  constexpr int kThreads = 8;
  constexpr int kCalls = 2;
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, int>> asked, served;  // (time, thread)
  double longest = 0;
  int wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        const auto start = Clock::now();
        double s = 0;
        const std::string outcome = b.Pose(kCoords[(t + c) % 4], s);
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back({start, t});
        served.push_back({Clock::now(), t});
        longest = std::max(longest, s);
        wrong += outcome == "OTHER";
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& th : threads) th.join();
  std::sort(asked.begin(), asked.end());
  std::sort(served.begin(), served.end());
  int out_of_order = 0;
  for (std::size_t i = 0; i < asked.size(); ++i)
    out_of_order += asked[i].second != served[i].second;
  std::printf(
      "threads: %d threads x %d calls at 2.5 s: longest call %.1f s, %d of %zu calls "
      "returned out of the order they were made, %d another call's answer\n",
      kThreads, kCalls, longest, out_of_order, asked.size(), wrong);
}

// Five calls at a steady delay (or the third one at `longer`), then calls without delay until
// one is answered: the outcomes and times, and how long the channel took to answer again.
void OwnAnswers(bool plan, int delay_ms, int longer_ms) {
  Bench b;
  const int base = b.plan_answers;
  std::string line;
  int own = 0, failed = 0, other = 0;
  int i = 1;
  for (; i <= 5; ++i) {
    b.DelayOf(plan, std::chrono::milliseconds(i == 3 && longer_ms > 0 ? longer_ms : delay_ms));
    double s = 0;
    const std::string outcome = b.OwnCall(plan, i, base, s);
    own += outcome == "own";
    failed += outcome == "failed";
    other += outcome == "OTHER";
    char part[64];
    std::snprintf(part, sizeof part, " %s %.1f", outcome.c_str(), s);
    line += part;
  }
  b.robot->ClearFaults();
  const auto cleared = Clock::now();
  std::string again = "never (60 s)";
  while (Seconds(Clock::now() - cleared) < 60.0) {
    double s = 0;
    const std::string outcome = b.OwnCall(plan, i++, base, s);
    other += outcome == "OTHER";
    if (outcome == "own") {
      char part[64];
      std::snprintf(part, sizeof part, "%.1f s", Seconds(Clock::now() - cleared));
      again = part;
      break;
    }
  }
  std::printf("own answers %s %d ms%s: own %d, failed %d, OTHER %d;%s; answered again after %s\n",
              plan ? "data query" : "operation", delay_ms,
              longer_ms > 0 ? (" (call 3 at " + std::to_string(longer_ms) + " ms)").c_str() : "",
              own, failed, other, line.c_str(), again.c_str());
}

// Pose calls in a thread while the robot goes at 3 s and comes back with the same serial at 8 s.
void Restart() {
  Bench b;
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> calls;  // outcome, seconds since the start
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  std::thread caller([&] {
    for (int i = 1; !stop; ++i) {
      double s = 0;
      const std::string outcome = b.OwnCall(false, i, 0, s);
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(outcome, Seconds(Clock::now() - start));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto options = b.robot->options();
  b.robot.reset();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  b.robot = std::make_unique<norvak::sim::SimRobot>(options);
  b.AnswerEachCall(*b.robot);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  stop = true;
  caller.join();
  int own_after = 0, failed = 0, other = 0;
  double first_own_after = -1;
  for (const auto& call : calls) {
    failed += call.first == "failed";
    other += call.first == "OTHER";
    if (call.first == "own" && call.second > 8.0) {
      ++own_after;
      if (first_own_after < 0) first_own_after = call.second;
    }
  }
  std::printf(
      "restart: %zu calls in 68 s: %d failed, %d another call's answer, %d own answers after the "
      "restart, the first at %.1f s\n",
      calls.size(), failed, other, own_after, first_own_after);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "own": only the own-answer rows and the restart; default: the earlier cases.
  if (argc > 1 && std::string(argv[1]) == "own") {
    std::vector<std::thread> rows;
    for (const bool plan : {true, false}) {
      for (const int ms : {500, 2500, 6500, 7000, 8000, 10500, 11000, 13000, 20000}) {
        rows.emplace_back([plan, ms] { OwnAnswers(plan, ms, 0); });
      }
    }
    rows.emplace_back([] { OwnAnswers(true, 500, 7000); });
    rows.emplace_back([] { OwnAnswers(false, 2500, 11000); });
    rows.emplace_back([] { Restart(); });
    for (auto& row : rows) row.join();
    return 0;
  }
  std::thread late5([] { LateReplies(5000); });
  std::thread late7([] { LateReplies(7000); });
  std::thread lost([] { OneLostReply(); });
  std::thread gone([] { RobotGone(); });
  late5.join();
  late7.join();
  lost.join();
  gone.join();
  Threads();
  return 0;
}
