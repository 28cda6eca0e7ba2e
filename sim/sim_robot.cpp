/*
 * Runs a simulated robot over DDS for tests. Request readers queue operation and query requests
 * for one worker thread. The worker builds each reply under the state lock, lets test hooks and
 * injected faults alter it, and sends it at once or through a delayed list kept in per-channel
 * order. A stream thread publishes real-time states and basic data at the configured rates,
 * advancing the shared SimState before each sample, while motion commands and heartbeats are
 * handled directly on the DDS listener threads. Separate mutexes guard the state, the test
 * configuration, the records, the work queues and each stream's publishing.
 */
#include "sim/sim_robot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "msgs/std_msgs/msg/Bool.h"
#include "sim/default_robot.h"
#include "sim/motion.h"
#include "sim/operation_table.h"
#include "sim/query_table.h"
#include "sim/reply_faults.h"
#include "sim/robot_info.h"
#include "sim/sim_participant.h"
#include "sim/sim_reader.h"
#include "sim/sim_state.h"
#include "sim/sim_writer.h"
#include "sim/stream_samples.h"

namespace norvak::sim {

namespace {

using OpRequest = oxa_msgs::msg::RPCRequest;
using OpReply = oxa_msgs::msg::RPCReply;
using QueryRequest = norvak_vyk_msgs::msg::RPCRequest;
using QueryReply = norvak_vyk_msgs::msg::RPCReply;
using RtStates = oxa_msgs::msg::RealtimeStates;
using BasicData = norvak_vyk_msgs::msg::AllBasicStreamData;
using Event = norvak_vyk_msgs::msg::EventLog;
using Motion = oxa_msgs::msg::MotionCommands;
using Heartbeat = std_msgs::msg::Bool;

// How long a reply waits for the client's reply reader to be discovered.
constexpr std::chrono::milliseconds kReplyMatchTimeout{1000};

// Runs a test's hook; an exception it throws is reported and the sample goes out as it is,
// so that a faulty hook cannot take the robot's threads down.
template <class F>
void RunHook(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Simulated robot: %s hook threw: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "Simulated robot: %s hook threw\n", what);
  }
}

// Takes the fault of `id`, counting down its remaining uses.
std::optional<FaultRule> TakeFault(std::map<uint16_t, FaultRule>& faults, uint16_t id) {
  const auto it = faults.find(id);
  if (it == faults.end()) return std::nullopt;
  FaultRule fault = it->second;
  // The rule is copied before the count drops, so the returned rule still carries its old count. A
  // positive count is decremented and the rule is removed at zero: times 2 faults two requests,
  // and the third is answered normally. A count that is not positive never runs out.
  if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
  return fault;
}

}  // namespace

// Each test robot gets its own serial, and so its own topics. Requests are also recorded so that
// tests can inspect them afterwards.
SimRobotOptions SimRobotOptions::ForTests() {
  SimRobotOptions options;
  options.serial = UniqueSerial();
  options.rt_states_rate_hz = 250.0;
  options.basic_data_rate_hz = 250.0;
  options.record_requests = true;
  return options;
}

// Holds the robot's state, test configuration, records, work queues, DDS endpoints and threads
// behind SimRobot. The constructor builds endpoints and then threads; the destructor takes them
// down in reverse.
struct SimRobot::Impl {
  explicit Impl(SimRobotOptions opts);
  ~Impl();

  void OnOperationRequest(const OpRequest& request);
  void OnQueryRequest(const QueryRequest& request);
  void OnMotionCommands(const Motion& commands);
  void OnHeartbeat();
  void ServeOperation(const OpRequest& request);
  void ServeQuery(const QueryRequest& request);
  // Builds the reply under the state lock, lets a test's hook and an injected fault change
  // it, then sends it (later, for a delayed fault).
  template <class Reply, class Request, class Handle, class Hook, class Writer>
  void Serve(Channel channel, const Request& request, uint16_t id, Handle handle,
             const std::map<uint16_t, Hook>& hooks, std::map<uint16_t, FaultRule>& faults,
             Writer* writer, const char* what);
  // Sends a reply `delay` after now, but never before an earlier reply of the same channel:
  // a robot answers the requests of a channel one after another, in the order they came.
  void InOrder(Channel channel, std::chrono::milliseconds delay, std::function<void()> send);
  // The worker thread, which serves requests and delayed replies; the stream thread publishes the
  // periodic samples.
  void WorkerLoop();
  void StreamLoop();
  void PublishRealtimeStates(SimClock::time_point now);
  void PublishBasicData(SimClock::time_point now);
  template <class F>
  auto WithState(F&& f) {
    std::lock_guard<std::mutex> lock(state_mu);
    return f(state);
  }
  // Requests of this id received so far; the caller holds record_mu.
  std::size_t CountRequests(Channel channel, uint16_t id) const {
    const auto& counts = channel == Channel::kOperations ? op_counts : query_counts;
    const auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  }
  // Waits on record_cv, which every record update notifies, until pred holds under record_mu. It
  // returns false if the timeout passes with pred still false.
  template <class Pred>
  bool WaitRecords(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock<std::mutex> lock(record_mu);
    return record_cv.wait_for(lock, timeout, pred);
  }

  SimRobotOptions options;
  std::string suffix;

  // Guards state. Request handling, the stream thread, motion commands and every state accessor
  // take it.
  mutable std::mutex state_mu;
  SimState state;

