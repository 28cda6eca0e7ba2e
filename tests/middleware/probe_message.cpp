/*
 * Type support for the test Probe record. The plain type writes id, text and values as CDR after
 * an encapsulation header and reads them back in the same order, so serialize and deserialize must
 * change together. A size provider estimates the bytes a sample needs, and the keyed variant turns
 * the id into the instance key.
 */
#include "probe_message.h"

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>

namespace norvak_test {
namespace msg {

namespace {

// Example: text "ab" and two values give 4+4+4+2+1+3+4+4+16+8 = 50 bytes.
uint32_t SerializedSize(const Probe& p) {
  // encapsulation, id, text (length, bytes, terminator), values (length, padding, doubles)
  return 4 + 4 + 4 + static_cast<uint32_t>(p.text.size()) + 1 + 3 + 4 + 4 +
         8 * static_cast<uint32_t>(p.values.size()) + 8;
}

}  // namespace

ProbePubSubType::ProbePubSubType() {
  setName("norvak_test::msg::dds_::Probe_");
  m_typeSize = 1024;
  // Without a key every sample belongs to the one instance; the header's getKey also returns
  // false.
  m_isGetKeyDefined = false;
}

bool ProbePubSubType::serialize(void* data,
                                eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  const auto* p = static_cast<Probe*>(data);
  // Wraps the payload's own memory, bounded by max_size; a sample that does not fit makes the
  // stream throw, and the catch below turns that into false.
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->max_size);
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  // Records which byte order the stream chose, so the reader can decode it.
  payload->encapsulation =
      cdr.endianness() == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
  try {
    cdr.serialize_encapsulation();
    cdr << p->id << p->text << p->values;
  } catch (const eprosima::fastcdr::exception::Exception&) {
    return false;
  }
  // Length is set only on success; after a failure the payload's length is left as it was.
  payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
  return true;
}

bool ProbePubSubType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload,
                                  void* data) {
  auto* p = static_cast<Probe*>(data);
  // Bounded by the received length, so a truncated payload throws instead of reading past its end.
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->length);
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  try {
    cdr.read_encapsulation();
    payload->encapsulation =
        cdr.endianness() == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
    cdr >> p->id >> p->text >> p->values;
  } catch (const eprosima::fastcdr::exception::Exception&) {
    return false;
  }
  return true;
}

std::function<uint32_t()> ProbePubSubType::getSerializedSizeProvider(void* data) {
  // Captures only the pointer, so the sample must still exist when the provider is called.
  return [data]() { return SerializedSize(*static_cast<Probe*>(data)); };
}

KeyedProbePubSubType::KeyedProbePubSubType() {
  setName("norvak_test::msg::dds_::KeyedProbe_");
  // m_typeSize keeps the 1024 set by the base constructor, which runs first.
  m_isGetKeyDefined = true;
}

bool KeyedProbePubSubType::getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
                                  bool) {
  const uint32_t id = static_cast<Probe*>(data)->id;
  for (size_t i = 0; i < 16; ++i) {
    // The id goes big-endian into the first four bytes on any host, with the other twelve zero; id
    // 0x01020304 gives 01 02 03 04 followed by zeros.
    handle->value[i] = i < 4 ? static_cast<uint8_t>(id >> (8 * (3 - i))) : 0;
  }
  return true;
}

}  // namespace msg
}  // namespace norvak_test
