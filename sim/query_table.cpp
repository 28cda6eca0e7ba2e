#include "sim/query_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "sim/param_text.h"

namespace norvak::sim {

namespace {

// Whether the group stands at the joint target (degrees) of its last primitive, as the
// primitive clamped it to the limits; a primitive without a target reports the end of its run.
bool ReachedTarget(const SimState& s, const SimJointGroup& group) {
  constexpr double kDegToRad = 3.141592653589793 / 180.0;
  for (const auto& [key, value] : SplitNamedList(group.primitive_params)) {
    if (key != "target") continue;
    const std::vector<double> target = ParseNumbers(value);
    if (target.size() < group.q.size()) break;
    if (group.moving) return false;
    for (std::size_t j = 0; j < group.q.size(); ++j) {
      double t = target[j] * kDegToRad;
      if (j < s.q_min.size() && j < s.q_max.size()) {
        t = std::clamp(t, static_cast<double>(s.q_min[j]), static_cast<double>(s.q_max[j]));
      }
      if (std::fabs(group.q[j] - t) > 1e-6) return false;
    }
    return true;
  }
  return group.primitive_reached;
}

// One block of entries per joint group, each starting with "primitiveName".
void PrimitiveStates(const SimState& s, std::vector<std::string>& out) {
  for (const auto& group : s.groups) {
    const bool started = !group.primitive_name.empty();
    out.push_back("primitiveName = " + (started ? group.primitive_name : std::string("None")));
    out.push_back(std::string("reachedTarget = ") +
                  (started && ReachedTarget(s, group) ? "1" : "0"));
    out.push_back(std::string("terminated = ") + (started && !s.primitive_running ? "1" : "0"));
  }
}

void PlanInfo(const SimState& s, SimClock::time_point now, std::vector<std::string>& out) {
  const bool running = s.plan_running;
  double elapsed = 0.0;
  if (running) {
    const auto left = s.plan_paused ? s.plan_left : s.plan_end - now;
    elapsed = std::chrono::duration<double>(s.plan_duration - left).count();
  }
  out = {running ? "MoveJ" : "",
         running ? "rootNode::MoveJ1" : "",
         running ? "rootNode::" + s.running_plan : "",
         FormatReal(std::max(0.0, elapsed)),
         running ? "1" : "0",
         s.running_plan,
         FormatReal(static_cast<double>(s.velocity_scale)),
         s.breakpoint_mode && running ? "1" : "0"};
}

}  // namespace

void HandleQuery(const SimState& state, const norvak_vyk_msgs::msg::RPCRequest& request,
                 norvak_vyk_msgs::msg::RPCReply& reply, SimClock::time_point now) {
  reply = norvak_vyk_msgs::msg::RPCReply{};
  reply.request_id = request.request_id;
  reply.success = true;
  switch (request.request_id) {
    case 2:
      PrimitiveStates(state, reply.string_container);
      break;
    case 3:
      PlanInfo(state, now, reply.string_container);
      break;
    case 8:
      // Two unused entries, then the translational and rotational manipulability.
      reply.float_container = {0.0f, 0.0f, 0.82f, 0.79f, 0.91f, 0.64f, 0.58f, 0.71f};
      break;
    default:
      reply.success = false;
      break;
  }
}

}  // namespace norvak::sim
