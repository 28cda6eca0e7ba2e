/*
 * Adapts any record that lists its members through `members` to the DDS library's TopicDataType,
 * so one template serves every message type. The library's entry points forward to the overloads
 * that take a representation: serialize calls encode into the payload buffer, deserialize first
 * reads the header with a CdrReader to learn the byte order and then calls decode over the same
 * bytes, and the size provider calls encoded_size. Each concrete type passes its registered name,
 * its largest size, and whether its layout is plain in XCDR1 and in XCDR2.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "msgs/cdr/cdr_encoder.h"
#include "msgs/cdr/cdr_reader.h"

namespace norvak::msgs::cdr {

using DataRepresentationId = eprosima::fastdds::dds::DataRepresentationId_t;
using SerializedPayload = eprosima::fastrtps::rtps::SerializedPayload_t;
using InstanceHandle = eprosima::fastrtps::rtps::InstanceHandle_t;

// Only XCDR_DATA_REPRESENTATION selects XCDR1; every other id, XCDR2 or not, falls to XCDR2.
inline Encoding encoding_for(DataRepresentationId representation) {
  return representation == eprosima::fastdds::dds::XCDR_DATA_REPRESENTATION ? Encoding::kXcdr1
                                                                            : Encoding::kXcdr2;
}

// Type support of one keyless, final record type for the DDS library. The DDS library of
// this platform passes no representation, so its entry points write XCDR1 little-endian;
// reading takes XCDR1 and XCDR2 in either byte order.
template <class T>
class TypeSupport : public eprosima::fastdds::dds::TopicDataType {
 public:
  using type = T;

  TypeSupport(const char* name, std::uint32_t max_size, bool plain_xcdr1, bool plain_xcdr2)
      : plain_xcdr1_(plain_xcdr1), plain_xcdr2_(plain_xcdr2) {
    setName(name);
    // The library reads m_typeSize as the largest serialized sample when it sizes payload buffers.
    m_typeSize = max_size;
    // Kept false to match compute_key and getKey, which never produce a key.
    m_isGetKeyDefined = false;
  }

  bool serialize(const void* data, SerializedPayload& payload,
                 DataRepresentationId representation) const {
    if (data == nullptr || payload.data == nullptr) return false;
    const std::size_t written = encode(*static_cast<const T*>(data), payload.data, payload.max_size,
                                       encoding_for(representation));
    // encode reports failure as zero bytes written; the payload's length and encapsulation stay
    // untouched then.
    if (written == 0) return false;
    // kHostByteOrder is a constant little-endian value, so this always records CDR_LE.
    payload.encapsulation = kHostByteOrder == ByteOrder::kLittle ? CDR_LE : CDR_BE;
    payload.length = static_cast<std::uint32_t>(written);
    return true;
  }

  bool deserialize(SerializedPayload& payload, void* data) const {
    if (data == nullptr || payload.data == nullptr) return false;
    // Clamps a length that claims more than the buffer holds: length 300 with max_size 256 reads
    // 256 bytes.
    const std::size_t size = std::min<std::size_t>(payload.length, payload.max_size);
    CdrReader probe(payload.data, size);
    // The probe only reads the header for its byte order; decode is then given the same bytes from
    // their start.
    if (!probe.header()) return false;
    if (!decode(payload.data, size, *static_cast<T*>(data))) return false;
    // Set only after decode succeeds, so a failed read leaves the payload's encapsulation as it
    // was.
    payload.encapsulation = probe.byte_order() == ByteOrder::kLittle ? CDR_LE : CDR_BE;
    return true;
  }

  std::uint32_t calculate_serialized_size(const void* data,
                                          DataRepresentationId representation) const {
    if (data == nullptr) return 0;
    return static_cast<std::uint32_t>(
        encoded_size(*static_cast<const T*>(data), encoding_for(representation)));
  }

  void* create_data() const { return new T(); }
  // Takes only pointers made by create_data, since it deletes them as T.
  void delete_data(void* data) const { delete static_cast<T*>(data); }

  // No type has a key: every sample of a topic belongs to its one instance.
  bool compute_key(SerializedPayload&, InstanceHandle&, bool = false) const { return false; }
  bool compute_key(const void*, InstanceHandle&, bool = false) const { return false; }

  // is_bounded_type keeps its answer for a record type in a function-local static, so the members
  // are walked once.
  bool is_bounded() const override { return is_bounded_type<T>(); }
  bool is_plain(DataRepresentationId representation) const {
    return encoding_for(representation) == Encoding::kXcdr1 ? plain_xcdr1_ : plain_xcdr2_;
  }
  // The writers of this platform use XCDR1.
  bool is_plain() const override { return plain_xcdr1_; }

  bool construct_sample(void* memory) const override {
    // Samples are built in place only for bounded types; memory must be sized and aligned for T.
    if (!is_bounded() || memory == nullptr) return false;
    new (memory) T();
    return true;
  }

  // No XTypes type object is offered: topics match on the registered type name.
  void register_type_object_representation() {}

  // Entry points of the DDS library.
  bool serialize(void* data, SerializedPayload* payload) override {
    // Rejects a null payload before the reference overload dereferences it.
    return payload != nullptr && serialize(static_cast<const void*>(data), *payload,
                                           eprosima::fastdds::dds::XCDR_DATA_REPRESENTATION);
  }
  bool deserialize(SerializedPayload* payload, void* data) override {
    return payload != nullptr && deserialize(*payload, data);
  }
  std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override {
    // Captures this and data, so the size is computed when the provider is called, and both must
    // still be alive then.
    return [this, data] {
      return calculate_serialized_size(data, eprosima::fastdds::dds::XCDR_DATA_REPRESENTATION);
    };
  }
  void* createData() override { return create_data(); }
  void deleteData(void* data) override { delete_data(data); }
  bool getKey(void*, InstanceHandle*, bool) override { return false; }

 private:
  bool plain_xcdr1_;
  bool plain_xcdr2_;
};

}  // namespace norvak::msgs::cdr
