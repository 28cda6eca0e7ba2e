/*
 * Fuzz target that decodes and re-encodes norvak_vyk_msgs RPCReply payloads.
 */
#include "fuzz_decode.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"

NORVAK_DECODE_FUZZER(norvak_vyk_msgs::msg::RPCReplyPubSubType)
