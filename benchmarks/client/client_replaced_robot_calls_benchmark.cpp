// Calls made back to back while the robot process is killed (SIGKILL) and a new one of the same
// serial is started at once, and requests that change the robot, counted where the robot runs
// them. The robots are this program run with kRobotFlag: the simulated robot, which appends one
// line per work-coordinate update it runs (procedure 51) to a file, with the update's first pose
// value, which each call makes unique.
//
// BM_PollsAcrossAKill/kind: one thread polls the robot back to back; the robot is killed and
// replaced; the calls of the `window_s` seconds after the kill are counted. kind 0: the user's
// API in plan execution (Robot::plan_info, Robot::primitive_states, Model::configuration_score in
// turn); kind 1: the data-query client's read-only queries 2, 3 and 8 in turn; kind 2: the
// operation client's read-only list procedures 3, 36, 54 and 40 in turn.
// Counters:
//   answered       calls begun after the kill and answered within the window
//   failed         calls begun after the kill that failed within the window
//   first_answer_s time from the kill to the end of the first call answered (the window when
//                  none was)
//   anchor_ms      median time of the calls answered before the kill
//
// BM_JoinedThenAllButNewestKilled/kind/window_s/joining: as BM_PollsAcrossAKill (kinds 1 and 2),
// but `joining` robots of the serial start at once beside the first, all answer for 2 s, and then
// every one but the newest is killed; the same counters, from the kill, and kills_s, the time
// the kills took (each waits for its process to end).
//
// BM_UpdatesAcrossRestarts/restarts: four threads call WorkCoord::Update back to back, beside one
// thread asking for a work coordinate's pose and one for the primitive states, while the robot
// process is killed and replaced `restarts` times, `run_ms` apart (the anchor: no restart, one
// run of 20 s). Counters:
//   updates_ok     Update calls that returned (their callers saw one success)
//   updates_failed Update calls that threw
//   updates_per_s  Update calls returned per second
//   runs           updates the robot processes ran (summed over every process)
//   ran_twice      updates that ran two or more times although their call returned once
//   ran_twice_failed  updates run two or more times whose call threw
//
// BM_DelayedFirstReplies/trials: the robot is replaced by one of the same serial (in-process)
// that holds its first reply to each of procedures 3, 36, 54, 40 (the barriers) and 51 back for
// 300 ms, and the operation client calls procedure 51 at once, while the robot is new.
// Counters: trials, ran_twice (trials whose update the robot ran more than once), failed (calls
// that failed), runs (updates run in all).
//
// BM_PausedPastLease: the robot process is stopped (SIGSTOP); a procedure-51 call is made and
// fails after its three waits; the robot goes on 25 s after it stopped, past its participant's
// lease (20 s). Counters: failed (1 when the call failed), runs (times the robot ran it).
//
// The anchor of each is the state before the reply ledger's change; it cannot run in this
// binary: build this file against the earlier commit (see benchmarks/RESULTS.md).
// Run inside scripts/netns-run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "api/model.h"
#include "api/robot.h"
#include "api/work_coord.h"
#include "benchmarks/client/sim_process.h"
#include "client/operations_rpc.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "sim/sim_robot.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvak::bench::SimProcess;

