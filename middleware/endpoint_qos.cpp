#include "middleware/endpoint_qos.h"

#include "middleware/fastdds_compat.h"

#include <cstdint>
#include <cstdlib>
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
  if (v.short_blocking) qos.reliability().max_blocking_time = compat::Duration{0, 50000};
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = v.depth;
  qos.resource_limits().max_samples = v.max_samples;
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

// H22 EXPERIMENT: timing overrides in microseconds, -1 keeps the library default.
long EnvUs(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}
compat::Duration Us(long us) {
  return compat::Duration{static_cast<int32_t>(us / 1000000),
                          static_cast<uint32_t>((us % 1000000) * 1000)};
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
  auto& times = qos.reliable_writer_qos().times;
  if (long v = EnvUs("H22_HB_PERIOD_US", -1); v >= 0) times.heartbeatPeriod = Us(v);
  if (long v = EnvUs("H22_NACK_RESP_US", -1); v >= 0) times.nackResponseDelay = Us(v);
  if (long v = EnvUs("H22_INIT_HB_US", -1); v >= 0) times.initialHeartbeatDelay = Us(v);
  if (EnvUs("H22_NO_PIGGY", 0)) qos.reliable_writer_qos().disable_heartbeat_piggyback = true;
}

void ApplyDefaultProfile(dds::DataReaderQos& qos, int depth) {
  ApplyCommon(qos, DefaultValues(depth));
  AcceptBothEncodings(qos);
  auto& times = qos.reliable_reader_qos().times;
  if (long v = EnvUs("H22_HB_RESP_US", -1); v >= 0) times.heartbeatResponseDelay = Us(v);
  if (long v = EnvUs("H22_INIT_ACKNACK_US", -1); v >= 0) times.initialAcknackDelay = Us(v);
}

}  // namespace middleware
}  // namespace norvak
