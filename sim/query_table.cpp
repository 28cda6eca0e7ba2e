#include "sim/query_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "sim/motion.h"
#include "sim/param_text.h"

namespace norvak::sim {

namespace {

// Whether the group stands at the joint target (degrees) of its last primitive, as the
// primitive clamped it to the limits; a primitive without a target reports the end of its run.
bool ReachedTarget(const SimState& s, const SimJointGroup& group) {
  std::vector<double> target;
  if (!PrimitiveJointTarget(s, group.primitive_params, &target)) return group.primitive_reached;
  if (group.moving || target.size() != group.q.size()) return false;
  for (std::size_t j = 0; j < group.q.size(); ++j) {
    if (std::fabs(group.q[j] - target[j]) > 1e-6) return false;
  }
  return true;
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
