/*
 * Alters a reply already built for a request, according to one FaultRule, with one overload per
 * channel message type. Only kDrop makes them return false, which means the reply is not to be
 * sent. Every other kind edits the reply in place and returns true, and kDelay changes nothing
 * here. The data-query reply has no int or raw-byte containers, so kWrongFileName and kWrongCrc
 * leave it as it is.
 */
#include "sim/reply_faults.h"

namespace norvak::sim {

namespace {

using Kind = FaultRule::Kind;

template <class T>
void DropLast(std::vector<T>& values) {
  // An empty container stays empty instead of being popped.
  if (!values.empty()) values.pop_back();
}

}  // namespace

bool ApplyFault(const FaultRule& fault, const oxa_msgs::msg::RPCRequest& request,
                oxa_msgs::msg::RPCReply& reply) {
  switch (fault.kind) {
    case Kind::kRefuse:
      reply.success = false;
      break;
    case Kind::kWrongId:
      // A wrong_id of 0 means one past the request's id, so procedure 22 is answered as 23.
      reply.procedure_id = fault.wrong_id != 0 ? fault.wrong_id : request.procedure_id + 1u;
      break;
    case Kind::kDrop:
      return false;
    case Kind::kDelay:
      break;
    case Kind::kShortContainers:
      DropLast(reply.int_container);
      DropLast(reply.float_container);
      DropLast(reply.string_container);
      DropLast(reply.raw_bytes_container);
      break;
    case Kind::kLongContainers:
      reply.int_container.push_back(0);
      reply.float_container.push_back(0.0f);
      // Each container touched here grows by one entry; raw bytes are left alone.
      reply.string_container.push_back("extra");
      break;
    case Kind::kEmptyString:
      reply.string_container.push_back("");
      break;
    case Kind::kWrongFileName:
      if (reply.string_container.empty()) reply.string_container.push_back("");
      // The suffix goes on the first string, which is created empty when missing, giving ".other".
      reply.string_container[0] += ".other";
      break;
    case Kind::kWrongCrc:
      if (reply.int_container.empty()) reply.int_container.push_back(0);
      // Flips the lowest bit of the first integer: 5 becomes 4, and a missing value becomes 1.
      reply.int_container[0] ^= 1;
      break;
  }
  return true;
}

bool ApplyFault(const FaultRule& fault, const norvak_vyk_msgs::msg::RPCRequest& request,
                norvak_vyk_msgs::msg::RPCReply& reply) {
  switch (fault.kind) {
    case Kind::kRefuse:
      reply.success = false;
      break;
    case Kind::kWrongId:
      // The sum is unsigned and is cut to 16 bits, so request id 65535 becomes 0.
      reply.request_id =
          static_cast<uint16_t>(fault.wrong_id != 0 ? fault.wrong_id : request.request_id + 1u);
      break;
    case Kind::kDrop:
      return false;
    case Kind::kShortContainers:
      DropLast(reply.float_container);
      DropLast(reply.string_container);
      break;
    case Kind::kLongContainers:
      reply.float_container.push_back(0.0f);
      reply.string_container.push_back("extra");
      break;
    case Kind::kEmptyString:
      reply.string_container.push_back("");
      break;
    case Kind::kDelay:
    case Kind::kWrongFileName:  // no files on this channel
    case Kind::kWrongCrc:
      break;
  }
  return true;
}

}  // namespace norvak::sim
