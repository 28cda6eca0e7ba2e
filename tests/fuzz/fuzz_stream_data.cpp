#include "fuzz_decode.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"

NORVAK_DECODE_FUZZER(norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType)
