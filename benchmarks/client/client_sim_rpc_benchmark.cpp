// Remote-call latency of the client core against the simulated robot in another process: an
// operation call (the server version, procedure 3) and a data query (the primitive states,
// query 2), one call per iteration. Counters: p50, p99 and p99.9 of the round trip in us, and
// the calls that failed. Every call of a robot that answers at once must cost one write and one
// wait for its reply, nothing more.
//
// Run inside scripts/netns-run.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "benchmarks/client/sim_process.h"
#include "client/operations_rpc.h"
#include "client/vyk_data_rpc.h"
#include "middleware/default_node.h"
#include "middleware/peer_process.h"

namespace {

using norvak::bench::Clock;
using norvak::bench::Micros;
using norvak::bench::Percentile;

struct Client {
  std::unique_ptr<norvak::middleware::DefaultNode> node;
  norvak::oxa_impl::OperationsRPC ops;
  norvak::oxa_impl::VYKDataRpc data;
};
Client* g_client = nullptr;

void Measure(benchmark::State& state, const std::function<bool()>& call) {
  std::vector<double> us;
  int failures = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = call();
    const auto t1 = Clock::now();
    if (ok) us.push_back(Micros(t1 - t0));
    failures += !ok;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["p50_us"] = Percentile(us, 0.5);
  state.counters["p99_us"] = Percentile(us, 0.99);
  state.counters["p999_us"] = Percentile(us, 0.999);
  state.counters["failures"] = failures;
}

void BM_OperationCall(benchmark::State& state) {
  std::string version;
  Measure(state, [&] { return g_client->ops.RequestServerVersion(version).code == 100000; });
}
BENCHMARK(BM_OperationCall)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

void BM_DataQuery(benchmark::State& state) {
  std::vector<std::string> states;
  Measure(state, [&] { return g_client->data.RequestPtStates(states).code == 100000; });
}
BENCHMARK(BM_DataQuery)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const std::string serial = "Vorna4-" + std::to_string(800000 + getpid() % 100000);
  const std::string suffix = "Vorna4_" + serial.substr(7);
  norvak::bench::SimProcess robot(serial, {});
  Client client;
  client.node = std::make_unique<norvak::middleware::DefaultNode>(
      "norvak_oxa_default_node", 0, 10, std::vector<std::string>{"127.0.0.1"});
  client.ops.Init(*client.node, suffix);
  client.data.Init(*client.node, suffix);
  std::string version;
  std::vector<std::string> states;
  const bool ready = norvak::bench::WaitUntilAnswered(
                         [&] { return client.ops.RequestServerVersion(version).code == 100000; }) &&
                     norvak::bench::WaitUntilAnswered(
                         [&] { return client.data.RequestPtStates(states).code == 100000; });
  g_client = &client;
  const int rc = norvak::bench::RunBenchmarksIfReady(ready, &argc, argv);
  g_client = nullptr;
  return rc;
}
