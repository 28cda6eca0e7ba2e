/*
 * Fuzz target that decodes and re-encodes oxa_msgs RealtimeStates payloads.
 */
#include "fuzz_decode.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"

NORVAK_DECODE_FUZZER(oxa_msgs::msg::RealtimeStatesPubSubType)