  // Guards faults and hooks. Hooks are copied out under this lock and run after it is released, so
  // a hook may call the setters below without deadlocking.
  mutable std::mutex config_mu;
  std::map<uint16_t, FaultRule> op_faults, query_faults;
  std::map<uint16_t, OperationReplyHook> op_hooks;
  std::map<uint16_t, QueryReplyHook> query_hooks;
  RealtimeStatesHook rt_hook;
  BasicDataHook data_hook;
  MotionCommandsHook motion_hook;
  // Atomic, so StopStream and ResumeStream can flip them from any thread. The stream thread reads
  // them while holding the matching publish mutex.
  std::atomic<bool> rt_running{false}, data_running{false};
  // Held while a sample of the stream is written, so that a stop can wait it out.
  std::mutex rt_publish_mu, data_publish_mu;
  // Counts only the samples whose Write call succeeded.
  std::atomic<uint64_t> rt_published{0}, data_published{0};

  // Guards the recorded requests, motions, counts and heartbeats; every change is followed by a
  // record_cv notification.
  mutable std::mutex record_mu;
  mutable std::condition_variable record_cv;
  std::vector<OpRequest> op_requests;
  std::vector<QueryRequest> query_requests;
  std::vector<Motion> motions;
  // Counts per id (at most 65536 entries each), kept with or without record_requests.
  std::map<uint16_t, std::size_t> op_counts, query_counts;
  std::size_t motion_count = 0;
  uint64_t heartbeats = 0;

  // A reply waiting for its due time. The channel tag lets InOrder queue a new reply behind the
  // replies of the same channel.
  struct Delayed {
    SimClock::time_point due;
    std::function<void()> send;
    Channel channel;
  };
  // Guards both queues, delayed and stopping; the stream thread also reads stopping under it.
  std::mutex work_mu;
  std::condition_variable work_cv;
  std::deque<OpRequest> op_queue;
  std::deque<QueryRequest> query_queue;
  std::vector<Delayed> delayed;
  bool stopping = false;
  // Serialises PublishEvent, so the wait for a reader and the write of one event are not
  // interleaved with another event.
  std::mutex event_mu;

  // Participants first: every endpoint below goes before them; the readers go first of
  // all, so that no callback runs while the rest is destroyed.
  std::unique_ptr<SimParticipant> default_participant;
  // Second participant for the streams, motion commands and heartbeats; it is built with
  // non-blocking send, while the default participant blocks.
  std::unique_ptr<SimParticipant> rt_participant;
  std::unique_ptr<SimWriter<oxa_msgs::msg::RealtimeStatesPubSubType, RtStates>> rt_writer;
  std::unique_ptr<SimWriter<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType, BasicData>>
      data_writer;
  std::unique_ptr<SimWriter<norvak_vyk_msgs::msg::EventLogPubSubType, Event>> event_writer;
  std::unique_ptr<SimWriter<oxa_msgs::msg::RPCReplyPubSubType, OpReply>> op_reply_writer;
  std::unique_ptr<SimWriter<norvak_vyk_msgs::msg::RPCReplyPubSubType, QueryReply>>
      query_reply_writer;
  std::unique_ptr<SimReader<oxa_msgs::msg::RPCRequestPubSubType, OpRequest>> op_request_reader;
  std::unique_ptr<SimReader<norvak_vyk_msgs::msg::RPCRequestPubSubType, QueryRequest>>
      query_request_reader;
  std::unique_ptr<SimReader<oxa_msgs::msg::MotionCommandsPubSubType, Motion>> motion_reader;
  std::unique_ptr<SimReader<std_msgs::msg::BoolPubSubType, Heartbeat>> heartbeat_reader;

  BasicData data_sample;  // used by the stream thread only
  // Used only to let the stream thread sleep on stream_cv between samples.
  std::mutex stream_mu;
  std::condition_variable stream_cv;
  std::thread worker_thread;
  std::thread stream_thread;
};

SimRobot::Impl::Impl(SimRobotOptions opts) : options(std::move(opts)) {
  // An empty serial is replaced by a generated one, so topics never end in a bare prefix.
  if (options.serial.empty()) options.serial = UniqueSerial();
  // StreamLoop divides by these rates, so zero or a negative rate is refused here.
  if (options.rt_states_rate_hz <= 0.0 || options.basic_data_rate_hz <= 0.0) {
    throw std::invalid_argument("Simulated robot stream rates must be positive");
  }
  if (options.joint_groups.empty() || options.joints_per_group == 0) {
    throw std::invalid_argument("Simulated robot needs at least one joint group and joint");
  }
  // Topic names use the serial with '-' changed to '_'; for example, serial SIM-1234 gives the
  // suffix SIM_1234.
  suffix = options.serial;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  state = MakeDefaultState(options);

  default_participant = std::make_unique<SimParticipant>(
      "norvak_sim_default_node", options.domain_id, options.allow_list, false);
  rt_participant = std::make_unique<SimParticipant>("norvak_sim_rt_udp_node", options.domain_id,
                                                    options.allow_list, true);
  auto* def = default_participant->get();
  auto* rt = rt_participant->get();
  rt_writer = std::make_unique<decltype(rt_writer)::element_type>(
      rt, "rt/norvak_oxa/rt_states/" + suffix, false);
  data_writer = std::make_unique<decltype(data_writer)::element_type>(
      rt, "rt/norvak_vyk/basic_stream_data/" + suffix, false);
  event_writer = std::make_unique<decltype(event_writer)::element_type>(
      def, "rt/norvak_vyk/robot_log/" + suffix, true, 64);
  op_reply_writer = std::make_unique<decltype(op_reply_writer)::element_type>(
      def, "rt/norvak_oxa/RPC/" + suffix + "_reply", true);
  query_reply_writer = std::make_unique<decltype(query_reply_writer)::element_type>(
      def, "rt/norvak_vyk/non_stream_rpc/" + suffix + "_reply", true);
  // Readers are created after the writers, so a request that arrives at once finds the reply
  // writers in place. It waits in op_queue until the worker starts below.
  op_request_reader = std::make_unique<decltype(op_request_reader)::element_type>(
      def, "rt/norvak_oxa/RPC/" + suffix + "_request", true,
      [this](const OpRequest& r) { OnOperationRequest(r); });
  query_request_reader = std::make_unique<decltype(query_request_reader)::element_type>(
      def, "rt/norvak_vyk/non_stream_rpc/" + suffix + "_request", true,
      [this](const QueryRequest& r) { OnQueryRequest(r); });
  // Motion commands get a reader depth of 32, instead of the default 10, to absorb bursts.
  motion_reader = std::make_unique<decltype(motion_reader)::element_type>(
      rt, "rt/norvak_oxa/motion_commands/" + suffix, false,
      [this](const Motion& m) { OnMotionCommands(m); }, 32);
  heartbeat_reader = std::make_unique<decltype(heartbeat_reader)::element_type>(
      rt, "rt/norvak_oxa/heartbeat/" + suffix, false, [this](const Heartbeat&) { OnHeartbeat(); });

  // Set before the stream thread starts, so its first pass already sees the initial stream state.
  rt_running = options.streams_on_start;
  data_running = options.streams_on_start;
  // Threads start last, once every endpoint they use exists.
  worker_thread = std::thread([this] { WorkerLoop(); });
  stream_thread = std::thread([this] { StreamLoop(); });
}

