// Real-time joint commands between two processes: this program (the user's side) and the
// simulated robot, which it starts as a copy of itself.
//
// 1. Latency from the StreamJointPosition call to the robot receiving the sample, against the
//    anchor: the same bytes written by a raw Fast DDS best-effort writer (same QoS as the
//    motion-command writer: best effort, keep last 1, synchronous) and taken by a raw reader
//    in the robot's process. Both run 1 kHz paced batches; the robot's process stamps each
//    arrival with the monotonic clock, which both processes share, and hands the stamps over
//    on SIGUSR1 through a file. Goal: robot p50 at most 1.2 x the anchor's.
// 2. 10 s of 1 kHz streaming from a user loop (absolute-deadline sleeps): the fraction of
//    commands the robot counted as late. Goal: under 0.1 % on an idle machine.
//
// Run inside scripts/netns-run (loopback only):
//   scripts/netns-run build/benchmarks/api/motion_stream_benchmark
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "api/robot.h"
#include "client/oxa_client.h"
#include "client/realtime_states_sub.h"
#include "middleware/peer_process.h"
#include "middleware/raw_dds_pair.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "sim/sim_robot.h"

namespace {

namespace dds = eprosima::fastdds::dds;
using norvak::bench::Clock;
using norvak::oxa::JointGroup;
using norvak::oxa::Mode;
using norvak::oxa::Robot;
using norvak::oxa::RtJointPositionCmd;
using Motion = oxa_msgs::msg::MotionCommands;

const std::vector<std::string> kLoopback{"127.0.0.1"};
constexpr const char* kRawTopicPrefix = "norvak_bench/raw_motion/";
constexpr long kPeriodNs = 1000000;
constexpr int kBatch = 2000;  // commands per latency batch (2 s at 1 kHz)

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void SleepUntilNext(timespec& deadline) {
  deadline.tv_nsec += kPeriodNs;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

// Best effort, keep last 1, the motion-command writer's and reader's settings.
template <class Qos>
void RealtimeQos(Qos& qos) {
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.resource_limits().max_samples = 10;
  qos.resource_limits().max_samples_per_instance = 1;
  qos.resource_limits().allocated_samples = 1;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

// ---- The robot's process ---------------------------------------------------------------------

// Arrival stamps: source (0 robot topic, 1 raw topic), sequence number, monotonic ns.
struct Arrival {
  int source;
  uint64_t seq;
  int64_t ns;
};
std::vector<Arrival> g_arrivals;
std::atomic<size_t> g_arrival_count{0};

void Record(int source, uint64_t seq) {
  const int64_t ns = NowNs();
  const size_t i = g_arrival_count.fetch_add(1);
  if (i < g_arrivals.size()) g_arrivals[i] = {source, seq, ns};
}

class RawMotionReader : public dds::DataReaderListener {
 public:
  RawMotionReader(dds::DomainParticipant* participant, const std::string& topic)
      : participant_(participant), type_(new oxa_msgs::msg::MotionCommandsPubSubType()) {
    type_.register_type(participant_);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    topic_ =
        participant_->create_topic("rt/" + topic, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    dds::DataReaderQos qos = subscriber_->get_default_datareader_qos();
    RealtimeQos(qos);
    reader_ = subscriber_->create_datareader(topic_, qos, this);
  }
  ~RawMotionReader() override {
    subscriber_->delete_datareader(reader_);
    participant_->delete_subscriber(subscriber_);
    participant_->delete_topic(topic_);
  }

 private:
  void on_data_available(dds::DataReader* reader) override {
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample_, &info) ==
           eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) Record(1, sample_.sequence_num);
    }
  }

  dds::DomainParticipant* participant_;
  dds::TypeSupport type_;
  dds::Subscriber* subscriber_ = nullptr;
  dds::Topic* topic_ = nullptr;
  dds::DataReader* reader_ = nullptr;
  Motion sample_;
};

// Serves as the robot until SIGTERM; on SIGUSR1 writes the arrivals so far to `file`.
int RunRobot(const std::string& serial, const std::string& file) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  g_arrivals.resize(200000);
  norvak::sim::SimRobotOptions options;
  options.serial = serial;
  norvak::sim::SimRobot robot(options);
  robot.SetMotionCommandsHook([](const Motion& m) { Record(0, m.sequence_num); });
  auto* participant = norvak::bench::CreateLoopbackParticipant("norvak_bench_raw_robot", 10);
  {
    RawMotionReader raw(participant, kRawTopicPrefix + robot.topic_suffix());
    while (true) {
      int received = 0;
      sigwait(&signals, &received);
      if (received != SIGUSR1) break;
      const size_t n = std::min(g_arrival_count.load(), g_arrivals.size());
      {
        std::ofstream out(file + ".tmp");
        for (size_t i = 0; i < n; ++i) {
          out << g_arrivals[i].source << ' ' << g_arrivals[i].seq << ' ' << g_arrivals[i].ns
              << '\n';
        }
      }
      std::rename((file + ".tmp").c_str(), file.c_str());
    }
  }
  norvak::bench::DeleteLoopbackParticipant(participant);
  return 0;
}

