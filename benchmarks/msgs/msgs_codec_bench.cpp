// Encode and decode of the busiest records, ours against Fast CDR 1.0.26 writing and reading
// the same record in XCDR1 little-endian. Counters: ours_ns and fastcdr_ns per operation, and
// ratio = ours / Fast CDR (below 1 means ours is faster).
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "tests/msgs/fastcdr_oracle.h"

namespace {

namespace cdr = norvak::msgs::cdr;
namespace oracle = norvak::msgs::oracle;
using Clock = std::chrono::steady_clock;

// The BasicJointData::members call applies the lambda to every sequence member of the joint
// record. The fold fills each with 7 values of 0.5, which gives the "7 joints" in the benchmark
// names.
norvak_vyk_msgs::msg::AllBasicStreamData stream_sample() {
  norvak_vyk_msgs::msg::AllBasicStreamData d;
  d.joint_groups = {2};
  d.joint_data.resize(1);
  norvak_vyk_msgs::msg::BasicJointData::members(d.joint_data[0],
                                                [](auto&... seq) { (seq.assign(7, 0.5f), ...); });
  d.cartesian_data.resize(1);
  d.server_time = {1, 2};
  return d;
}

// The 1,000,000-byte raw_bytes_arg dominates the encoded size, so the Request1MB cases run with a
// batch of 1 instead of 100.
oxa_msgs::msg::RPCRequest big_request() {
  oxa_msgs::msg::RPCRequest r;
  r.procedure_id = 71;
  r.string_args = {"trajectory.txt"};
  r.int_args = {12345};
  r.raw_bytes_arg.assign(1000000, 0xA5);
  return r;
}

oxa_msgs::msg::RealtimeStates states_sample() {
  oxa_msgs::msg::RealtimeStates s;
  s.system_status = {true, 3, 9};
  s.gripper_states = {0.05f, 10.0f, false};
  return s;
}

// Runs `ours` and `theirs` in alternating batches and reports both and their ratio.
template <class Ours, class Theirs>
void side_by_side(benchmark::State& state, Ours ours, Theirs theirs, int batch) {
  double ours_ns = 0, theirs_ns = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) theirs();
    auto t2 = Clock::now();
    ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    calls += batch;
  }
  state.counters["ours_ns"] = ours_ns / calls;
  state.counters["fastcdr_ns"] = theirs_ns / calls;
  state.counters["ratio"] = ours_ns / theirs_ns;
}

template <class T>
void encode_case(benchmark::State& state, const T& record, int batch) {
  // Both buffers are allocated once, outside the timed loop, so allocation is not measured. Ours
  // gets 64 bytes beyond encoded_size and theirs 64 more.
  std::vector<std::uint8_t> ours_buf(cdr::encoded_size(record, cdr::Encoding::kXcdr1) + 64);
  std::vector<char> theirs_buf(ours_buf.size() + 64);
  side_by_side(
      state,
      [&] {
        // DoNotOptimize on the result and ClobberMemory after each call stop the compiler from
        // dropping or merging the repeated encodes.
        benchmark::DoNotOptimize(
            cdr::encode(record, ours_buf.data(), ours_buf.size(), cdr::Encoding::kXcdr1));
        benchmark::ClobberMemory();
      },
      [&] {
        benchmark::DoNotOptimize(oracle::fc_encode(record, theirs_buf.data(), theirs_buf.size()));
        benchmark::ClobberMemory();
      },
      batch);
}

template <class T>
void decode_case(benchmark::State& state, const T& record, int batch) {
  // Both decoders read the same bytes, produced by our XCDR1 encoder. The output records are
  // reused across calls, so each decode overwrites the previous result.
  const std::vector<std::uint8_t> bytes = cdr::encode(record, cdr::Encoding::kXcdr1);
  std::vector<char> theirs_bytes(bytes.begin(), bytes.end());
  T ours_out, theirs_out;
  side_by_side(
      state,
      [&] {
        benchmark::DoNotOptimize(cdr::decode(bytes.data(), bytes.size(), ours_out));
        benchmark::ClobberMemory();
      },
      [&] {
        oracle::fc_decode(theirs_bytes.data(), theirs_bytes.size(), theirs_out);
        benchmark::ClobberMemory();
      },
      batch);
}

void BM_Encode_StreamData7Joints(benchmark::State& s) {
  encode_case(s, stream_sample(), 100);
}
void BM_Decode_StreamData7Joints(benchmark::State& s) {
  decode_case(s, stream_sample(), 100);
}
// A default-constructed request has empty sequences, so these cases measure the fixed per-record
// cost.
void BM_Encode_RequestDefault(benchmark::State& s) {
  encode_case(s, oxa_msgs::msg::RPCRequest{}, 100);
}
void BM_Decode_RequestDefault(benchmark::State& s) {
  decode_case(s, oxa_msgs::msg::RPCRequest{}, 100);
}
void BM_Encode_Request1MB(benchmark::State& s) {
  encode_case(s, big_request(), 1);
}
void BM_Decode_Request1MB(benchmark::State& s) {
  decode_case(s, big_request(), 1);
}
void BM_Encode_RealtimeStates(benchmark::State& s) {
  encode_case(s, states_sample(), 100);
}
void BM_Decode_RealtimeStates(benchmark::State& s) {
  decode_case(s, states_sample(), 100);
}

BENCHMARK(BM_Encode_StreamData7Joints);
BENCHMARK(BM_Decode_StreamData7Joints);
BENCHMARK(BM_Encode_RequestDefault);
BENCHMARK(BM_Decode_RequestDefault);
BENCHMARK(BM_Encode_Request1MB);
BENCHMARK(BM_Decode_Request1MB);
BENCHMARK(BM_Encode_RealtimeStates);
BENCHMARK(BM_Decode_RealtimeStates);

}  // namespace

BENCHMARK_MAIN();