// Both threads are joined before any endpoint is deleted. Readers go next so no listener callback
// runs, then writers, then participants. Replies still waiting in delayed are never sent. Joining
// the worker can take up to the reply match timeout if it is inside a send.
SimRobot::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(work_mu);
    stopping = true;
  }
  work_cv.notify_all();
  { std::lock_guard<std::mutex> lock(stream_mu); }
  stream_cv.notify_all();
  if (worker_thread.joinable()) worker_thread.join();
  if (stream_thread.joinable()) stream_thread.join();
  heartbeat_reader.reset();
  motion_reader.reset();
  query_request_reader.reset();
  op_request_reader.reset();
  query_reply_writer.reset();
  op_reply_writer.reset();
  event_writer.reset();
  data_writer.reset();
  rt_writer.reset();
  rt_participant.reset();
  default_participant.reset();
}

// Runs on the DDS listener thread. It only records the request and queues it, so serving never
// blocks DDS delivery. Counts grow even when record_requests is off.
void SimRobot::Impl::OnOperationRequest(const OpRequest& request) {
  {
    std::lock_guard<std::mutex> lock(record_mu);
    ++op_counts[request.procedure_id];
    if (options.record_requests) op_requests.push_back(request);
  }
  // Notified after record_mu is released, waking any WaitForRequests call.
  record_cv.notify_all();
  {
    std::lock_guard<std::mutex> lock(work_mu);
    op_queue.push_back(request);
  }
  work_cv.notify_all();
}

void SimRobot::Impl::OnQueryRequest(const QueryRequest& request) {
  {
    std::lock_guard<std::mutex> lock(record_mu);
    // Query requests are counted by request_id, which is also the key for their hooks and faults.
    ++query_counts[request.request_id];
    if (options.record_requests) query_requests.push_back(request);
  }
  record_cv.notify_all();
  {
    std::lock_guard<std::mutex> lock(work_mu);
    query_queue.push_back(request);
  }
  work_cv.notify_all();
}

// Applied on the listener thread rather than through the worker queue. The hook sees the commands
// before they change the state, and the state is first advanced to now so the commands act at the
// current time.
void SimRobot::Impl::OnMotionCommands(const Motion& commands) {
  MotionCommandsHook hook;
  {
    std::lock_guard<std::mutex> lock(config_mu);
    hook = motion_hook;
  }
  if (hook) RunHook("motion commands", [&] { hook(commands); });
  {
    std::lock_guard<std::mutex> lock(state_mu);
    const auto now = SimClock::now();
    AdvanceState(state, now);
    ApplyMotionCommands(state, commands, now);
  }
  {
    // Counted only after the commands are applied, so a test woken by WaitForMotionCommands
    // already sees their effect in the state.
    std::lock_guard<std::mutex> lock(record_mu);
    ++motion_count;
    if (options.record_requests) motions.push_back(commands);
  }
  record_cv.notify_all();
}

// Heartbeats are only counted; they change no state.
void SimRobot::Impl::OnHeartbeat() {
  {
    std::lock_guard<std::mutex> lock(record_mu);
    ++heartbeats;
  }
  record_cv.notify_all();
}

void SimRobot::Impl::InOrder(Channel channel, std::chrono::milliseconds delay,
                             std::function<void()> send) {
  {
    std::lock_guard<std::mutex> lock(work_mu);
    // When the last reply of this channel still waiting is due, if any.
    std::optional<SimClock::time_point> last_due;
    // Finds the latest due time among this channel's replies that are still waiting.
    for (const Delayed& d : delayed) {
      if (d.channel == channel) last_due = std::max(last_due.value_or(d.due), d.due);
    }
    // A reply is sent at once only when it has no delay and nothing of its channel is waiting. For
    // example, a 0 ms reply queued behind one due in 200 ms gets that same due time and is pushed
    // after it.
    if (last_due || delay.count() > 0) {
      // The worker sends the first due entry in queue order, and the due times of one channel
      // never fall, so its replies leave in order.
      const auto due = std::max(SimClock::now() + delay, last_due.value_or(SimClock::now()));
      delayed.push_back({due, std::move(send), channel});
      send = nullptr;
    }
  }
  // Sending happens outside work_mu, so a send that waits for a reader match does not hold up the
  // queues.
  if (send) {
    send();
  } else {
    // Wakes the worker so it recomputes its wait for the new entry.
    work_cv.notify_all();
  }
}

