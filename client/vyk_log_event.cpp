#include "client/vyk_log_event.h"

#include <chrono>
#include <utility>

#include "middleware/log.h"

#include "base/loop_timer.h"

namespace norvak {
namespace oxa_impl {

namespace {
// Never destroyed: a constructor under way when the program exits still reads it.
constexpr const char* kEventLogTopicPrefix = "norvak_vyk/robot_log/";
}  // namespace

VYKLogEvent::~VYKLogEvent() {
  // No callback may append while the list and its mutex are destroyed.
  subscriber.reset();
}

ZelSt VYKLogEvent::Init(const norvak::middleware::DefaultNode& node, const std::string& suffix) {
  const std::string topic = kEventLogTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating subscriber on topic: {}", topic);
  auto sub = std::make_shared<
      norvak::middleware::FastDDSSubscriber<norvak_vyk_msgs::msg::EventLogPubSubType>>(
      node.participant(), topic, [this]() { SubCallback(); }, &sample_buffer, 1);
  sub->InitializeDefaultProfile(10);
  base::LoopTimer::msleep(100);
  subscriber = std::move(sub);
  return ZelOk();
}

void VYKLogEvent::SubCallback() {
  norvak::oxa::RobotEvent event;
  event.level = static_cast<norvak::oxa::RobotEvent::Level>(sample_buffer.level);
  event.id = sample_buffer.id;
  event.description = sample_buffer.description;
  event.consequences = sample_buffer.consequences;
  event.probable_causes = sample_buffer.probable_causes;
  event.recommended_actions = sample_buffer.recommended_actions;
  event.timestamp = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> lock(event_list_mutex);
    event_list.push_back(std::move(event));
  }
  // The echo reads the received message: the event itself has moved into the list.
  const auto& id = sample_buffer.id;
  const auto& description = sample_buffer.description;
  switch (sample_buffer.level) {
    case 1:
      middleware::log::info("[Event Log] [{}] {}", id, description);
      break;
    case 2:
      middleware::log::warn("[Event Log] [{}] {}", id, description);
      break;
    case 3:
      middleware::log::error("[Event Log] [{}] {}", id, description);
      break;
    case 4:
      middleware::log::critical("[Event Log] [{}] {}", id, description);
      break;
    default:
      // Unknown (0) and levels the client does not know are stored but not echoed.
      break;
  }
}

std::vector<norvak::oxa::RobotEvent> VYKLogEvent::GetEvents() {
  std::lock_guard<std::mutex> lock(event_list_mutex);
  return event_list;
}

}  // namespace oxa_impl
}  // namespace norvak
