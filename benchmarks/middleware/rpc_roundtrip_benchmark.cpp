// Request/reply round trip between two processes on loopback: the middleware's FastDDSRpcClient
// against a raw Fast DDS writer/reader pair doing the same exchange with the same peer.
// Run inside scripts/netns-run. The binary starts its own peer (itself with --peer=NAME).
#include "middleware/default_node.h"
#include "middleware/fastdds_rpc_client.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "peer_process.h"
#include "raw_dds_pair.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using norvak::bench::RawRequester;
using norvak::bench::RawResponder;
using Request = oxa_msgs::msg::RPCRequest;
using Reply = oxa_msgs::msg::RPCReply;
using RpcClient = norvak::middleware::FastDDSRpcClient<oxa_msgs::msg::RPCRequestPubSubType,
                                                       oxa_msgs::msg::RPCReplyPubSubType>;
using RawClient =
    RawRequester<oxa_msgs::msg::RPCRequestPubSubType, oxa_msgs::msg::RPCReplyPubSubType>;
using RawPeer =
    RawResponder<oxa_msgs::msg::RPCRequestPubSubType, oxa_msgs::msg::RPCReplyPubSubType>;
using norvak::bench::Clock;
using norvak::bench::Micros;
using norvak::bench::Percentile;
using norvak::bench::WaitUntilAnswered;

constexpr unsigned int kDomain = 10;
const std::vector<std::string> kLoopbackOnly{"127.0.0.1"};

// The peer answers like the robot: the procedure id echoed, success, a few values.
void MakeReply(const Request& request, Reply& reply) {
  reply.procedure_id = request.procedure_id;
  reply.success = true;
  reply.int_container = {1, 2, 3};
  reply.float_container = {0.5f, 1.5f};
  reply.string_container = {"ok"};
}

Request SampleRequest() {
  Request request;
  request.procedure_id = 1;
  request.joint_groups = {2};
  request.int_args = {7};
  request.float_args = {0.1f, 0.2f, 0.3f};
  request.string_args = {"plan"};
  return request;
}

// Runs in the spawned child. Both responders share one participant and answer at once with
// MakeReply. The middleware client reaches mw_peer only because it uses the same "rt/" + name +
// "_request" / "_reply" topic layout as the raw pair, so the two clients differ only on the
// requesting side.
int RunPeer(const std::string& name) {
  auto* participant = norvak::bench::CreateLoopbackParticipant("bench_peer", kDomain);
  {
    RawPeer mw_peer(participant, name + "/mw", MakeReply);
    RawPeer raw_peer(participant, name + "/raw", MakeReply);
    // Ends on SIGTERM from the benchmark, or after ten minutes at most.
    std::this_thread::sleep_for(std::chrono::minutes(10));
  }
  norvak::bench::DeleteLoopbackParticipant(participant);
  return 0;
}

// The client side, made once for all repetitions.
struct ClientSide {
  std::unique_ptr<norvak::middleware::DefaultNode> node;
  std::unique_ptr<RpcClient> mw;
  eprosima::fastdds::dds::DomainParticipant* raw_participant = nullptr;
  std::unique_ptr<RawClient> raw;
};
ClientSide* g_client = nullptr;

// Interleaves one middleware and one raw exchange per iteration, so both see the same load.
void BM_RequestReplyRoundTrip(benchmark::State& state) {
  Request request = SampleRequest();
  Reply reply;
  std::vector<double> mw_us;
  std::vector<double> raw_us;
  int failures = 0;
  // Each iteration does one middleware exchange, then one raw exchange, reusing request and reply.
  // Only successful exchanges are timed into the vectors. Failures add 0, 1 or 2 per iteration.
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool ok_mw = g_client->mw->SendRequestAndGetReply(request, reply, 2.0);
    auto t1 = Clock::now();
    const bool ok_raw = g_client->raw->Exchange(request, reply, std::chrono::milliseconds(2000));
    auto t2 = Clock::now();
    if (ok_mw) mw_us.push_back(Micros(t1 - t0));
    if (ok_raw) raw_us.push_back(Micros(t2 - t1));
    failures += !ok_mw + !ok_raw;
    // Under UseManualTime the reported iteration time is the middleware exchange alone. Raw times
    // appear only in the counters.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Percentile picks index min(n-1, q*n). With all 5000 iterations successful, the median is
  // element 2500 and p99 is element 4950. With no successes it returns 0, which the ratio guard
  // below turns into 0 rather than a division by zero.
  const double mw_median = Percentile(mw_us, 0.5);
  const double raw_median = Percentile(raw_us, 0.5);
  state.counters["mw_median_us"] = mw_median;
  state.counters["mw_p99_us"] = Percentile(mw_us, 0.99);
  state.counters["raw_median_us"] = raw_median;
  state.counters["raw_p99_us"] = Percentile(raw_us, 0.99);
  state.counters["median_ratio"] = raw_median > 0 ? mw_median / raw_median : 0.0;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_RequestReplyRoundTrip)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Any argument starting with --peer= turns this process into the answering peer. The part after
  // the seven-character prefix becomes the topic base name.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer=", 7) == 0) return RunPeer(argv[i] + 7);
  }
  // The pid in the name keeps concurrent runs on the same domain from answering each other's
  // requests.
  const std::string name = "norvak_bench/rpc/p" + std::to_string(getpid());
  const pid_t peer = norvak::bench::SpawnSelf("--peer=" + name);
  if (peer == 0) return 1;

  int rc = 0;
  {
    ClientSide client;
    client.node = std::make_unique<norvak::middleware::DefaultNode>("bench_client", 0, kDomain,
                                                                    kLoopbackOnly);
    client.mw = std::make_unique<RpcClient>(client.node->participant(), name + "/mw");
    client.raw_participant = norvak::bench::CreateLoopbackParticipant("bench_raw_client", kDomain);
    client.raw = std::make_unique<RawClient>(client.raw_participant, name + "/raw");
    Request request = SampleRequest();
    Reply reply;
    // Each WaitUntilAnswered retries short 200 ms exchanges for up to 20 s, until discovery has
    // matched both sides. The raw client is waited for only after the middleware client answered.
    // If either times out, no benchmark runs and the exit code is 1.
    const bool ready =
        WaitUntilAnswered([&] { return client.mw->SendRequestAndGetReply(request, reply, 0.2); }) &&
        WaitUntilAnswered(
            [&] { return client.raw->Exchange(request, reply, std::chrono::milliseconds(200)); });
    g_client = &client;
    rc = norvak::bench::RunBenchmarksIfReady(ready, &argc, argv);
    g_client = nullptr;
    // The raw client is destroyed before its participant, because its destructor deletes entities
    // through that participant. The peer is stopped only after all clients are gone.
    client.raw.reset();
    norvak::bench::DeleteLoopbackParticipant(client.raw_participant);
    client.mw.reset();
  }
  norvak::bench::StopPeer(peer);
  return rc;
}