template <class Reply, class Request, class Handle, class Hook, class Writer>
void SimRobot::Impl::Serve(Channel channel, const Request& request, uint16_t id, Handle handle,
                           const std::map<uint16_t, Hook>& hooks,
                           std::map<uint16_t, FaultRule>& faults, Writer* writer,
                           const char* what) {
  // Shared, because the send lambda may outlive this call while it waits in delayed.
  auto reply = std::make_shared<Reply>();
  {
    std::lock_guard<std::mutex> lock(state_mu);
    const auto now = SimClock::now();
    AdvanceState(state, now);
    // The handler runs under state_mu on a state advanced to the same now it receives.
    handle(state, request, *reply, now);
  }
  Hook hook;
  std::optional<FaultRule> fault;
  {
    std::lock_guard<std::mutex> lock(config_mu);
    const auto it = hooks.find(id);
    if (it != hooks.end()) hook = it->second;
    // A fault use is consumed for each served request of this id, in the order the worker serves
    // them.
    fault = TakeFault(faults, id);
  }
  // The hook runs after the handler and before the fault, outside both locks.
  if (hook) RunHook(what, [&] { hook(request, *reply); });
  // When ApplyFault returns false the reply is dropped, and the client gets no answer.
  if (fault && !ApplyFault(*fault, request, *reply)) return;
  auto send = [writer, reply] {
    // Waits up to kReplyMatchTimeout for the client's reply reader to be matched, so a reply to a
    // client that is still being discovered is not written into nothing.
    writer->WaitForReader(kReplyMatchTimeout);
    writer->Write(*reply);
  };
  // A fault's delay holds the reply back; without a fault it goes out at once, unless its channel
  // has replies still waiting.
  InOrder(channel, fault ? fault->delay : std::chrono::milliseconds(0), send);
}

void SimRobot::Impl::ServeOperation(const OpRequest& request) {
  // Operations key their hooks and faults by procedure_id.
  Serve<OpReply>(Channel::kOperations, request, request.procedure_id, HandleOperation, op_hooks,
                 op_faults, op_reply_writer.get(), "operation reply");
}

void SimRobot::Impl::ServeQuery(const QueryRequest& request) {
  Serve<QueryReply>(Channel::kDataQuery, request, request.request_id, HandleQuery, query_hooks,
                    query_faults, query_reply_writer.get(), "query reply");
}

// Serves in this priority: operation requests, then query requests, then due delayed replies. A
// steady flow of operations therefore holds back queries and due replies until it is drained.
void SimRobot::Impl::WorkerLoop() {
  std::unique_lock<std::mutex> lock(work_mu);
  while (!stopping) {
    if (!op_queue.empty()) {
      OpRequest request = std::move(op_queue.front());
      op_queue.pop_front();
      // Released while serving: InOrder takes work_mu itself and would deadlock on this
      // non-recursive mutex, and the listener threads must be able to keep queueing.
      lock.unlock();
      ServeOperation(request);
      lock.lock();
      continue;
    }
    if (!query_queue.empty()) {
      QueryRequest request = std::move(query_queue.front());
      query_queue.pop_front();
      lock.unlock();
      ServeQuery(request);
      lock.lock();
      continue;
    }
    const auto now = SimClock::now();
    // Takes the first due entry in insertion order. Because a channel's due times never fall, its
    // replies leave in the order they were queued.
    auto due = std::find_if(delayed.begin(), delayed.end(),
                            [&](const Delayed& d) { return d.due <= now; });
    if (due != delayed.end()) {
      auto send = std::move(due->send);
      delayed.erase(due);
      lock.unlock();
      send();
      lock.lock();
      continue;
    }
    if (delayed.empty()) {
      // With nothing delayed, only a notification ends the wait: a new request, a new delayed
      // reply, SendDelayedRepliesNow or stopping.
      work_cv.wait(lock);
    } else {
      const auto next =
          std::min_element(delayed.begin(), delayed.end(),
                           [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
      // Sleeps until the earliest due time; an early or spurious wakeup just runs the loop again.
      work_cv.wait_until(lock, next->due);
    }
  }
}

void SimRobot::Impl::PublishRealtimeStates(SimClock::time_point now) {
  // Built fresh each period; the state lock is held only while filling it, not while the hook runs
  // or the sample is written.
  RtStates sample;
  {
    std::lock_guard<std::mutex> lock(state_mu);
    AdvanceState(state, now);
    FillRealtimeStates(state, sample);
  }
  RealtimeStatesHook hook;
  {
    std::lock_guard<std::mutex> lock(config_mu);
    hook = rt_hook;
  }
  if (hook) RunHook("real-time states", [&] { hook(sample); });
  if (rt_writer->Write(sample)) ++rt_published;
}

void SimRobot::Impl::PublishBasicData(SimClock::time_point now) {
  BasicData& sample = data_sample;  // reused so that a steady stream does not allocate
  {
    std::lock_guard<std::mutex> lock(state_mu);
    AdvanceState(state, now);
    FillBasicData(state, std::chrono::system_clock::now(), sample);
  }
  BasicDataHook hook;
  {
    std::lock_guard<std::mutex> lock(config_mu);
    hook = data_hook;
  }
  if (hook) {
    // The hook edits a copy, so data_sample keeps exactly what FillBasicData wrote.
    BasicData edited = sample;
    RunHook("robot data", [&] { hook(edited); });
    if (data_writer->Write(edited)) ++data_published;
    return;
  }
  if (data_writer->Write(sample)) ++data_published;
}

void SimRobot::Impl::StreamLoop() {
  using std::chrono::duration_cast;
  // For example, 250 Hz gives a 4 ms period.
  const auto rt_period = duration_cast<SimClock::duration>(
      std::chrono::duration<double>(1.0 / options.rt_states_rate_hz));
  const auto data_period = duration_cast<SimClock::duration>(
      std::chrono::duration<double>(1.0 / options.basic_data_rate_hz));
  auto next_rt = SimClock::now();
  auto next_data = next_rt;
  std::unique_lock<std::mutex> lock(stream_mu);
  while (true) {
    {
      // stopping is guarded by work_mu, so it is read under that mutex even here.
      std::lock_guard<std::mutex> work_lock(work_mu);
      if (stopping) return;
    }
    lock.unlock();
    const auto now = SimClock::now();
    if (now >= next_rt) {
      // Held while a sample is built and written, so StopStream can wait out a sample in flight.
      std::lock_guard<std::mutex> publishing(rt_publish_mu);
      // A stopped stream still advances its schedule, so a resumed stream continues on its old
      // timing.
      if (rt_running) PublishRealtimeStates(now);
      next_rt += rt_period;
      // For example, with a 4 ms period, next_rt at 100 ms and now at 109 ms, next_rt becomes 104
      // ms, which is behind, so it is reset to 113 ms.
      if (next_rt < now) next_rt = now + rt_period;  // fell behind: skip, do not burst
    }
    if (now >= next_data) {
      std::lock_guard<std::mutex> publishing(data_publish_mu);
      if (data_running) PublishBasicData(now);
      next_data += data_period;
      if (next_data < now) next_data = now + data_period;
    }
    lock.lock();
    // Sleeps until the sooner of the two sample times.
    stream_cv.wait_until(lock, std::min(next_rt, next_data));
  }
}

// ---- SimRobot ----------------------------------------------------------------------------

SimRobot::SimRobot(SimRobotOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Impl's destructor stops the threads and tears down DDS.
SimRobot::~SimRobot() = default;

const std::string& SimRobot::serial() const {
  return impl_->options.serial;
}

std::string SimRobot::topic_suffix() const {
  return impl_->suffix;
}

const SimRobotOptions& SimRobot::options() const {
  return impl_->options;
}

// Returns a copy taken under record_mu; it is empty when record_requests is off, though the counts
// still grow.
std::vector<oxa_msgs::msg::RPCRequest> SimRobot::operation_requests() const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->op_requests;
}

// A filtered copy, in arrival order.
std::vector<oxa_msgs::msg::RPCRequest> SimRobot::operation_requests(uint16_t procedure_id) const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  std::vector<OpRequest> out;
  for (const auto& r : impl_->op_requests) {
    if (r.procedure_id == procedure_id) out.push_back(r);
  }
  return out;
}

std::vector<norvak_vyk_msgs::msg::RPCRequest> SimRobot::query_requests() const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->query_requests;
}

