// A robot that hangs (its process stopped: it answers nothing, and its readers stay matched until
// its lease runs out) is replaced by a new robot process of the same serial: the first call made
// once the new robot says it is up must be answered, and no later call may fail for it.
//
// BM_FirstQueryToAReplacedRobot, 40 rounds on the data-query channel: the robot answers a query;
// it hangs; a query fails; a new robot process starts; a query is made as soon as it is up; the
// hung one is killed. Counters: the rounds, the share of first queries answered and their median
// time, in ms. The anchor is the next query to the same robot (it has answered by then): its
// median time, and the ratio.
//
// BM_FirstOperationCallAfterReplacement and BM_FirstDataQueryAfterReplacement, 120 rounds each,
// on the operation channel (a work coordinate's pose, as WorkCoord::pose asks for it) and on the
// data-query channel (plan information, as Robot::plan_info asks for it). Each round: the robot
// hangs; two calls are written to it and fail; a new robot process of the serial starts; the
// first call is made as soon as it says it is up (at_start 1: as it starts, without waiting for
// that); the hung one is killed; three more calls follow. The calls go through the channel's
// request/reply client set up as the client's service sets it up (topic, matching by echoed id,
// barriers; per call the service's writes and wait), so that the two calls to the hung robot can
// wait less than a whole call (hung_wait_ms, one write each; their writes still end longer
// before the new robot's reader is reported than the DDS library may take to report it). The
// robots are this program run with kRobotFlag: the simulated robot, whose answers tell the calls
// apart (a pose request also carries the call's number as an integer, which the robot's table
// ignores).
// Counters:
//   first_1st_write    first calls answered within their first wait (by the first write, or by
//                      one written again within that wait when the robot appeared)
//   first_later_write  first calls answered only after a later write (2 s later and more)
//   first_failed       first calls not answered at all
//   missed_received    of the first calls not answered within their first wait, those whose
//                      request had reached the new robot: its answer to it did not answer the call
//   first_p50_ms, first_max_ms  time of the first calls answered
//   later_failed       of the three calls after the first one, those not answered
//   wrong              calls that returned an answer made for another call (a pose is the asked
//                      work coordinate's and carries the call's number; plan information carries
//                      the time the robot made it, which must not be before the call began); each
//                      is also printed on stderr with its round and call
//   wrong_first        of those, the first calls
//   unmarked           answers made before the new robot marked its answers (at_start 1 only):
//                      a pose is checked by its values alone, plan information not at all
//   hung_answered      calls to the hung robot answered (none can be)
//   anchor_p50_ms      the next call after the first one (the robot has answered by then)
//
// Run inside scripts/netns-run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "benchmarks/client/sim_process.h"
#include "client/operations_rpc.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "middleware/peer_process.h"
#include "sim/sim_robot.h"

