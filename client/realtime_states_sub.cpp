/*
 * Receives the robot's real-time states. The middleware writes each sample into sample_buffer and
 * calls SubCallback, which copies the fields the client reads into latest_sample under
 * sample_mutex and then increments received_count. Every accessor locks the same mutex and returns
 * fields of latest_sample, so no reader sees a half-copied sample.
 */
#include "client/realtime_states_sub.h"

#include "middleware/log.h"

#include "base/loop_timer.h"

namespace norvak {
namespace oxa_impl {

namespace {
// Never destroyed: a constructor under way when the program exits still reads it.
constexpr const char* kRealtimeStatesTopicPrefix = "norvak_oxa/rt_states/";
}  // namespace

RealtimeStatesSub::~RealtimeStatesSub() {
  // The reader goes first: the mutex and counter the callback touches are declared after it
  // and would otherwise be destroyed while a callback could still run.
  subscriber.reset();
}

ZelSt RealtimeStatesSub::Init(const norvak::middleware::RealtimeUdpNode& node,
                              const std::string& suffix) {
  const std::string topic = kRealtimeStatesTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating subscriber on topic: {}", topic);
  auto sub = std::make_shared<
      norvak::middleware::FastDDSSubscriber<oxa_msgs::msg::RealtimeStatesPubSubType>>(
      node.participant(), topic, [this]() { SubCallback(); }, &sample_buffer, 1);
  sub->InitializeRealtimeSocketProfile();
  // Pauses 100 ms after creating the reader, then publishes it into the member.
  base::LoopTimer::msleep(100);
  subscriber = std::move(sub);
  return ZelOk();
}

void RealtimeStatesSub::SubCallback() {
  {
    std::lock_guard<std::mutex> lock(sample_mutex);
    // Only these six fields are copied; every other field of sample_buffer never reaches
    // latest_sample.
    latest_sample.system_status.program_running = sample_buffer.system_status.program_running;
    latest_sample.system_status.timeliness_failures =
        sample_buffer.system_status.timeliness_failures;
    latest_sample.system_status.ctrl_mode = sample_buffer.system_status.ctrl_mode;
    latest_sample.gripper_states.width = sample_buffer.gripper_states.width;
    latest_sample.gripper_states.force = sample_buffer.gripper_states.force;
    latest_sample.gripper_states.is_moving = sample_buffer.gripper_states.is_moving;
  }
  // Incremented after the lock is released, so a watcher that sees the count move and then calls
  // an accessor finds this sample's fields.
  received_count.fetch_add(1);
}

uint64_t RealtimeStatesSub::TimelinessFailures() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return latest_sample.system_status.timeliness_failures;
}

norvak::oxa::GripperStates RealtimeStatesSub::GripperStates() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  norvak::oxa::GripperStates states;
  // The message's width and force are widened to double for the public record.
  states.width = static_cast<double>(latest_sample.gripper_states.width);
  states.force = static_cast<double>(latest_sample.gripper_states.force);
  states.is_moving = latest_sample.gripper_states.is_moving;
  return states;
}

bool RealtimeStatesSub::ProgramRunning() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return latest_sample.system_status.program_running;
}

zel::ExtCtrlMode RealtimeStatesSub::CurrExtCtrlMode() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return static_cast<zel::ExtCtrlMode>(latest_sample.system_status.ctrl_mode);
}

}  // namespace oxa_impl
}  // namespace norvak