std::size_t SimRobot::request_count(Channel channel, uint16_t id) const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->CountRequests(channel, id);
}

// Sums the per-id counts of one channel.
std::size_t SimRobot::request_count(Channel channel) const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  const auto& counts = channel == Channel::kOperations ? impl_->op_counts : impl_->query_counts;
  std::size_t total = 0;
  for (const auto& [id, count] : counts) total += count;
  return total;
}

// Counts include requests received before the call, unless ClearRecords reset them.
bool SimRobot::WaitForRequests(Channel channel, uint16_t id, std::size_t count,
                               std::chrono::milliseconds timeout) const {
  return impl_->WaitRecords(timeout, [&] { return impl_->CountRequests(channel, id) >= count; });
}

std::vector<oxa_msgs::msg::MotionCommands> SimRobot::motion_commands() const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->motions;
}

std::size_t SimRobot::motion_command_count() const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->motion_count;
}

bool SimRobot::WaitForMotionCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitRecords(timeout, [&] { return impl_->motion_count >= count; });
}

uint64_t SimRobot::heartbeat_count() const {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->heartbeats;
}

bool SimRobot::WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitRecords(timeout, [&] { return impl_->heartbeats >= count; });
}

// The counts are cleared too, so later waits and counts start from zero.
void SimRobot::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  impl_->op_requests.clear();
  impl_->query_requests.clear();
  impl_->motions.clear();
  impl_->op_counts.clear();
  impl_->query_counts.clear();
  impl_->motion_count = 0;
  impl_->heartbeats = 0;
}

// A count of 0 removes the rule; any other count replaces an earlier rule for the same id.
void SimRobot::InjectFault(Channel channel, uint16_t id, FaultRule fault) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  auto& faults = channel == Channel::kOperations ? impl_->op_faults : impl_->query_faults;
  if (fault.times == 0) {
    faults.erase(id);
  } else {
    faults[id] = fault;
  }
}

void SimRobot::ClearFault(Channel channel, uint16_t id) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  (channel == Channel::kOperations ? impl_->op_faults : impl_->query_faults).erase(id);
}

// Moving every due time to the minimum makes all of them due. The worker then sends them in
// insertion order, which keeps each channel's order.
void SimRobot::SendDelayedRepliesNow() {
  {
    std::lock_guard<std::mutex> lock(impl_->work_mu);
    for (auto& delayed : impl_->delayed) delayed.due = SimClock::time_point::min();
  }
  impl_->work_cv.notify_all();
}

void SimRobot::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  impl_->op_faults.clear();
  impl_->query_faults.clear();
}

void SimRobot::SetOperationReplyHook(uint16_t procedure_id, OperationReplyHook hook) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  if (hook) {
    impl_->op_hooks[procedure_id] = std::move(hook);
  } else {
    impl_->op_hooks.erase(procedure_id);
  }
}

