/*
 * Serializes records into a CDR payload. header writes the four-byte encapsulation header, then
 * put recurses by type through primitives, strings, arrays, sequences and records, the last via
 * each type's members. Every write aligns relative to the body start and reserves room first. The
 * first failure clears ok_, and later writes become no-ops. encode runs the sizer and then the
 * writer over the same code.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "msgs/cdr/byte_swap.h"
#include "msgs/cdr/traits.h"

namespace norvak::msgs::cdr {

// Encodes records into CDR (XCDR1 or XCDR2, either byte order). With kWrite false it only
// counts the bytes, so the writer and the sizer cannot disagree on a layout.
template <bool kWrite>
class BasicEncoder {
 public:
  // The writer fills at most `capacity` bytes of `buffer` and never grows it.
  BasicEncoder(std::uint8_t* buffer, std::size_t capacity, Encoding encoding, ByteOrder order)
      : buffer_(buffer),
        capacity_(capacity),
        encoding_(encoding),
        swap_(order != kHostByteOrder),
        order_(order) {}

  // Writes the encapsulation header; body offsets count from the byte after it.
  void header() {
    if (!reserve(kHeaderSize)) return;
    if constexpr (kWrite) {
      // XCDR1 gets identifier 0x00 and XCDR2 0x06, with the low bit marking little-endian; XCDR2
      // little-endian thus writes 0x07, which CdrReader::header accepts.
      std::uint8_t id = encoding_ == Encoding::kXcdr1 ? 0x00 : 0x06;
      if (order_ == ByteOrder::kLittle) id |= 0x01;
      const std::uint8_t bytes[kHeaderSize] = {0x00, id, 0x00, 0x00};
      std::memcpy(buffer_ + pos_, bytes, kHeaderSize);
    }
    pos_ += kHeaderSize;
    // Alignment is measured from here, so the header's four bytes never shift body padding.
    origin_ = pos_;
  }

  template <class T>
  void put(const T& value) {
    if constexpr (is_primitive_v<T>) {
      put_primitive(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      // A string member holding a NUL cannot be encoded.
      if (std::memchr(value.data(), '\0', value.size()) != nullptr) {
        // A top-level string with a NUL fails the whole encoding, while sequence elements are cut
        // at the NUL instead.
        ok_ = false;
        return;
      }
      put_chars(value.data(), value.size());
    } else if constexpr (is_bounded_string<T>::value) {
      put_element_string(value.data(), value.size());
    } else if constexpr (is_array<T>::value) {
      put_array(value);
    } else if constexpr (is_vector<T>::value) {
      put_sequence(value);
    } else {
      static_assert(is_record<T>::value, "not a wire type");
      T::members(value, [&](const auto&... m) { (put(m), ...); });
    }
  }

  bool ok() const { return ok_; }
  // Bytes written so far, header included.
  std::size_t size() const { return pos_; }

 private:
  bool reserve(std::size_t n) {
    if (!ok_) return false;
    if constexpr (kWrite) {
      // Comparing the room left, instead of computing pos_ + n, avoids overflow. In the writer
      // pos_ never passes capacity_, because every advance is reserved first.
      if (capacity_ - pos_ < n) {
        ok_ = false;
        return false;
      }
    }
    return true;
  }

  void align(std::size_t a) {
    // With body offset 5 and a of 4 the pad is 3; at offset 8 it is 0.
    const std::size_t pad = (a - (pos_ - origin_) % a) % a;
    if (pad == 0 || !reserve(pad)) return;
    if constexpr (kWrite) std::memset(buffer_ + pos_, 0, pad);
    pos_ += pad;
  }

  template <class T>
  std::size_t alignment_of() const {
    // Under XCDR2 eight-byte values align to 4, so a double at body offset 4 gets no padding,
    // where XCDR1 would add 4 bytes.
    return (encoding_ == Encoding::kXcdr2 && sizeof(T) > 4) ? 4 : sizeof(T);
  }

  template <class T>
  void put_primitive(T value) {
    align(alignment_of<T>());
    if (!reserve(sizeof(T))) return;
    if constexpr (kWrite) {
      if constexpr (std::is_same_v<T, bool>) {
        // A bool is one byte of 0 or 1, regardless of how the host stores it.
        buffer_[pos_] = value ? 1 : 0;
      } else {
        store(buffer_ + pos_, value, swap_);
      }
    }
    pos_ += sizeof(T);
  }

  void put_chars(const char* data, std::size_t size) {
    // The length written includes the terminating NUL, so size + 1 must fit in 32 bits; "ab" is
    // written as 3, then 'a', 'b' and a zero byte.
    if (size >= 0xFFFFFFFFu) {
      ok_ = false;
      return;
    }
    put_primitive(static_cast<std::uint32_t>(size + 1));
    if (!reserve(size + 1)) return;
    if constexpr (kWrite) {
      std::memcpy(buffer_ + pos_, data, size);
      buffer_[pos_ + size] = 0;
    }
    pos_ += size + 1;
  }

  // A string inside a sequence ends at its first NUL.
  void put_element_string(const char* data, std::size_t size) {
    const void* nul = std::memchr(data, '\0', size);
    if (nul != nullptr) size = static_cast<const char*>(nul) - data;
    put_chars(data, size);
  }

  template <class T>
  void put_element(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      put_element_string(value.data(), value.size());
    } else {
      put(value);
    }
  }

  template <class T>
  void put_block(const T* data, std::size_t count) {
    if (count == 0) return;
    align(alignment_of<T>());
    if (!reserve(count * sizeof(T))) return;
    if constexpr (kWrite) {
      if (!swap_ || sizeof(T) == 1) {
        std::memcpy(buffer_ + pos_, data, count * sizeof(T));
      } else {
        for (std::size_t i = 0; i < count; ++i)
          store(buffer_ + pos_ + i * sizeof(T), data[i], true);
      }
    }
    pos_ += count * sizeof(T);
  }

  template <class T, std::size_t N>
  void put_array(const std::array<T, N>& value) {
    // Arrays of bool go element by element, so each element is normalized to 0 or 1.
    if constexpr (is_primitive_v<T> && !std::is_same_v<T, bool>) {
      put_block(value.data(), N);
    } else {
      for (const auto& v : value) put(v);
    }
  }

  template <class T>
  void put_sequence(const std::vector<T>& value) {
    static_assert(!std::is_same_v<T, bool>, "sequence<boolean> is not supported");
    if (value.size() > 0xFFFFFFFFu) {
      ok_ = false;
      return;
    }
    std::size_t dheader_at = 0;
    // Under XCDR2, when needs_dheader_v holds for the element type, a 32-bit byte count covering
    // the count field and the elements comes first.
    const bool with_dheader = needs_dheader_v<T> && encoding_ == Encoding::kXcdr2;
    if (with_dheader) {
      put_primitive(std::uint32_t{0});  // patched once the elements are written
      dheader_at = pos_;
    }
    put_primitive(static_cast<std::uint32_t>(value.size()));
    if constexpr (is_primitive_v<T>) {
      put_block(value.data(), value.size());
    } else {
      for (const auto& v : value) put_element(v);
    }
    if constexpr (kWrite) {
      if (with_dheader && ok_) {
        // dheader_at points just past the DHEADER, so the value goes 4 bytes back. If strings take
        // a DHEADER, "a" and "bc" give count 4, length 4, 'a' and NUL 2, pad 2, length 4, three
        // chars: 19.
        store(buffer_ + dheader_at - 4, static_cast<std::uint32_t>(pos_ - dheader_at), swap_);
      }
    }
  }

  std::uint8_t* buffer_;
  std::size_t capacity_;
  Encoding encoding_;
  bool swap_;
  ByteOrder order_;
  // Counts from the buffer start, header included; origin_ marks where the body begins.
  std::size_t pos_ = 0;
  std::size_t origin_ = 0;
  bool ok_ = true;
};

using CdrWriter = BasicEncoder<true>;
using CdrSizer = BasicEncoder<false>;

// Encodes `record` with its header into `buffer`; returns the bytes written, 0 on failure.
template <class T>
std::size_t encode(const T& record, std::uint8_t* buffer, std::size_t capacity, Encoding encoding,
                   ByteOrder order = kHostByteOrder) {
  CdrWriter writer(buffer, capacity, encoding, order);
  writer.header();
  writer.put(record);
  return writer.ok() ? writer.size() : 0;
}

// Bytes that `encode` writes for `record`, header included; 0 if it cannot be encoded.
template <class T>
std::size_t encoded_size(const T& record, Encoding encoding) {
  CdrSizer sizer(nullptr, 0, encoding, kHostByteOrder);
  sizer.header();
  sizer.put(record);
  return sizer.ok() ? sizer.size() : 0;
}

template <class T>
std::vector<std::uint8_t> encode(const T& record, Encoding encoding,
                                 ByteOrder order = kHostByteOrder) {
  // The sizer runs the same code as the writer, and byte order changes no lengths, so the vector
  // fits exactly. A sizer failure gives an empty vector and skips writing.
  std::vector<std::uint8_t> bytes(encoded_size(record, encoding));
  if (bytes.empty() || encode(record, bytes.data(), bytes.size(), encoding, order) == 0) return {};
  return bytes;
}

}  // namespace norvak::msgs::cdr