constexpr const char* kRobotFlag = "--calls-robot";
constexpr std::uint16_t kUpdateProcedure = 51;
constexpr int kOk = 100000;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string SelfPath() {
  char exe[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  return len > 0 ? std::string(exe, static_cast<std::size_t>(len)) : std::string();
}

std::string Suffix(std::string serial) {
  std::replace(serial.begin(), serial.end(), '-', '_');
  return serial;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// ---- The robot ----------------------------------------------------------------------------

// The simulated robot (streams at 100 Hz). --in-plan: it starts in plan execution with a
// program running. --runs FILE: one line per update it runs, with the update's first pose value.
// Prints "ready" once up, stops on SIGINT or SIGTERM.
int RunRobot(int argc, char** argv) {
  std::string serial;
  std::string runs_path;
  bool in_plan = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc) serial = argv[++i];
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs_path = argv[++i];
    if (std::strcmp(argv[i], "--in-plan") == 0) in_plan = true;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // One write per line with O_APPEND: every process's lines stay whole, and a line written
  // before a SIGKILL is kept.
  const int runs_fd =
      runs_path.empty() ? -1 : open(runs_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  norvak::sim::SimRobotOptions options;
  options.serial = serial;
  options.rt_states_rate_hz = 100.0;
  options.basic_data_rate_hz = 100.0;
  std::unique_ptr<norvak::sim::SimRobot> robot;
  try {
    robot = std::make_unique<norvak::sim::SimRobot>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robot: %s\n", e.what());
    return 1;
  }
  if (in_plan) {
    robot->SetCtrlMode(7);
    robot->SetProgramRunning(true);
  }
  if (runs_fd >= 0) {
    robot->SetOperationReplyHook(
        kUpdateProcedure, [runs_fd](const oxa_msgs::msg::RPCRequest& request, auto&) {
          if (request.float_args.empty()) return;
          const std::string line = std::to_string(static_cast<long>(request.float_args[0])) + "\n";
          (void)!write(runs_fd, line.data(), line.size());
        });
  }
  std::printf("ready serial=%s\n", serial.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  robot.reset();
  if (runs_fd >= 0) close(runs_fd);
  return 0;
}

// Update id -> times a robot ran it, from a runs file.
std::map<long, int> ReadRuns(const std::string& path) {
  std::map<long, int> runs;
  std::ifstream in(path);
  long id = 0;
  while (in >> id) ++runs[id];
  return runs;
}

std::string RunsPath(const std::string& serial) {
  return "/tmp/norvak-runs-" + serial + ".txt";
}

// ---- Polls across a kill ------------------------------------------------------------------

struct Call {
  Clock::time_point begin;
  Clock::time_point end;
  bool answered;
};

// A poller's callers of one kind (see the header), each returning whether its call was answered,
// with what they call through.
struct Callers {
  std::unique_ptr<norvak::oxa::Robot> api;
  std::unique_ptr<norvak::oxa::Model> model;
  std::unique_ptr<norvak::middleware::DefaultNode> node;
  norvak::oxa_impl::VYKDataRpc data;
  norvak::oxa_impl::OperationsRPC ops;
  std::vector<std::function<bool()>> calls;

  // Throws when the client cannot be set up.
  Callers(int kind, const std::string& serial) {
    if (kind == 0) {
      api = std::make_unique<norvak::oxa::Robot>(serial, std::vector<std::string>{"127.0.0.1"},
                                                 false);
      model = std::make_unique<norvak::oxa::Model>(*api);
      const auto guarded = [](auto call) {
        return [call]() {
          try {
            call();
            return true;
          } catch (const std::exception&) {
            return false;
          }
        };
      };
      calls.push_back(guarded([this] { (void)api->plan_info(); }));
      calls.push_back(guarded([this] { (void)api->primitive_states(); }));
      calls.push_back(guarded([this] { (void)model->configuration_score(); }));
      return;
    }
    node = std::make_unique<norvak::middleware::DefaultNode>("norvak_oxa_default_node", 0, 10,
                                                             std::vector<std::string>{"127.0.0.1"});
    if (kind == 1) {
      if (data.Init(*node, Suffix(serial)).code != kOk) throw std::runtime_error("init");
      calls.push_back([this] {
        std::vector<std::string> list;
        return data.RequestPtStates(list).code == kOk;
      });
      calls.push_back([this] {
        std::vector<std::string> list;
        return data.RequestStringList(3, list).code == kOk;
      });
      calls.push_back([this] {
        std::array<double, 3> a{}, b{};
        return data.RequestManipulability(a, b).code == kOk;
      });
      return;
    }
    if (ops.Init(*node, Suffix(serial)).code != kOk) throw std::runtime_error("init");
    for (const std::uint16_t id : {3, 36, 54, 40}) {
      calls.push_back([this, id] {
        std::vector<std::string> list;
        return ops.RequestStringList(id, list).code == kOk;
      });
    }
  }
  Callers(const Callers&) = delete;
  Callers& operator=(const Callers&) = delete;
};

// Polls the robot back to back while `change` replaces it (returning when it did); counts the
// calls of the `window` after that as BM_PollsAcrossAKill's counters.
template <typename Change>
void PollAcross(benchmark::State& state, int kind, const std::string& serial,
                std::chrono::seconds window, Change change) {
  std::unique_ptr<Callers> callers;
  try {
    callers = std::make_unique<Callers>(kind, serial);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto& calls = callers->calls;
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) up = calls[0]();
  if (!up) {
    state.SkipWithError("the robot did not answer");
    return;
  }
  std::vector<Call> made;
  std::mutex mutex;
  std::atomic<bool> stop{false};
  Clock::time_point changed;
  for (auto _ : state) {
    std::thread poller([&] {
      for (std::size_t i = 0; !stop.load(); ++i) {
        const auto begin = Clock::now();
        const bool answered = calls[i % calls.size()]();
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back({begin, Clock::now(), answered});
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    changed = change();
    std::this_thread::sleep_until(changed + window);
    stop = true;
    poller.join();
  }
  int answered = 0;
  int failed = 0;
  double first_answer_s = Seconds(window);
  std::vector<double> anchor_ms;
  for (const Call& call : made) {
    if (call.end <= changed) {
      if (call.answered) anchor_ms.push_back(Seconds(call.end - call.begin) * 1000.0);
      continue;
    }
    if (call.begin < changed || call.end > changed + window) continue;
    if (call.answered) {
      ++answered;
      first_answer_s = std::min(first_answer_s, Seconds(call.end - changed));
    } else {
      ++failed;
    }
  }
  state.counters["answered"] = answered;
  state.counters["failed"] = failed;
  state.counters["first_answer_s"] = first_answer_s;
  state.counters["anchor_ms"] = Median(anchor_ms);
}

void BM_PollsAcrossAKill(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string self = SelfPath();
  const std::string serial = norvak::sim::UniqueSerial();
  std::vector<std::string> robot_args = {kRobotFlag};
  if (kind == 0) robot_args.push_back("--in-plan");
  auto robot = std::make_unique<SimProcess>(serial, robot_args, self);
  PollAcross(state, kind, serial, std::chrono::seconds(state.range(1)), [&] {
    const auto killed = Clock::now();
    robot->Kill();
    robot = std::make_unique<SimProcess>(serial, robot_args, self);
    return killed;
  });
}
BENCHMARK(BM_PollsAcrossAKill)
    ->ArgNames({"kind", "window_s"})
    ->Args({0, 40})
    ->Args({1, 40})
    ->Args({2, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// `joining` robots of the serial start at once beside the first while the poller goes on; then
// every one but the newest to say it is up is killed, the first among them. The window counts
// from the kill.
void BM_JoinedThenAllButNewestKilled(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int joining = static_cast<int>(state.range(2));
  const std::string self = SelfPath();
  const std::string serial = norvak::sim::UniqueSerial();
  const std::vector<std::string> robot_args = {kRobotFlag};
  auto first = std::make_unique<SimProcess>(serial, robot_args, self);
  std::unique_ptr<SimProcess> newest;
  PollAcross(state, kind, serial, std::chrono::seconds(state.range(1)), [&] {
    std::vector<std::unique_ptr<SimProcess>> joined(static_cast<std::size_t>(joining));
    std::mutex mutex;
    std::vector<std::size_t> up_order;
    std::vector<std::thread> starters;
    for (std::size_t i = 0; i < joined.size(); ++i) {
      starters.emplace_back([&, i] {
        try {
          joined[i] = std::make_unique<SimProcess>(serial, robot_args, self);
        } catch (const std::exception&) {
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        up_order.push_back(i);
      });
    }
    for (std::thread& starter : starters) starter.join();
    // Up a moment together: each robot is matched and has its share of the calls.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto killed = Clock::now();
    first->Kill();
    if (!up_order.empty()) {
      newest = std::move(joined[up_order.back()]);
      for (auto& robot : joined) {
        if (robot) robot->Kill();
      }
    }
    state.counters["kills_s"] = Seconds(Clock::now() - killed);
    return killed;
  });
}
BENCHMARK(BM_JoinedThenAllButNewestKilled)
    ->ArgNames({"kind", "window_s", "joining"})
    ->Args({1, 25, 30})
    ->Args({2, 25, 30})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- Updates across restarts ----------------------------------------------------------------

void BM_UpdatesAcrossRestarts(benchmark::State& state) {
  const int restarts = static_cast<int>(state.range(0));
  const auto run = std::chrono::milliseconds(state.range(1));
  constexpr int kUpdaters = 4;
  const std::string self = SelfPath();
  const std::string serial = norvak::sim::UniqueSerial();
  const std::string runs_path = RunsPath(serial);
  std::remove(runs_path.c_str());
  const std::vector<std::string> robot_args = {kRobotFlag, "--runs", runs_path};
  auto robot = std::make_unique<SimProcess>(serial, robot_args, self);
  std::unique_ptr<norvak::oxa::Robot> api;
  std::unique_ptr<norvak::oxa::WorkCoord> coords;
  try {
    api =
        std::make_unique<norvak::oxa::Robot>(serial, std::vector<std::string>{"127.0.0.1"}, false);
    coords = std::make_unique<norvak::oxa::WorkCoord>(*api);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<long, bool> returned;  // update id -> whether its call returned
  Clock::duration elapsed{};
  for (auto _ : state) {
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kUpdaters; ++t) {
      threads.emplace_back([&, t] {
        // Ids t + 1, t + 1 + kUpdaters, ...: unique, and exact as single-precision reals.
        for (long id = t + 1; !stop.load(); id += kUpdaters) {
          bool ok = true;
          try {
            coords->Update("Table", {static_cast<double>(id), 0, 0, 1, 0, 0, 0});
          } catch (const std::exception&) {
            ok = false;
          }
          std::lock_guard<std::mutex> lock(mutex);
          returned[id] = ok;
        }
      });
    }
    threads.emplace_back([&] {
      while (!stop.load()) {
        try {
          (void)coords->pose("Fixture");
        } catch (const std::exception&) {
        }
      }
    });
    threads.emplace_back([&] {
      while (!stop.load()) {
        try {
          (void)api->primitive_states();
        } catch (const std::exception&) {
        }
      }
    });
    for (int i = 0; i < restarts; ++i) {
      std::this_thread::sleep_for(run);
      robot->Kill();
      robot = std::make_unique<SimProcess>(serial, robot_args, self);
    }
    std::this_thread::sleep_for(run);
    stop = true;
    for (auto& thread : threads) thread.join();
    elapsed = Clock::now() - begin;
  }
  robot.reset();
  const std::map<long, int> runs = ReadRuns(runs_path);
  std::remove(runs_path.c_str());
  int updates_ok = 0, updates_failed = 0, total_runs = 0, ran_twice = 0, ran_twice_failed = 0;
  for (const auto& [id, ok] : returned) {
    (ok ? updates_ok : updates_failed) += 1;
    const auto it = runs.find(id);
    const int n = it == runs.end() ? 0 : it->second;
    if (n >= 2) (ok ? ran_twice : ran_twice_failed) += 1;
  }
  for (const auto& [id, n] : runs) total_runs += n;
  state.counters["restarts"] = restarts;
  state.counters["updates_ok"] = updates_ok;
  state.counters["updates_failed"] = updates_failed;
  state.counters["updates_per_s"] = updates_ok / Seconds(elapsed);
  state.counters["runs"] = total_runs;
  state.counters["ran_twice"] = ran_twice;
  state.counters["ran_twice_failed"] = ran_twice_failed;
}
BENCHMARK(BM_UpdatesAcrossRestarts)
    ->ArgNames({"restarts", "run_ms"})
    ->Args({0, 20000})
    ->Args({30, 1500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- A new robot that answers late ----------------------------------------------------------

void BM_DelayedFirstReplies(benchmark::State& state) {
  const int trials = static_cast<int>(state.range(0));
  const std::string serial = norvak::sim::UniqueSerial();
  norvak::middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  norvak::oxa_impl::OperationsRPC ops;
  norvak::sim::SimRobotOptions options;
  options.serial = serial;
  options.rt_states_rate_hz = 100.0;
  options.basic_data_rate_hz = 100.0;
  auto robot = std::make_unique<norvak::sim::SimRobot>(options);
  if (ops.Init(node, Suffix(serial)).code != kOk) {
    state.SkipWithError("init");
    return;
  }
  std::string version;
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) up = ops.RequestServerVersion(version).code == kOk;
  int ran_twice = 0, failed = 0, runs = 0;
  for (auto _ : state) {
    for (int trial = 0; trial < trials; ++trial) {
      robot.reset();
      robot = std::make_unique<norvak::sim::SimRobot>(options);
      // Its first reply to each id the call may write (the barriers and the update) is late.
      norvak::sim::FaultRule late{norvak::sim::FaultRule::Kind::kDelay};
      late.delay = std::chrono::milliseconds(300);
      late.times = 1;
      for (const std::uint16_t id : {std::uint16_t{3}, std::uint16_t{36}, std::uint16_t{54},
                                     std::uint16_t{40}, kUpdateProcedure}) {
        robot->InjectFault(norvak::sim::Channel::kOperations, id, late);
      }
      norvak::oxa_impl::GeneralCallArgs args;
      args.string_args = {"Table"};
      args.float_args = {static_cast<float>(trial), 0, 0, 1, 0, 0, 0};
      failed += ops.GeneralCall(kUpdateProcedure, args).code == kOk ? 0 : 1;
      // Writes still on their way reach the robot within this.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::size_t n =
          robot->request_count(norvak::sim::Channel::kOperations, kUpdateProcedure);
      runs += static_cast<int>(n);
      ran_twice += n >= 2 ? 1 : 0;
    }
  }
  state.counters["trials"] = trials;
  state.counters["ran_twice"] = ran_twice;
  state.counters["failed"] = failed;
  state.counters["runs"] = runs;
}
BENCHMARK(BM_DelayedFirstReplies)
    ->ArgNames({"trials"})
    ->Arg(14)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- A robot paused past its lease ----------------------------------------------------------

void BM_PausedPastLease(benchmark::State& state) {
  const std::string self = SelfPath();
  const std::string serial = norvak::sim::UniqueSerial();
  const std::string runs_path = RunsPath(serial);
  std::remove(runs_path.c_str());
  auto robot = std::make_unique<SimProcess>(
      serial, std::vector<std::string>{kRobotFlag, "--runs", runs_path}, self);
  norvak::middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  norvak::oxa_impl::OperationsRPC ops;
  if (ops.Init(node, Suffix(serial)).code != kOk) {
    state.SkipWithError("init");
    return;
  }
  std::string version;
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) up = ops.RequestServerVersion(version).code == kOk;
  constexpr long kId = 7;
  int failed = 0;
  for (auto _ : state) {
    robot->Hang();
    const auto hung = Clock::now();
    norvak::oxa_impl::GeneralCallArgs args;
    args.string_args = {"Table"};
    args.float_args = {static_cast<float>(kId), 0, 0, 1, 0, 0, 0};
    failed = ops.GeneralCall(kUpdateProcedure, args).code == kOk ? 0 : 1;
    std::this_thread::sleep_until(hung + std::chrono::seconds(25));
    robot->Resume();
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  robot.reset();
  const auto runs = ReadRuns(runs_path);
  std::remove(runs_path.c_str());
  state.counters["failed"] = failed;
  state.counters["runs"] = runs.count(kId) ? runs.at(kId) : 0;
}
BENCHMARK(BM_PausedPastLease)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kRobotFlag) == 0) return RunRobot(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