void SimRobot::SetQueryReplyHook(uint16_t request_id, QueryReplyHook hook) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  if (hook) {
    impl_->query_hooks[request_id] = std::move(hook);
  } else {
    impl_->query_hooks.erase(request_id);
  }
}

void SimRobot::StopStream(Stream stream) {
  const bool rt = stream == Stream::kRealtimeStates;
  (rt ? impl_->rt_running : impl_->data_running) = false;
  // The stream's own thread (a hook) holds the lock already: its sample is the last one.
  if (std::this_thread::get_id() == impl_->stream_thread.get_id()) return;
  // Locking the publish mutex waits for a sample being written. Once this returns, the stream
  // publishes nothing more until ResumeStream.
  std::lock_guard<std::mutex> wait_out(rt ? impl_->rt_publish_mu : impl_->data_publish_mu);
}

void SimRobot::ResumeStream(Stream stream) {
  (stream == Stream::kRealtimeStates ? impl_->rt_running : impl_->data_running) = true;
}

bool SimRobot::stream_running(Stream stream) const {
  return stream == Stream::kRealtimeStates ? impl_->rt_running.load() : impl_->data_running.load();
}

uint64_t SimRobot::published_count(Stream stream) const {
  return stream == Stream::kRealtimeStates ? impl_->rt_published.load()
                                           : impl_->data_published.load();
}

void SimRobot::SetRealtimeStatesHook(RealtimeStatesHook hook) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  impl_->rt_hook = std::move(hook);
}

void SimRobot::SetBasicDataHook(BasicDataHook hook) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  impl_->data_hook = std::move(hook);
}

// Returns false without writing when no reader matches within match_timeout.
bool SimRobot::PublishEvent(const norvak_vyk_msgs::msg::EventLog& event,
                            std::chrono::milliseconds match_timeout) {
  std::lock_guard<std::mutex> lock(impl_->event_mu);
  if (!impl_->event_writer->WaitForReader(match_timeout)) return false;
  return impl_->event_writer->Write(event);
}

bool SimRobot::PublishEvent(uint16_t level, int32_t id, const std::string& description,
                            const std::string& consequences, const std::string& probable_causes,
                            const std::string& recommended_actions) {
  Event event;
  event.level = level;
  event.id = id;
  event.description = description;
  event.consequences = consequences;
  event.probable_causes = probable_causes;
  event.recommended_actions = recommended_actions;
  return PublishEvent(event);
}

