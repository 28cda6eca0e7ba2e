/*
 * Serializes and deserializes any record with Fast CDR in DDS_CDR mode by recursing through its
 * type at compile time. fc_put and fc_get each pick a branch per type (primitive, string, bounded
 * string, fixed array, vector, or record). Records are visited member by member in the order
 * T::members passes them. fc_encode writes the encapsulation header, then the body, into a caller
 * buffer and reports the bytes used. fc_decode reads the header, which fixes the byte order, then
 * the body. The two functions must mirror each other branch for branch, or bytes written by one
 * will not read back through the other.
 */
#pragma once

// Walks a record's members and hands each value to Fast CDR 1.0.26 (DDS_CDR, XCDR1), the
// independent encoder the tests check against and the benchmarks compare with.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "msgs/cdr/traits.h"

namespace norvak::msgs::oracle {

template <class T>
void fc_put(eprosima::fastcdr::Cdr& cdr, const T& value) {
  using namespace norvak::msgs::cdr;
  if constexpr (is_primitive_v<T>) {
    cdr << value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    cdr << value;
  } else if constexpr (is_bounded_string<T>::value) {
    // A bounded string is sent as a plain std::string, so on the wire it looks like an unbounded
    // string with the same text.
    cdr << value.to_string();
  } else if constexpr (is_array<T>::value) {
    if constexpr (is_primitive_v<typename T::value_type>) {
      // A fixed array carries no length prefix; its element count comes from the type.
      cdr.serializeArray(value.data(), value.size());
    } else {
      for (const auto& v : value) fc_put(cdr, v);
    }
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    if constexpr (is_primitive_v<E>) {
      // Fast CDR's sequence operator writes a 32-bit count and then the elements. The branch below
      // builds the same layout by hand for element types that need recursion.
      cdr << value;
    } else {
      cdr << static_cast<std::uint32_t>(value.size());
      for (const auto& v : value) fc_put(cdr, v);
    }
  } else {
    // Anything else is taken as a record, and each member is visited in turn through the fold.
    T::members(value, [&](const auto&... m) { (fc_put(cdr, m), ...); });
  }
}

template <class T>
void fc_get(eprosima::fastcdr::Cdr& cdr, T& value) {
  using namespace norvak::msgs::cdr;
  if constexpr (is_primitive_v<T>) {
    cdr >> value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    cdr >> value;
  } else if constexpr (is_bounded_string<T>::value) {
    std::string text;
    cdr >> text;
    value = text;
  } else if constexpr (is_array<T>::value) {
    if constexpr (is_primitive_v<typename T::value_type>) {
      cdr.deserializeArray(value.data(), value.size());
    } else {
      for (auto& v : value) fc_get(cdr, v);
    }
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    if constexpr (is_primitive_v<E>) {
      cdr >> value;
    } else {
      std::uint32_t count = 0;
      cdr >> count;
      // The count read from the stream sets the vector size before its elements are read into it.
      value.resize(count);
      for (auto& v : value) fc_get(cdr, v);
    }
  } else {
    T::members(value, [&](auto&... m) { (fc_get(cdr, m), ...); });
  }
}

// Encodes `record` with Fast CDR into `buffer` (header included); returns the length.
template <class T>
std::size_t fc_encode(
    const T& record, char* buffer, std::size_t capacity,
    eprosima::fastcdr::Cdr::Endianness order = eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS) {
  // The FastBuffer wraps the caller's memory and nothing here grows it, so capacity must cover
  // both the header and the body.
  eprosima::fastcdr::FastBuffer fb(buffer, capacity);
  eprosima::fastcdr::Cdr cdr(fb, order, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  fc_put(cdr, record);
  // The length is counted from the start of the buffer, so it includes the 4-byte encapsulation
  // header.
  return cdr.getSerializedDataLength();
}

template <class T>
void fc_decode(char* buffer, std::size_t size, T& record) {
  eprosima::fastcdr::FastBuffer fb(buffer, size);
  // DEFAULT_ENDIAN is only a starting value. read_encapsulation replaces it with the byte order
  // stated in the header.
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
                             eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.read_encapsulation();
  fc_get(cdr, record);
}

}  // namespace norvak::msgs::oracle
