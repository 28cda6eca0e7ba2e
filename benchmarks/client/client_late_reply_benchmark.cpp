// Remote calls against a robot that answers late, loses a reply or goes away, at the real 2 s
// time-out and three attempts, through the client core and the in-process simulated robot
// (which answers each channel in order). Prints one line per call on stdout:
//   late replies: the work-coordinate poses of Table, Fixture, Table, Fixture with procedure 53
//     answered 5 s and 7 s late: own answer, failure, or another call's answer, and the time;
//   one lost reply: the poses with one reply lost, and the time each call took;
//   robot gone: after 7 s delays, the time a call takes to fail once the robot has gone;
//   threads: 8 threads, two pose calls each at 2.5 s delays, started 100 ms apart: the longest
//     call and whether each call got the channel in the order it asked.
//
// Run inside scripts/netns-run (takes about four minutes).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/operations_rpc.h"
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

  Bench() {
    robot = std::make_unique<norvak::sim::SimRobot>(norvak::sim::SimRobotOptions::ForTests());
    node = std::make_unique<norvak::middleware::DefaultNode>("norvak_oxa_default_node", 0, 10,
                                                             std::vector<std::string>{"127.0.0.1"});
    ops.Init(*node, robot->topic_suffix());
    std::string version;
    for (int i = 0; i < 10 && ops.RequestServerVersion(version).code != 100000; ++i) {
    }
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

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