// Polls every 5 ms until both the operation reply writer and the real-time states writer have a
// matched reader.
bool SimRobot::WaitForClient(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (impl_->op_reply_writer->matched() == 0 || impl_->rt_writer->matched() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---- Robot state ----------------------------------------------------------------------------

uint16_t SimRobot::ctrl_mode() const {
  // Every state accessor below runs its lambda under state_mu through WithState.
  return impl_->WithState([](SimState& s) { return s.ctrl_mode; });
}

void SimRobot::SetCtrlMode(uint16_t mode) {
  impl_->WithState([&](SimState& s) { s.ctrl_mode = mode; });
}

uint16_t SimRobot::system_state() const {
  return impl_->WithState([](SimState& s) { return s.system_state; });
}

void SimRobot::SetServerVersion(const std::string& version) {
  impl_->WithState([&](SimState& s) { s.version = version; });
}

void SimRobot::SetJointLimit(JointLimit limit, std::size_t joint, float value) {
  impl_->WithState([&](SimState& s) { SetJointLimitValue(s, limit, joint, value); });
}

void SimRobot::SetSystemState(uint16_t value) {
  impl_->WithState([&](SimState& s) { s.system_state = value; });
}

int16_t SimRobot::safety_state() const {
  return impl_->WithState([](SimState& s) { return s.safety_state; });
}

void SimRobot::SetSafetyState(int16_t value) {
  impl_->WithState([&](SimState& s) { s.safety_state = value; });
}

void SimRobot::SetSafetyInput(std::size_t index, bool value) {
  // at throws std::out_of_range for an index past the inputs; the lock_guard in WithState releases
  // state_mu as the exception leaves.
  impl_->WithState([&](SimState& s) { s.safety_inputs.at(index) = value; });
}

void SimRobot::SetDigitalInput(std::size_t index, bool value) {
  impl_->WithState([&](SimState& s) { s.digital_inputs.at(index) = value; });
}

// The state is advanced first, so a program whose time has run out reads as stopped.
bool SimRobot::program_running() const {
  return impl_->WithState([](SimState& s) {
    AdvanceState(s, SimClock::now());
    return s.program_running();
  });
}

void SimRobot::SetProgramRunning(bool running) {
  impl_->WithState([&](SimState& s) { s.program_running_override = running; });
}

void SimRobot::SetTimelinessFailures(uint64_t count) {
  impl_->WithState([&](SimState& s) { s.timeliness_failures = count; });
}

void SimRobot::SetGripperStates(float width, float force, bool is_moving) {
  impl_->WithState([&](SimState& s) {
    s.gripper_width = width;
    // The target is set to the width too, so the gripper does not move on from the new width.
    s.gripper_target = width;
    s.gripper_force = force;
    s.gripper_moving = is_moving;
  });
}

// An unknown group yields an empty list.
std::vector<double> SimRobot::joint_positions(uint16_t group) const {
  return impl_->WithState([&](SimState& s) {
    AdvanceState(s, SimClock::now());
    const SimJointGroup* g = s.FindGroup(group);
    return g != nullptr ? g->q : std::vector<double>{};
  });
}

void SimRobot::SetJointPositions(const std::vector<double>& q, uint16_t group) {
  impl_->WithState([&](SimState& s) {
    SimJointGroup* g = s.FindGroup(group);
    if (g == nullptr || q.size() != g->q.size()) {
      // Thrown while state_mu is held; the lock_guard in WithState releases it on the way out.
      throw std::invalid_argument("SetJointPositions: unknown group or wrong size");
    }
    StartMove(*g, q, SimClock::now(), 0.0);
  });
}

void SimRobot::SetJointVelocities(const std::vector<double>& dq, uint16_t group) {
  impl_->WithState([&](SimState& s) {
    SimJointGroup* g = s.FindGroup(group);
    // An empty list passes the size check and is stored as it is.
    if (g == nullptr || (!dq.empty() && dq.size() != g->q.size())) {
      throw std::invalid_argument("SetJointVelocities: unknown group or wrong size");
    }
    g->held_dq = dq;
  });
}

void SimRobot::SetServerTime(int32_t sec, uint32_t nanosec) {
  impl_->WithState([&](SimState& s) {
    // A negative second count removes the frozen time.
    if (sec < 0) {
      s.frozen_server_time.reset();
    } else {
      s.frozen_server_time = std::make_pair(sec, nanosec);
    }
  });
}

void SimRobot::SetFaultClearDelay(std::optional<std::chrono::milliseconds> delay) {
  impl_->WithState([&](SimState& s) {
    s.fault_clear_delay = delay;
    // Any pending clearing is dropped, so an old schedule does not fire under the new delay.
    s.fault_clear_due.reset();
  });
}

bool SimRobot::brakes_engaged(uint16_t group) const {
  return impl_->WithState([&](SimState& s) {
    const auto it = s.brakes_engaged.find(group);
    // A group with no entry reads as not engaged.
    return it != s.brakes_engaged.end() && it->second;
  });
}

std::vector<std::string> SimRobot::plans() const {
  return impl_->WithState([](SimState& s) { return s.plans; });
}

void SimRobot::SetPlans(std::vector<std::string> names) {
  impl_->WithState([&](SimState& s) { s.plans = std::move(names); });
}

std::string SimRobot::running_plan() const {
  return impl_->WithState([](SimState& s) {
    AdvanceState(s, SimClock::now());
    // The plan name is reported only while a plan runs, otherwise an empty string.
    return s.plan_running ? s.running_plan : std::string();
  });
}

uint32_t SimRobot::velocity_scale() const {
  return impl_->WithState([](SimState& s) { return s.velocity_scale; });
}

std::map<std::string, std::string> SimRobot::global_variables() const {
  return impl_->WithState([](SimState& s) { return s.globals; });
}

void SimRobot::SetGlobalVariable(const std::string& name, const std::string& value_text) {
  impl_->WithState([&](SimState& s) { s.globals[name] = value_text; });
}

std::vector<std::string> SimRobot::tools() const {
  return impl_->WithState([](SimState& s) {
    std::vector<std::string> names;
    for (const auto& tool : s.tools) names.push_back(tool.name);
    return names;
  });
}

std::string SimRobot::active_tool() const {
  return impl_->WithState([](SimState& s) { return s.active_tool; });
}

std::vector<std::string> SimRobot::work_coords() const {
  return impl_->WithState([](SimState& s) {
    std::vector<std::string> names;
    for (const auto& wc : s.work_coords) names.push_back(wc.first);
    return names;
  });
}

// params is left untouched when no tool has this name.
bool SimRobot::tool_params(const std::string& name, oxa_msgs::msg::ToolParams& params) const {
  return impl_->WithState([&](SimState& s) {
    const auto* tool = s.FindTool(name);
    if (tool != nullptr) params = *tool;
    return tool != nullptr;
  });
}

bool SimRobot::work_coord_pose(const std::string& name, std::array<float, 7>& pose) const {
  return impl_->WithState([&](SimState& s) {
    // Linear search; the first work coordinate with the name wins.
    for (const auto& wc : s.work_coords) {
      if (wc.first != name) continue;
      pose = wc.second;
      return true;
    }
    return false;
  });
}

void SimRobot::SetPayloadIdentification(std::chrono::milliseconds start_delay,
                                        std::chrono::milliseconds duration, bool starts) {
  impl_->WithState([&](SimState& s) {
    s.payload_identification.start_delay = start_delay;
    s.payload_identification.duration = duration;
    s.payload_identification.starts = starts;
  });
}

void SimRobot::SetPayloadIdentificationResult(bool tool_mounted,
                                              const oxa_msgs::msg::ToolParams& result) {
  impl_->WithState([&](SimState& s) {
    auto& id = s.payload_identification;
    (tool_mounted ? id.with_tool_result : id.no_tool_result) = result;
  });
}

oxa_msgs::msg::ToolParams SimRobot::payload_result() const {
  return impl_->WithState([](SimState& s) {
    AdvanceState(s, SimClock::now());
    return s.payload_result;
  });
}

std::size_t SimRobot::payload_identifications_completed() const {
  return impl_->WithState([](SimState& s) {
    AdvanceState(s, SimClock::now());
    return s.payload_identification.runs_completed;
  });
}

SimSafetySettings SimRobot::safety_settings() const {
  return impl_->WithState([](SimState& s) { return s.safety_settings; });
}

bool SimRobot::device_enabled(const std::string& device) const {
  return impl_->WithState([&](SimState& s) {
    const SimDevice* d = s.FindDevice(device);
    return d != nullptr && d->enabled;
  });
}

void SimRobot::SetDeviceConnected(const std::string& device, bool connected) {
  impl_->WithState([&](SimState& s) {
    SimDevice* d = s.FindDevice(device);
    if (d == nullptr) throw std::invalid_argument("SetDeviceConnected: unknown device");
    d->connected = connected;
  });
}

// Creates the device and the parameter when they are missing, then overwrites all of the
// parameter's values. If several parameters share the name, the last one is updated.
void SimRobot::SetDeviceParam(const std::string& device, const std::string& name,
                              std::vector<int32_t> ints, std::vector<float> floats,
                              std::vector<std::string> strings, bool supported) {
  impl_->WithState([&](SimState& s) {
    SimDevice* d = s.FindDevice(device);
    if (d == nullptr) {
      s.devices.push_back(SimDevice{});
      d = &s.devices.back();
      d->name = device;
    }
    SimDeviceParam* param = nullptr;
    for (auto& p : d->params) {
      if (p.name == name) param = &p;
    }
    if (param == nullptr) {
      d->params.push_back(SimDeviceParam{});
      param = &d->params.back();
      param->name = name;
    }
    param->ints = std::move(ints);
    param->floats = std::move(floats);
    param->strings = std::move(strings);
    param->supported = supported;
  });
}

void SimRobot::RemoveDeviceParam(const std::string& device, const std::string& name) {
  impl_->WithState([&](SimState& s) {
    SimDevice* d = s.FindDevice(device);
    // A missing device is ignored.
    if (d == nullptr) return;
    d->params.erase(std::remove_if(d->params.begin(), d->params.end(),
                                   [&](const SimDeviceParam& p) { return p.name == name; }),
                    d->params.end());
  });
}

// Empty when the device or the parameter is missing.
std::vector<float> SimRobot::device_param_reals(const std::string& device,
                                                const std::string& name) const {
  return impl_->WithState([&](SimState& s) {
    const SimDevice* d = s.FindDevice(device);
    if (d != nullptr) {
      for (const auto& p : d->params) {
        if (p.name == name) return p.floats;
      }
    }
    return std::vector<float>{};
  });
}

std::vector<int32_t> SimRobot::device_param_ints(const std::string& device,
                                                 const std::string& name) const {
  return impl_->WithState([&](SimState& s) {
    const SimDevice* d = s.FindDevice(device);
    if (d != nullptr) {
      for (const auto& p : d->params) {
        if (p.name == name) return p.ints;
      }
    }
    return std::vector<int32_t>{};
  });
}

void SimRobot::FailNextTorqueCalibration(bool fail) {
  impl_->WithState([&](SimState& s) { s.torque_calibration.fail_next = fail; });
}

std::size_t SimRobot::torque_calibrations_saved() const {
  return impl_->WithState([](SimState& s) { return s.torque_calibration.saves; });
}

uint16_t SimRobot::torque_calibration_group() const {
  return impl_->WithState([](SimState& s) { return s.torque_calibration.saved_group; });
}

std::vector<double> SimRobot::torque_calibration_posture() const {
  return impl_->WithState([](SimState& s) { return s.torque_calibration.saved_posture; });
}

std::vector<uint8_t> SimRobot::file(const std::string& name) const {
  return impl_->WithState([&](SimState& s) {
    const auto it = s.files.find(name);
    return it != s.files.end() ? it->second : std::vector<uint8_t>{};
  });
}

bool SimRobot::has_file(const std::string& name) const {
  return impl_->WithState([&](SimState& s) { return s.files.count(name) != 0; });
}

// A name ending in .proj or .plan triggers ListProjectIfComplete on the stem, so cell.plan checks
// project cell. Other names go to ListTrajFile, including a bare ".plan", which is no longer than
// its suffix.
void SimRobot::PutFile(const std::string& name, std::vector<uint8_t> contents) {
  impl_->WithState([&](SimState& s) {
    s.files[name] = std::move(contents);
    for (const char* suffix : {".proj", ".plan"}) {
      const std::size_t n = std::char_traits<char>::length(suffix);
      if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
        s.ListProjectIfComplete(name.substr(0, name.size() - n));
        return;
      }
    }
    s.ListTrajFile(name);
  });
}

void SimRobot::SetMotionCommandsHook(MotionCommandsHook hook) {
  std::lock_guard<std::mutex> lock(impl_->config_mu);
  impl_->motion_hook = std::move(hook);
}

SimSettings SimRobot::settings() const {
  return impl_->WithState([](SimState& s) { return s.settings; });
}

std::vector<int32_t> SimRobot::digital_outputs() const {
  return impl_->WithState([](SimState& s) {
    // Widened to int32_t from whatever element type digital_outputs holds.
    return std::vector<int32_t>(s.digital_outputs.begin(), s.digital_outputs.end());
  });
}

std::string SimRobot::urdf() const {
  return impl_->WithState([](SimState& s) { return s.urdf; });
}

void SimRobot::SetUrdf(std::string urdf) {
  impl_->WithState([&](SimState& s) { s.urdf = std::move(urdf); });
}

void SimRobot::PutMesh(const std::string& name, std::vector<uint8_t> contents) {
  impl_->WithState([&](SimState& s) { s.meshes[name] = std::move(contents); });
}

std::vector<std::string> SimRobot::mesh_names() const {
  return impl_->WithState([](SimState& s) {
    std::vector<std::string> names;
    for (const auto& mesh : s.meshes) names.push_back(mesh.first);
    return names;
  });
}

// Builds the model, a dash, the process id and three digits. The counter wraps modulo 1000, so the
// 1001st call in a process repeats the first serial; for example, pid 4242 and n 7 give
// model-4242007.
std::string UniqueSerial(const std::string& model) {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter++ % 1000;
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%03u", n);
  return model + "-" + std::to_string(static_cast<unsigned>(getpid())) + digits;
}

}  // namespace norvak::sim