// ---- The user's process ------------------------------------------------------------------------

pid_t g_peer = 0;
std::string g_file;
std::string g_serial;
Robot* g_robot = nullptr;
double g_anchor_p50_us = 0.0;

// Arrival times by sequence number for one source, read from the robot's process.
std::map<uint64_t, int64_t> FetchArrivals(int source) {
  std::remove(g_file.c_str());
  kill(g_peer, SIGUSR1);
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (access(g_file.c_str(), F_OK) != 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::map<uint64_t, int64_t> arrivals;
  std::ifstream in(g_file);
  int s = 0;
  uint64_t seq = 0;
  int64_t ns = 0;
  while (in >> s >> seq >> ns) {
    if (s == source) arrivals[seq] = ns;  // the last of a number, after a mode switch
  }
  return arrivals;
}

// Latencies of the sends (sequence number -> send time) that arrived; reports counters.
void Report(benchmark::State& state, const std::vector<std::pair<uint64_t, int64_t>>& sends,
            int source, double* p50_out) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto arrivals = FetchArrivals(source);
  std::vector<double> us;
  for (const auto& [seq, sent] : sends) {
    const auto it = arrivals.find(seq);
    if (it != arrivals.end()) us.push_back(static_cast<double>(it->second - sent) / 1000.0);
  }
  // The robot's late-command rule applied to these arrivals: each 1 ms cycle beyond the first
  // between two arrivals counts one. The anchor's figure is what the transport and the
  // machine alone cost.
  std::vector<int64_t> times;
  for (const auto& [seq, sent] : sends) {
    const auto it = arrivals.find(seq);
    if (it != arrivals.end()) times.push_back(it->second);
  }
  std::sort(times.begin(), times.end());
  int64_t late = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t cycles = (times[i] - times[i - 1]) / kPeriodNs;
    if (cycles > 1) late += cycles - 1;
  }
  state.counters["late_pct_same_rule"] =
      times.empty() ? 0.0 : 100.0 * static_cast<double>(late) / static_cast<double>(times.size());
  const double p50 = norvak::bench::Percentile(us, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = norvak::bench::Percentile(us, 0.99);
  state.counters["received_pct"] = 100.0 * static_cast<double>(us.size()) / sends.size();
  if (p50_out != nullptr) *p50_out = p50;
}

Motion SampleLike(const std::vector<double>& q) {
  Motion m;
  m.joint_groups = {2};
  m.joint_commands.resize(1);
  auto& j = m.joint_commands[0];
  j.tau_d.assign(q.size(), 0.0f);
  j.q_d.assign(q.begin(), q.end());
  j.dq_d.assign(q.size(), 0.0f);
  j.ddq_d.assign(q.size(), 0.0f);
  return m;
}

