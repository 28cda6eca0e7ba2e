// The two QoS profiles of the typed endpoints. A writer and a reader of the same profile share
// every setting except the publish mode, which only writers have.
#pragma once

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

namespace norvak {
namespace middleware {

// Best effort, last sample only, writes block at most 50 us; synchronous or asynchronous.
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataWriterQos& qos, bool synchronous);
void ApplyRealtimeSocketProfile(eprosima::fastdds::dds::DataReaderQos& qos);

// Reliable, keep last depth (below 1 counts as 1), at most 10 x depth samples.
void ApplyDefaultProfile(eprosima::fastdds::dds::DataWriterQos& qos, int depth);
void ApplyDefaultProfile(eprosima::fastdds::dds::DataReaderQos& qos, int depth);

}  // namespace middleware
}  // namespace norvak
