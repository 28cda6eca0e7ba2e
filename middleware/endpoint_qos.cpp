/*
 * Fills Fast DDS writer and reader QoS from one of two value sets: the real-time socket set
 * (volatile, best effort, depth 1, 10 samples, 50 us blocking) and the default set (volatile,
 * reliable, depth at least 1, 10 x depth samples). ApplyCommon writes every setting the two share.
 * Each public function then adds its side's own part: the publish mode for writers, or the
 * accepted data representations for readers.
 */
#include "middleware/endpoint_qos.h"

#include "middleware/fastdds_compat.h"

#include <cstdint>
#include <limits>

namespace norvak {
namespace middleware {

namespace dds = eprosima::fastdds::dds;

namespace {

struct ProfileValues {
  dds::DurabilityQosPolicyKind durability;
  dds::ReliabilityQosPolicyKind reliability;
  bool short_blocking;
  int32_t depth;
  int32_t max_samples;
};

ProfileValues RealtimeSocketValues() {
  return {dds::VOLATILE_DURABILITY_QOS, dds::BEST_EFFORT_RELIABILITY_QOS, true, 1, 10};
}

ProfileValues DefaultValues(int depth) {
  // Depth 0 or below becomes 1, so depth 0 gives depth 1 and 10 samples, and depth 10 gives 100.
  const int32_t d = depth < 1 ? 1 : depth;
  // Saturates instead of overflowing for absurd depths; every caller passes 10.
  const int64_t max_samples =
      std::min<int64_t>(int64_t{10} * d, std::numeric_limits<int32_t>::max());
  return {dds::VOLATILE_DURABILITY_QOS, dds::RELIABLE_RELIABILITY_QOS, false, d,
          static_cast<int32_t>(max_samples)};
}

// The settings that writers and readers share.
template <typename Qos>
void ApplyCommon(Qos& qos, const ProfileValues& v) {
  qos.durability().kind = v.durability;
  qos.reliability().kind = v.reliability;
  // Only the real-time set gets the 50000 ns bound; the default set keeps whatever blocking time
  // the QoS it was given already had.
  if (v.short_blocking) qos.reliability().max_blocking_time = compat::Duration{0, 50000};
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = v.depth;
  qos.resource_limits().max_samples = v.max_samples;
  // A single instance may use the whole depth, and exactly depth samples plus one extra are set
  // aside.
  qos.resource_limits().max_samples_per_instance = v.depth;
  qos.resource_limits().allocated_samples = v.depth;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy = compat::kPreallocatedWithRealloc;
  qos.data_sharing().off();
}

// Readers accept both encodings the decoder reads, so writers using either still match.
void AcceptBothEncodings(dds::DataReaderQos& qos) {
  compat::ReaderRepresentations(qos) = {dds::XCDR_DATA_REPRESENTATION,
                                        dds::XCDR2_DATA_REPRESENTATION};
}

}  // namespace

void ApplyRealtimeSocketProfile(dds::DataWriterQos& qos, bool synchronous) {
  ApplyCommon(qos, RealtimeSocketValues());
  qos.publish_mode().kind =
      synchronous ? dds::SYNCHRONOUS_PUBLISH_MODE : dds::ASYNCHRONOUS_PUBLISH_MODE;
}

void ApplyRealtimeSocketProfile(dds::DataReaderQos& qos) {
  ApplyCommon(qos, RealtimeSocketValues());
  AcceptBothEncodings(qos);
}

void ApplyDefaultProfile(dds::DataWriterQos& qos, int depth) {
  ApplyCommon(qos, DefaultValues(depth));
  qos.publish_mode().kind = dds::ASYNCHRONOUS_PUBLISH_MODE;
}

void ApplyDefaultProfile(dds::DataReaderQos& qos, int depth) {
  ApplyCommon(qos, DefaultValues(depth));
  AcceptBothEncodings(qos);
}

}  // namespace middleware
}  // namespace norvak
