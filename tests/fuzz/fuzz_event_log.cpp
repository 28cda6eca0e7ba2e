/*
 * Fuzz target that decodes and re-encodes norvak_vyk_msgs EventLog payloads.
 */
#include "fuzz_decode.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"

NORVAK_DECODE_FUZZER(norvak_vyk_msgs::msg::EventLogPubSubType)
