// Every place where the installed Fast DDS release (2.9) differs from the API the rest of the
// middleware is written against, so that moving to another release touches this header only.
#pragma once

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/rtps/attributes/RTPSParticipantAttributes.h>
#include <fastdds/rtps/resources/ResourceManagement.h>
#include <fastrtps/rtps/common/Time_t.h>
#include <fastrtps/types/TypesBase.h>

#include <vector>

namespace norvak {
namespace middleware {
namespace compat {

// Return codes are a class in this release, not an enumeration.
using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;
inline const ReturnCode kRetOk{ReturnCode::RETCODE_OK};
inline const ReturnCode kRetError{ReturnCode::RETCODE_ERROR};

using Duration = eprosima::fastrtps::Duration_t;
using MemoryPolicy = eprosima::fastrtps::rtps::MemoryManagementPolicy_t;
constexpr MemoryPolicy kPreallocatedWithRealloc =
    eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
using DiscoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t;
constexpr DiscoveryProtocol kSimpleDiscovery =
    eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;

// DataWriter::write takes a mutable pointer and reports a bool here; callers get a return code.
inline ReturnCode Write(eprosima::fastdds::dds::DataWriter& writer, void* sample) {
  return writer.write(sample) ? kRetOk : kRetError;
}

// The reader's accepted data representations sit inside the type-consistency policy here.
inline std::vector<eprosima::fastdds::dds::DataRepresentationId_t>& ReaderRepresentations(
    eprosima::fastdds::dds::DataReaderQos& qos) {
  return qos.type_consistency().representation.m_value;
}
inline const std::vector<eprosima::fastdds::dds::DataRepresentationId_t>& ReaderRepresentations(
    const eprosima::fastdds::dds::DataReaderQos& qos) {
  return qos.type_consistency().representation.m_value;
}

}  // namespace compat
}  // namespace middleware
}  // namespace norvak