void BM_Anchor_RawBestEffortPublishToReceive(benchmark::State& state) {
  auto* participant = norvak::bench::CreateLoopbackParticipant("norvak_bench_raw_user", 10);
  dds::TypeSupport type(new oxa_msgs::msg::MotionCommandsPubSubType());
  type.register_type(participant);
  auto* publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  auto* topic = participant->create_topic(
      "rt/" + std::string(kRawTopicPrefix) + norvak::oxa_impl::TopicSuffix(g_serial),
      type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
  RealtimeQos(qos);
  qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  auto* writer = publisher->create_datawriter(topic, qos);
  Motion sample = SampleLike(g_robot->states().at(JointGroup::ARMS).q);
  // Let discovery finish before timing.
  dds::PublicationMatchedStatus matched;
  const auto match_end = Clock::now() + std::chrono::seconds(10);
  while (writer->get_publication_matched_status(matched) ==
             eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK &&
         matched.current_count == 0 && Clock::now() < match_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 300; ++i) {
    sample.sequence_num = 1000000000ull + i;
    writer->write(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::pair<uint64_t, int64_t>> sends;
  sends.reserve(kBatch * 4);
  uint64_t seq = 2000000000ull;
  for (auto _ : state) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i < kBatch; ++i) {
      sample.sequence_num = ++seq;
      const int64_t t = NowNs();
      writer->write(&sample);
      sends.emplace_back(seq, t);
      SleepUntilNext(deadline);
    }
  }
  Report(state, sends, 1, &g_anchor_p50_us);
  publisher->delete_datawriter(writer);
  participant->delete_publisher(publisher);
  participant->delete_topic(topic);
  norvak::bench::DeleteLoopbackParticipant(participant);
}
BENCHMARK(BM_Anchor_RawBestEffortPublishToReceive)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamJointPositionCallToReceive(benchmark::State& state) {
  g_robot->SwitchMode(Mode::RT_JOINT_POSITION);
  while (g_robot->mode() != Mode::RT_JOINT_POSITION) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto q = g_robot->states().at(JointGroup::ARMS).q;
  std::map<JointGroup, RtJointPositionCmd> cmd{
      {JointGroup::ARMS,
       {q, std::vector<double>(q.size(), 0.0), std::vector<double>(q.size(), 0.0)}}};
  std::vector<std::pair<uint64_t, int64_t>> sends;
  sends.reserve(kBatch * 4);
  uint64_t seq = 0;  // the robot's counter restarted with the mode switch
  for (auto _ : state) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i < kBatch; ++i) {
      const int64_t t = NowNs();
      g_robot->StreamJointPosition(cmd);
      sends.emplace_back(++seq, t);
      SleepUntilNext(deadline);
    }
  }
  g_robot->SwitchMode(Mode::IDLE);
  double p50 = 0.0;
  Report(state, sends, 0, &p50);
  if (g_anchor_p50_us > 0.0) state.counters["p50_vs_anchor"] = p50 / g_anchor_p50_us;
  state.counters["goal_ratio"] = 1.2;
}
BENCHMARK(BM_StreamJointPositionCallToReceive)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10 s at 1 kHz from a user loop; the late commands as the robot counts them, read from its
// real-time states.
void BM_Stream1kHz10s_LateFraction(benchmark::State& state) {
  norvak::middleware::RealtimeUdpNode node("norvak_bench_states", 10, kLoopback);
  norvak::oxa_impl::RealtimeStatesSub states;
  states.Init(node, norvak::oxa_impl::TopicSuffix(g_serial));
  g_robot->SwitchMode(Mode::RT_JOINT_POSITION);
  while (g_robot->mode() != Mode::RT_JOINT_POSITION) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto q = g_robot->states().at(JointGroup::ARMS).q;
  std::map<JointGroup, RtJointPositionCmd> cmd{
      {JointGroup::ARMS,
       {q, std::vector<double>(q.size(), 0.0), std::vector<double>(q.size(), 0.0)}}};
  const uint64_t before = states.TimelinessFailures();
  long sent = 0;
  for (auto _ : state) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i < 10000; ++i) {
      g_robot->StreamJointPosition(cmd);
      ++sent;
      SleepUntilNext(deadline);
    }
  }
  // The count in the latest real-time sample, at most a cycle after the last command.
  const uint64_t after = states.TimelinessFailures();
  g_robot->SwitchMode(Mode::IDLE);
  state.counters["commands"] = static_cast<double>(sent);
  state.counters["late"] = static_cast<double>(after - before);
  state.counters["late_pct"] = 100.0 * static_cast<double>(after - before) / sent;
  state.counters["goal_pct"] = 0.1;
}
BENCHMARK(BM_Stream1kHz10s_LateFraction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]).rfind("robot:", 0) == 0) {
    const std::string target = argv[1] + 6;  // "<serial>:<file>"
    const auto colon = target.find(':');
    return RunRobot(target.substr(0, colon), target.substr(colon + 1));
  }
  g_serial = norvak::sim::UniqueSerial();
  g_file = "/tmp/norvak_motion_bench_" + std::to_string(getpid()) + ".txt";
  g_peer = norvak::bench::SpawnSelf("robot:" + g_serial + ":" + g_file);
  if (g_peer == 0) return 1;
  int rc = 1;
  {
    std::unique_ptr<Robot> robot;
    // The robot's process needs a moment to start; the constructor waits 2 s per attempt.
    for (int attempt = 0; attempt < 5 && !robot; ++attempt) {
      try {
        robot = std::make_unique<Robot>(g_serial, kLoopback, false);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "connecting: %s\n", e.what());
      }
    }
    g_robot = robot.get();
    rc = norvak::bench::RunBenchmarksIfReady(robot != nullptr, &argc, argv);
  }
  norvak::bench::StopPeer(g_peer);
  std::remove(g_file.c_str());
  return rc;
}
