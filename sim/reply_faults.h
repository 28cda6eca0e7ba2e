// Injected faults applied to a reply before it is sent.
#pragma once

#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "sim/sim_robot.h"

namespace norvak::sim {

// Changes `reply` as `fault` says; returns false when the reply must not be sent.
bool ApplyFault(const FaultRule& fault, const oxa_msgs::msg::RPCRequest& request,
                oxa_msgs::msg::RPCReply& reply);
bool ApplyFault(const FaultRule& fault, const norvak_vyk_msgs::msg::RPCRequest& request,
                norvak_vyk_msgs::msg::RPCReply& reply);

}  // namespace norvak::sim
