// Operation remote calls between two processes on loopback: OperationsRPC::GeneralCall and the
// 1,000,000-byte file upload and download, each side by side with the raw Fast DDS request/reply
// pair (benchmarks/middleware/raw_dds_pair.h) carrying the same request and reply bytes to the
// same peer process. Every iteration makes one client exchange and one raw exchange, so both see
// the same load. The raw pair keeps the library's defaults (its participant has the system's
// socket buffers), so it shows what the client's transport settings change. Counters, for
// each side: p50, p99 and p99.9 of the round trip in us and p99/p50; CPU per call in us (the
// calling thread plus the side's library threads; each library thread's share is printed on
// stderr); throughput in MB/s; and the client/raw ratio of the medians.
//
// Run inside scripts/netns-run. The binary starts its own peer (itself with --peer=SUFFIX).
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/client/thread_usage.h"
#include "client/crc32.h"
#include "client/operations_rpc.h"
#include "middleware/default_node.h"
#include "middleware/peer_process.h"
#include "middleware/raw_dds_pair.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"

extern char** environ;

namespace {

using norvak::oxa_impl::GeneralCallArgs;
using norvak::oxa_impl::OperationsRPC;
using Request = oxa_msgs::msg::RPCRequest;
using Reply = oxa_msgs::msg::RPCReply;
using RawClient = norvak::bench::RawRequester<oxa_msgs::msg::RPCRequestPubSubType,
                                              oxa_msgs::msg::RPCReplyPubSubType>;
using RawPeer = norvak::bench::RawResponder<oxa_msgs::msg::RPCRequestPubSubType,
                                            oxa_msgs::msg::RPCReplyPubSubType>;
using norvak::bench::Clock;
using norvak::bench::Micros;
using norvak::bench::Percentile;
using norvak::bench::WaitUntilAnswered;

constexpr unsigned int kDomain = 10;
constexpr std::size_t kFileBytes = 1000000;
constexpr uint16_t kUploadId = 61;
constexpr uint16_t kDownloadId = 62;
const char* const kFileName = "bench.traj";

std::vector<uint8_t> FileContents() {
  std::mt19937 gen(42);
  std::vector<uint8_t> bytes(kFileBytes);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// The peer answers like the robot: the id echoed and success; a download also carries the file
// name, the contents and their CRC-32.
std::function<void(const Request&, Reply&)> MakeReplier() {
  auto contents = std::make_shared<const std::vector<uint8_t>>(FileContents());
  const auto crc = static_cast<int32_t>(norvak::oxa_impl::Crc32(*contents));
  return [contents, crc](const Request& request, Reply& reply) {
    reply = Reply();
    reply.procedure_id = request.procedure_id;
    reply.success = true;
    if (request.procedure_id == kDownloadId) {
      reply.string_container = request.string_args;
      reply.raw_bytes_container = *contents;
      reply.int_container = {crc};
    }
  };
}

// The peer stands for the robot, set up as the simulated robot is: UDPv4 on loopback with
// 4 MiB socket buffers, room for a whole 1,000,000-byte upload.
eprosima::fastdds::dds::DomainParticipant* CreatePeerParticipant() {
  namespace dds = eprosima::fastdds::dds;
  dds::DomainParticipantQos qos;
  qos.name() = "bench_rpc_peer";
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.push_back("127.0.0.1");
  udp->sendBufferSize = 4 * 1024 * 1024;
  udp->receiveBufferSize = 4 * 1024 * 1024;
  qos.transport().user_transports.push_back(udp);
  auto* participant =
      dds::DomainParticipantFactory::get_instance()->create_participant(kDomain, qos);
  if (participant == nullptr) throw std::runtime_error("peer participant not created");
  return participant;
}

int RunPeer(const std::string& suffix) {
  auto* participant = CreatePeerParticipant();
  {
    // The peer's asynchronous sending thread starts with its first writer: under SCHED_BATCH it
    // does not preempt the writing thread to busy-wait for the writer's lock (the client's
    // middleware does the same; the simulated robot publishes synchronously).
    const sched_param param{};
    sched_setscheduler(0, SCHED_BATCH, &param);
    RawPeer client_peer(participant, "norvak_oxa/RPC/" + suffix, MakeReplier());
    RawPeer raw_peer(participant, "norvak_bench/raw_rpc/" + suffix, MakeReplier());
    sched_setscheduler(0, SCHED_OTHER, &param);
    // Ends on SIGTERM from the benchmark, or after ten minutes at most.
    std::this_thread::sleep_for(std::chrono::minutes(10));
  }
  norvak::bench::DeleteLoopbackParticipant(participant);
  return 0;
}

struct ClientSide {
  std::unique_ptr<norvak::middleware::DefaultNode> node;
  OperationsRPC ops;
  eprosima::fastdds::dds::DomainParticipant* raw_participant = nullptr;
  std::unique_ptr<RawClient> raw;
  std::set<int> client_threads;  // started by the client's participant and services
  std::set<int> raw_threads;     // started by the raw pair's participant
};
ClientSide* g_client = nullptr;

double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// Reports the library threads of one side: CPU and wake-ups per call, busiest first.
double ReportThreads(const char* side, const std::vector<norvak::bench::ThreadDelta>& rows,
                     std::size_t calls) {
  const double n = calls > 0 ? static_cast<double>(calls) : 1.0;
  std::fprintf(stderr, "  %s library threads (CPU us per call, wake-ups per call):", side);
  for (const auto& row : rows) {
    std::fprintf(stderr, " %d:%.1f/%.2f", row.tid, row.cpu_s * 1e6 / n, row.wakeups / n);
  }
  std::fprintf(stderr, "\n");
  return norvak::bench::TotalCpu(rows) * 1e6 / n;
}

void SetLatencyCounters(benchmark::State& state, const char* side, std::vector<double>& us) {
  const std::string prefix(side);
  const double p50 = Percentile(us, 0.5);
  state.counters[prefix + "_p50_us"] = p50;
  state.counters[prefix + "_p99_us"] = Percentile(us, 0.99);
  state.counters[prefix + "_p999_us"] = Percentile(us, 0.999);
  state.counters[prefix + "_p99/p50"] = p50 > 0 ? Percentile(us, 0.99) / p50 : 0.0;
}

// Times one client call and one raw exchange per iteration and reports both: latency
// percentiles, and CPU per call of the calling thread plus each side's library threads.
void RunSideBySide(benchmark::State& state, const char* what,
                   const std::function<bool()>& client_call, Request& raw_request,
                   std::size_t payload_bytes) {
  Reply raw_reply;
  std::vector<double> client_us;
  std::vector<double> raw_us;
  double client_caller_cpu = 0.0;
  double raw_caller_cpu = 0.0;
  int failures = 0;
  const auto threads0 = norvak::bench::ReadThreadUsage();
  for (auto _ : state) {
    const double c0 = ThreadCpuMicros();
    const auto t0 = Clock::now();
    const bool ok_client = client_call();
    const auto t1 = Clock::now();
    const double c1 = ThreadCpuMicros();
    const bool ok_raw =
        g_client->raw->Exchange(raw_request, raw_reply, std::chrono::milliseconds(2000));
    const auto t2 = Clock::now();
    client_caller_cpu += c1 - c0;
    raw_caller_cpu += ThreadCpuMicros() - c1;
    if (ok_client) client_us.push_back(Micros(t1 - t0));
    if (ok_raw) raw_us.push_back(Micros(t2 - t1));
    failures += !ok_client + !ok_raw;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const auto threads1 = norvak::bench::ReadThreadUsage();
  const std::size_t calls = static_cast<std::size_t>(state.iterations());
  std::fprintf(stderr, "%s:\n", what);
  const double client_lib = ReportThreads(
      "client", norvak::bench::Deltas(threads0, threads1, g_client->client_threads), calls);
  const double raw_lib =
      ReportThreads("raw", norvak::bench::Deltas(threads0, threads1, g_client->raw_threads), calls);

  const double client_median = Percentile(client_us, 0.5);
  const double raw_median = Percentile(raw_us, 0.5);
  SetLatencyCounters(state, "client", client_us);
  SetLatencyCounters(state, "raw", raw_us);
  state.counters["median_ratio"] = raw_median > 0 ? client_median / raw_median : 0.0;
  state.counters["client_cpu_us"] = client_caller_cpu / static_cast<double>(calls) + client_lib;
  state.counters["raw_cpu_us"] = raw_caller_cpu / static_cast<double>(calls) + raw_lib;
  if (payload_bytes > 0) {
    // Bytes per microsecond is MB/s.
    state.counters["client_MBps"] = client_median > 0 ? payload_bytes / client_median : 0.0;
    state.counters["raw_MBps"] = raw_median > 0 ? payload_bytes / raw_median : 0.0;
  }
  state.counters["failures"] = failures;
}

// A typical settings call: one joint group and a few reals.
GeneralCallArgs SampleArgs() {
  GeneralCallArgs args;
  args.joint_groups = {norvak::oxa::JointGroup::ARMS};
  args.float_args = {500.f, 500.f, 500.f, 50.f, 50.f, 50.f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f};
  return args;
}

void BM_GeneralCall(benchmark::State& state) {
  const GeneralCallArgs args = SampleArgs();
  // The raw pair sends the very request that GeneralCall builds.
  Request raw_request;
  raw_request.procedure_id = 70;
  raw_request.joint_groups = {2};
  raw_request.float_args = args.float_args;
  RunSideBySide(
      state, "GeneralCall", [&] { return g_client->ops.GeneralCall(70, args).code == 100000; },
      raw_request, 0);
}
BENCHMARK(BM_GeneralCall)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

void BM_FileUpload(benchmark::State& state) {
  const auto contents = FileContents();
  const uint32_t crc = norvak::oxa_impl::Crc32(contents);
  Request raw_request;
  raw_request.procedure_id = kUploadId;
  raw_request.string_args = {kFileName};
  raw_request.int_args = {static_cast<int32_t>(crc)};
  raw_request.raw_bytes_arg = contents;
  RunSideBySide(
      state, "SendFile",
      [&] { return g_client->ops.SendFile(kUploadId, kFileName, crc, contents).code == 100000; },
      raw_request, kFileBytes);
}
BENCHMARK(BM_FileUpload)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_FileDownload(benchmark::State& state) {
  std::vector<uint8_t> contents;
  Request raw_request;
  raw_request.procedure_id = kDownloadId;
  raw_request.string_args = {kFileName};
  RunSideBySide(
      state, "RequestFile",
      [&] { return g_client->ops.RequestFile(kDownloadId, kFileName, contents).code == 100000; },
      raw_request, kFileBytes);
}
BENCHMARK(BM_FileDownload)
    ->UseManualTime()
    ->Iterations(100)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer=", 7) == 0) return RunPeer(argv[i] + 7);
  }
  const std::string suffix = "Bench_" + std::to_string(getpid());
  const pid_t peer = norvak::bench::SpawnSelf("--peer=" + suffix);
  if (peer == 0) return 1;

  int rc = 0;
  {
    ClientSide client;
    Request request;
    request.procedure_id = 1;
    Reply reply;
    // Each side's threads are those that appear while it is set up and makes its first
    // exchange (some start lazily, e.g. the asynchronous writer's on its first sample).
    const auto threads0 = norvak::bench::ReadThreadUsage();
    client.node = std::make_unique<norvak::middleware::DefaultNode>(
        "norvak_oxa_default_node", 0, kDomain, std::vector<std::string>{"127.0.0.1"});
    client.ops.Init(*client.node, suffix);
    bool ready = WaitUntilAnswered([&] { return client.ops.GeneralCall(1, {}).code == 100000; });
    const auto threads1 = norvak::bench::ReadThreadUsage();
    client.raw_participant = norvak::bench::CreateLoopbackParticipant("bench_raw_client", kDomain);
    client.raw =
        std::make_unique<RawClient>(client.raw_participant, "norvak_bench/raw_rpc/" + suffix);
    ready = ready && WaitUntilAnswered([&] {
              return client.raw->Exchange(request, reply, std::chrono::milliseconds(200));
            });
    const auto threads2 = norvak::bench::ReadThreadUsage();
    client.client_threads = norvak::bench::NewThreads(threads0, threads1);
    client.raw_threads = norvak::bench::NewThreads(threads1, threads2);
    g_client = &client;
    rc = norvak::bench::RunBenchmarksIfReady(ready, &argc, argv);
    g_client = nullptr;
    client.raw.reset();
    norvak::bench::DeleteLoopbackParticipant(client.raw_participant);
  }
  norvak::bench::StopPeer(peer);
  return rc;
}
