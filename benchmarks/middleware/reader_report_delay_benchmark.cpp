// How long after the DDS library starts sending to a new reader does it report that reader to
// the writer's listener? The request/reply client counts, for a reader reported, the writes that
// ended at most ReplyLedger::kReportDelayMs before the report (besides those being written): this
// measures the delay that bound must cover, against the bound itself (the ratio).
//
// A writer writes numbered requests without pause (about one every 100 us); a peer process (this
// binary with --peer=NAME) is started, and its reader sends back the number of the first request
// it gets. Both keep thousands of samples, so a write the peer's reader missed while it did not
// know the writer yet is sent again: the first number is the first write made after the library
// added the reader (it sends none made before). The library added the reader after write first-1
// entered its history and before write first ended; so the report came at most (report - begin
// of write first-1) after the add: that is the figure. Each round starts a new peer process and
// ends it. Run inside scripts/netns-run; run it beside a load to see what a loaded machine gives.
#include "middleware/default_node.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "middleware/reply_ledger.h"
#include "peer_process.h"
#include "probe_message.h"
#include "test_support.h"

#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using norvak::bench::Clock;
using norvak::bench::Micros;
using norvak::bench::Percentile;
using norvak_test::msg::Probe;
using norvak_test::msg::ProbePubSubType;

// Samples kept by both ends: far more than are written before a new reader knows the writer.
constexpr int kDepth = 5000;

int RunPeer(const std::string& name) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  {
    norvak::middleware::DefaultNode node("bench_report_peer", 0, norvak_test::kTestDomain,
                                         norvak_test::kLoopbackOnly);
    norvak::middleware::FastDDSPublisher<ProbePubSubType> replies(node.participant(),
                                                                  name + "_reply");
    replies.InitializeDefaultProfile(kDepth);
    // Sent again and again: the writer side's reader may match the reply writer only later.
    Probe request;
    std::atomic<std::uint32_t> first{0};
    norvak::middleware::FastDDSSubscriber<ProbePubSubType> requests(
        node.participant(), name + "_request",
        [&] {
          std::uint32_t none = 0;
          first.compare_exchange_strong(none, request.id);
        },
        &request, 1);
    requests.InitializeDefaultProfile(kDepth);
    const timespec period{0, 10 * 1000 * 1000};
    while (sigtimedwait(&term, nullptr, &period) != SIGTERM) {
      Probe reply;
      reply.id = first;
      if (reply.id != 0) replies.Write(reply);
    }
  }
  return 0;
}

// The writer side: numbered writes with their times, the time each reader was reported, and the
// first number each round's peer echoed.
class Writer {
 public:
  explicit Writer(const std::string& name)
      : node_("bench_report_writer", 0, norvak_test::kTestDomain, norvak_test::kLoopbackOnly),
        requests_(node_.participant(), name + "_request"),
        replies_(
            node_.participant(), name + "_reply", [this] { OnReply(); }, &reply_, 1) {
    requests_.OnReaderMatched(
        [this](const norvak::middleware::ReaderHandle&, norvak::middleware::MatchChange change) {
          if (change == norvak::middleware::MatchChange::kGone) return;
          std::lock_guard<std::mutex> lock(mutex_);
          reported_ = Clock::now();
        });
    requests_.InitializeDefaultProfile(kDepth);
    replies_.InitializeDefaultProfile(kDepth);
    thread_ = std::thread([this] { Run(); });
  }
  ~Writer() {
    stop_ = true;
    thread_.join();
  }

  void StartRound() {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.reset();
    first_ = 0;
  }

  // The delay's upper bound for this round, once both the report and the first echo came.
  std::optional<double> DelayMicros() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reported_ || first_ < 2 || first_ - 1 > times_.size()) return std::nullopt;
    return Micros(*reported_ - times_[first_ - 2].first);
  }

 private:
  void Run() {
    Probe request;
    while (!stop_) {
      const auto begin = Clock::now();
      request.id = ++written_;
      requests_.Write(request);
      const auto end = Clock::now();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.emplace_back(begin, end);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  void OnReply() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_ == 0) first_ = reply_.id;
  }

  norvak::middleware::DefaultNode node_;
  norvak::middleware::FastDDSPublisher<ProbePubSubType> requests_;
  norvak::middleware::FastDDSSubscriber<ProbePubSubType> replies_;
  Probe reply_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> times_;
  std::optional<Clock::time_point> reported_;
  std::uint32_t first_ = 0;
  std::uint32_t written_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ReaderReportDelay(benchmark::State& state) {
  const std::string name = norvak_test::UniqueName("report_delay");
  Writer writer(name);
  std::vector<double> delays;
  int missed = 0;
  for (auto _ : state) {
    writer.StartRound();
    const pid_t peer = norvak::bench::SpawnSelf("--peer=" + name);
    const auto end = Clock::now() + std::chrono::seconds(20);
    std::optional<double> delay;
    while (!delay && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      delay = writer.DelayMicros();
    }
    norvak::bench::StopPeer(peer);
    if (delay) {
      delays.push_back(*delay);
    } else {
      ++missed;
    }
  }
  const double bound_us = 1000.0 * norvak::middleware::ReplyLedger::kReportDelayMs;
  state.counters["p50_us"] = Percentile(delays, 0.5);
  state.counters["p99_us"] = Percentile(delays, 0.99);
  state.counters["max_us"] = Percentile(delays, 1.0);
  state.counters["bound_us"] = bound_us;
  state.counters["max_per_bound"] = Percentile(delays, 1.0) / bound_us;
  state.counters["rounds_unmeasured"] = missed;
}
BENCHMARK(BM_ReaderReportDelay)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--peer=", 7) == 0) return RunPeer(argv[1] + 7);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