namespace {

using norvak::bench::Clock;
using norvak::bench::Percentile;
using norvak::bench::SimProcess;

constexpr int kRounds = 40;
constexpr int kReplacements = 120;
// Calls written to the robot once it hangs, and the calls after the first one to its replacement.
constexpr int kHungCalls = 2;
constexpr int kLaterCalls = 3;
// The wait of each call to the hung robot: longer than the time the DDS library may take to
// report a new reader (ReplyLedger::kReportDelayMs), as a whole call of either channel is.
constexpr int kHungWaitMs = 600;
// This program started with it runs as a robot instead (RunRobot).
constexpr const char* kRobotFlag = "--replacement-robot";
// What a work coordinate's pose is asked with, and the first value of the simulated robot's two
// work coordinates.
constexpr std::uint16_t kPoseProcedure = 53;
constexpr float kTableX = 0.5f;
constexpr float kFixtureX = 0.6f;
// Plan information's request id.
constexpr std::uint16_t kPlanInfoRequest = 3;
constexpr const char* kAnswerPrefix = "answer ";

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::int64_t SteadyNanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string SelfPath() {
  char exe[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  return len > 0 ? std::string(exe, static_cast<std::size_t>(len)) : std::string();
}

// ---- The robot ----------------------------------------------------------------------------

// The simulated robot as norvak_sim_robot runs it (streams at 100 Hz), marking its answers so that
// each call's own answer is known: a pose request that carries the call's number n as its one
// integer is answered with the integers (n, copies of it the robot got so far) besides the pose;
// plan information names in its first entry "answer <steady-clock ns when made> <plan queries the
// robot got so far>". The marks are added once the robot is made: an answer made in its first
// moments carries none. Prints "ready" once up, stops on SIGINT or SIGTERM.
int RunRobot(int argc, char** argv) {
  std::string serial;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--serial") == 0) serial = argv[i + 1];
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  norvak::sim::SimRobotOptions options;
  options.serial = serial;
  options.rt_states_rate_hz = 100.0;
  options.basic_data_rate_hz = 100.0;
  // Declared before the robot, whose threads run the hooks until it is gone.
  std::mutex mutex;
  std::map<std::int32_t, std::int32_t> copies;
  std::atomic<int> plan_queries{0};
  std::unique_ptr<norvak::sim::SimRobot> made;
  try {
    made = std::make_unique<norvak::sim::SimRobot>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robot: %s\n", e.what());
    return 1;
  }
  norvak::sim::SimRobot& robot = *made;
  robot.SetOperationReplyHook(kPoseProcedure, [&](const oxa_msgs::msg::RPCRequest& request,
                                                  oxa_msgs::msg::RPCReply& reply) {
    if (request.int_args.size() != 1) return;
    const std::int32_t n = request.int_args[0];
    std::int32_t copy = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      copy = ++copies[n];
    }
    reply.int_container = {n, copy};
  });
  robot.SetQueryReplyHook(kPlanInfoRequest, [&](const norvak_vyk_msgs::msg::RPCRequest&,
                                                norvak_vyk_msgs::msg::RPCReply& reply) {
    if (reply.string_container.empty()) return;
    reply.string_container[0] = kAnswerPrefix + std::to_string(SteadyNanos(Clock::now())) + " " +
                                std::to_string(++plan_queries);
  });
  std::printf("ready serial=%s\n", serial.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

// ---- The client's side ------------------------------------------------------------------------

struct CallResult {
  bool answered = false;      // an answer the service would take (success, the expected layout)
  bool wrong = false;         // the answer was made for another call
  double made_before_ms = 0;  // plan information: how long before the call began it was made
  bool unmarked = false;      // made before the robot marked its answers: checked by content only
  int copies = 0;             // the robot's count in the answer (see RunRobot)
  double ms = 0;
};

// The operation channel's client, as OperationsRPC::Init makes it; calls as RequestWorkCoordPose.
class OperationChannel {
 public:
  using Client = norvak::oxa_impl::OperationsRPC::RpcClient;
  static constexpr int kAttempts = norvak::oxa_impl::OperationsRPC::kAttempts;
  static constexpr double kWaitSec = norvak::oxa_impl::OperationsRPC::kTimeoutSec;

  OperationChannel(eprosima::fastdds::dds::DomainParticipant* participant,
                   const std::string& suffix)
      : client_(participant, "norvak_oxa/RPC/" + suffix) {
    constexpr std::uint16_t kBarriers[] = {3, 36, 54, 40};  // as OperationsRPC's
    client_.MatchRepliesBy(Client::ByEchoedId(&oxa_msgs::msg::RPCRequest::procedure_id,
                                              &oxa_msgs::msg::RPCReply::procedure_id, kBarriers));
  }

  CallResult Call(double wait_sec, int attempts) {
    // The robot's two work coordinates in turn, so that an answer made for the call before shows
    // in the pose itself too (an answer made before the robot marks its answers carries no number).
    const int n = ++calls_;
    const bool table = n % 2 == 0;
    oxa_msgs::msg::RPCRequest request;
    request.procedure_id = kPoseProcedure;
    request.string_args = {table ? "Table" : "Fixture"};
    request.int_args = {n};
    oxa_msgs::msg::RPCReply reply;
    const auto answers = [](const oxa_msgs::msg::RPCReply& candidate) {
      return candidate.procedure_id == kPoseProcedure;
    };
    CallResult result;
    const auto start = Clock::now();
    const bool got = client_.SendRequestAndGetReply(request, reply, wait_sec, answers, attempts);
    result.ms = Millis(Clock::now() - start);
    if (!got || !reply.success || reply.float_container.size() != 7) return result;
    result.answered = true;
    const float x = table ? kTableX : kFixtureX;
    const auto& marks = reply.int_container;
    result.unmarked = marks.size() != 2;
    result.wrong = reply.float_container[0] != x || (!result.unmarked && marks[0] != n);
    result.copies = result.unmarked ? 0 : marks[1];
    return result;
  }

 private:
  Client client_;
  int calls_ = 0;
};

// The data-query channel's client, as VYKDataRpc::Init makes it; calls as RequestPlanInfo.
class DataQueryChannel {
 public:
  using Client = norvak::oxa_impl::VYKDataRpc::RpcClient;
  static constexpr int kAttempts = 1;
  static constexpr double kWaitSec = norvak::oxa_impl::VYKDataRpc::kTimeoutSec;

  DataQueryChannel(eprosima::fastdds::dds::DomainParticipant* participant,
                   const std::string& suffix)
      : client_(participant, "norvak_vyk/non_stream_rpc/" + suffix) {
    constexpr std::uint16_t kBarriers[] = {2, 3, 8};  // as VYKDataRpc's
    client_.MatchRepliesBy(Client::ByEchoedId(&norvak_vyk_msgs::msg::RPCRequest::request_id,
                                              &norvak_vyk_msgs::msg::RPCReply::request_id,
                                              kBarriers));
  }

  CallResult Call(double wait_sec, int attempts) {
    norvak_vyk_msgs::msg::RPCRequest request;
    request.request_id = kPlanInfoRequest;
    norvak_vyk_msgs::msg::RPCReply reply;
    const auto answers = [](const norvak_vyk_msgs::msg::RPCReply& candidate) {
      return candidate.request_id == kPlanInfoRequest;
    };
    CallResult result;
    const auto start = Clock::now();
    const bool got = client_.SendRequestAndGetReply(request, reply, wait_sec, answers, attempts);
    result.ms = Millis(Clock::now() - start);
    if (!got || !reply.success || reply.string_container.size() != 8) return result;
    result.answered = true;
    long long made_ns = 0;
    int copies = 0;
    const std::string& first = reply.string_container[0];
    if (first.empty()) {
      result.unmarked = true;  // no plan runs: the robot's answer before it marked its answers
      return result;
    }
    if (first.rfind(kAnswerPrefix, 0) != 0 ||
        std::sscanf(first.c_str() + std::strlen(kAnswerPrefix), "%lld %d", &made_ns, &copies) !=
            2) {
      result.wrong = true;  // not this robot's answer to a plan query
      return result;
    }
    result.wrong = made_ns < SteadyNanos(start);
    result.made_before_ms = static_cast<double>(SteadyNanos(start) - made_ns) / 1e6;
    result.copies = copies;
    return result;
  }

 private:
  Client client_;
};

template <class Channel>
void FirstCallAfterReplacement(benchmark::State& state) {
  const double hung_wait_sec = static_cast<double>(state.range(0)) / 1000.0;
  const bool call_at_start = state.range(1) != 0;
  const std::string self = SelfPath();
  const std::vector<std::string> robot_args = {kRobotFlag};
  const std::string serial = norvak::sim::UniqueSerial();
  std::string suffix = serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  auto robot = std::make_unique<SimProcess>(serial, robot_args, self);
  norvak::middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  Channel channel(node.participant(), suffix);
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) up = channel.Call(Channel::kWaitSec, 1).answered;
  if (!up) {
    state.SkipWithError("the robot did not answer");
    return;
  }
  int rounds = 0;
  int hung_answered = 0;
  int first_1st_write = 0;
  int first_later_write = 0;
  int first_failed = 0;
  int missed_received = 0;
  int later_failed = 0;
  int wrong = 0;
  int wrong_first = 0;
  int unmarked = 0;
  // Counts a wrong answer and tells which call got it.
  const auto count_wrong = [&wrong](const CallResult& result, int round, const char* call) {
    if (!result.wrong) return;
    ++wrong;
    std::fprintf(stderr, "wrong answer: round %d, %s call (%.1f ms, made %.1f ms before it)\n",
                 round, call, result.ms, result.made_before_ms);
  };
  std::vector<double> first_ms;
  std::vector<double> anchor_ms;
  const double first_wait_ms = Channel::kWaitSec * 1000.0;
  for (auto _ : state) {
    for (int round = 0; round < kReplacements; ++round, ++rounds) {
      robot->Hang();
      for (int i = 0; i < kHungCalls; ++i) {
        const CallResult hung = channel.Call(hung_wait_sec, 1);
        hung_answered += hung.answered ? 1 : 0;
        count_wrong(hung, round, "hung");
      }
      std::unique_ptr<SimProcess> replacement;
      CallResult first;
      if (call_at_start) {
        std::thread start(
            [&] { replacement = std::make_unique<SimProcess>(serial, robot_args, self); });
        first = channel.Call(Channel::kWaitSec, Channel::kAttempts);
        start.join();
      } else {
        replacement = std::make_unique<SimProcess>(serial, robot_args, self);
        first = channel.Call(Channel::kWaitSec, Channel::kAttempts);
      }
      robot = std::move(replacement);
      count_wrong(first, round, "first");
      unmarked += first.unmarked ? 1 : 0;
      wrong_first += first.wrong ? 1 : 0;
      if (first.answered) {
        first_ms.push_back(first.ms);
        if (first.ms < first_wait_ms) {
          ++first_1st_write;
        } else {
          ++first_later_write;
          // The robot answers each copy it gets: an answer to its second copy or later means
          // its answer to an earlier one did not answer the call.
          missed_received += first.copies >= 2 ? 1 : 0;
        }
      } else {
        ++first_failed;
      }
      for (int i = 0; i < kLaterCalls; ++i) {
        const CallResult later = channel.Call(Channel::kWaitSec, Channel::kAttempts);
        count_wrong(later, round, i == 0 ? "second" : i == 1 ? "third" : "fourth");
        unmarked += later.unmarked ? 1 : 0;
        later_failed += later.answered ? 0 : 1;
        if (i == 0 && later.answered) {
          anchor_ms.push_back(later.ms);
          // A plan query counts every plan query the robot got: more than one before this
          // one means the failed first query had reached it.
          if (!first.answered && later.copies >= 2) ++missed_received;
        }
      }
    }
  }
  state.counters["rounds"] = rounds;
  state.counters["first_1st_write"] = first_1st_write;
  state.counters["first_later_write"] = first_later_write;
  state.counters["first_failed"] = first_failed;
  state.counters["missed_received"] = missed_received;
  state.counters["first_p50_ms"] = Percentile(first_ms, 0.5);
  state.counters["first_max_ms"] =
      first_ms.empty() ? 0.0 : *std::max_element(first_ms.begin(), first_ms.end());
  state.counters["later_failed"] = later_failed;
  state.counters["wrong"] = wrong;
  state.counters["wrong_first"] = wrong_first;
  state.counters["unmarked"] = unmarked;
  state.counters["hung_answered"] = hung_answered;
  state.counters["anchor_p50_ms"] = Percentile(anchor_ms, 0.5);
  state.counters["first_per_anchor"] = Percentile(first_ms, 0.5) / Percentile(anchor_ms, 0.5);
}

void BM_FirstOperationCallAfterReplacement(benchmark::State& state) {
  FirstCallAfterReplacement<OperationChannel>(state);
}
void BM_FirstDataQueryAfterReplacement(benchmark::State& state) {
  FirstCallAfterReplacement<DataQueryChannel>(state);
}
BENCHMARK(BM_FirstOperationCallAfterReplacement)
    ->ArgNames({"hung_wait_ms", "at_start"})
    ->Args({kHungWaitMs, 0})
    ->Args({kHungWaitMs, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_FirstDataQueryAfterReplacement)
    ->ArgNames({"hung_wait_ms", "at_start"})
    ->Args({kHungWaitMs, 0})
    ->Args({kHungWaitMs, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_FirstQueryToAReplacedRobot(benchmark::State& state) {
  const std::string serial = norvak::sim::UniqueSerial();
  std::string suffix = serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  auto robot = std::make_unique<SimProcess>(serial, std::vector<std::string>{"--rate-hz", "100"});
  norvak::middleware::DefaultNode node("norvak_oxa_default_node", 0, 10, {"127.0.0.1"});
  norvak::oxa_impl::VYKDataRpc data;
  if (data.Init(node, suffix).code != 100000) {
    state.SkipWithError("the client did not start");
    return;
  }
  std::vector<std::string> states;
  for (int i = 0; i < 20 && data.RequestPtStates(states).code != 100000; ++i) {
  }
  std::vector<double> first_ms;
  std::vector<double> anchor_ms;
  int rounds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round, ++rounds) {
      robot->Hang();
      (void)data.RequestPtStates(states);
      auto replacement =
          std::make_unique<SimProcess>(serial, std::vector<std::string>{"--rate-hz", "100"});
      const auto start = Clock::now();
      if (data.RequestPtStates(states).code == 100000) {
        first_ms.push_back(Millis(Clock::now() - start));
      }
      robot = std::move(replacement);
      const auto anchor = Clock::now();
      if (data.RequestPtStates(states).code == 100000) {
        anchor_ms.push_back(Millis(Clock::now() - anchor));
      }
    }
  }
  state.counters["rounds"] = rounds;
  state.counters["first_answered"] = static_cast<double>(first_ms.size()) / rounds;
  state.counters["first_p50_ms"] = Percentile(first_ms, 0.5);
  state.counters["anchor_p50_ms"] = Percentile(anchor_ms, 0.5);
  state.counters["first_per_anchor"] = Percentile(first_ms, 0.5) / Percentile(anchor_ms, 0.5);
}
BENCHMARK(BM_FirstQueryToAReplacedRobot)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kRobotFlag) == 0) return RunRobot(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
