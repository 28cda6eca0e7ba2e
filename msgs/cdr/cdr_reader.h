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

// Decodes CDR (XCDR1 or XCDR2, either byte order, as the header says). Input comes from the
// network: every length and count is checked against the bytes left before anything is
// read or allocated, and the first failure stops the decoding.
class CdrReader {
 public:
  CdrReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Reads the encapsulation header; false for a truncated or unknown one.
  bool header();

  template <class T>
  bool get(T& value) {
    if (!ok_) return false;
    if constexpr (is_primitive_v<T>) {
      get_primitive(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      get_string(value);
    } else if constexpr (is_bounded_string<T>::value) {
      std::string text;
      get_string(text);
      value = text;  // keeps the first T::kCapacity characters
    } else if constexpr (is_array<T>::value) {
      get_array(value);
    } else if constexpr (is_vector<T>::value) {
      get_sequence(value);
    } else {
      static_assert(is_record<T>::value, "not a wire type");
      T::members(value, [&](auto&... m) { (get(m) && ...); });
    }
    return ok_;
  }

  bool ok() const { return ok_; }
  Encoding encoding() const { return encoding_; }
  ByteOrder byte_order() const { return swap_ ? ByteOrder::kBig : ByteOrder::kLittle; }
  std::size_t position() const { return pos_; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  std::size_t remaining() const { return size_ - pos_; }

  bool align(std::size_t a) {
    const std::size_t pad = (a - (pos_ - origin_) % a) % a;
    if (pad > remaining()) return fail();
    pos_ += pad;
    return true;
  }

  template <class T>
  std::size_t alignment_of() const {
    return (encoding_ == Encoding::kXcdr2 && sizeof(T) > 4) ? 4 : sizeof(T);
  }

  template <class T>
  bool get_primitive(T& value) {
    if (!align(alignment_of<T>()) || remaining() < sizeof(T)) return fail();
    if constexpr (std::is_same_v<T, bool>) {
      value = data_[pos_] != 0;  // any non-zero byte reads as true
    } else {
      value = load<T>(data_ + pos_, swap_);
    }
    pos_ += sizeof(T);
    return true;
  }

  bool get_string(std::string& value);

  template <class T>
  bool get_block(T* out, std::size_t count) {
    if (count == 0) return true;
    if (!align(alignment_of<T>()) || remaining() / sizeof(T) < count) return fail();
    if (!swap_ || sizeof(T) == 1) {
      std::memcpy(out, data_ + pos_, count * sizeof(T));
    } else {
      for (std::size_t i = 0; i < count; ++i) out[i] = load<T>(data_ + pos_ + i * sizeof(T), true);
    }
    pos_ += count * sizeof(T);
    return true;
  }

  template <class T, std::size_t N>
  void get_array(std::array<T, N>& value) {
    if constexpr (is_primitive_v<T> && !std::is_same_v<T, bool>) {
      get_block(value.data(), N);
    } else {
      for (auto& v : value) {
        if (!get(v)) return;
      }
    }
  }

  template <class T>
  void get_sequence(std::vector<T>& value) {
    static_assert(!std::is_same_v<T, bool>, "sequence<boolean> is not supported");
    const bool with_dheader = needs_dheader_v<T> && encoding_ == Encoding::kXcdr2;
    std::size_t end = size_;
    if (with_dheader) {
      std::uint32_t dheader = 0;
      if (!get_primitive(dheader)) return;
      if (dheader > remaining()) {
        fail();
        return;
      }
      end = pos_ + dheader;
    }
    std::uint32_t count = 0;
    if (!get_primitive(count)) return;
    // Never allocate for more elements than the bytes left could hold.
    const std::size_t left = pos_ <= end ? end - pos_ : 0;
    if (count > left / min_wire_size<T>()) {
      fail();
      return;
    }
    value.resize(count);
    if constexpr (is_primitive_v<T>) {
      if (!get_block(value.data(), count)) return;
    } else {
      for (auto& v : value) {
        if (!get(v)) return;
      }
    }
    // The DHEADER must count exactly the bytes of the elements.
    if (with_dheader && pos_ != end) fail();
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t origin_ = 0;
  Encoding encoding_ = Encoding::kXcdr1;
  bool swap_ = false;
  bool ok_ = true;
};

// Decodes a whole payload (header and body) into `record`; bytes after the last member are
// ignored. On failure `record` may hold part of the data.
template <class T>
bool decode_into(const std::uint8_t* data, std::size_t size, T& record) {
  CdrReader reader(data, size);
  return reader.header() && reader.get(record);
}

// Decodes into a scratch record and hands it over only on success, so a bad payload
// leaves `record` untouched. The scratch is per thread and keeps its capacity.
template <class T>
bool decode(const std::uint8_t* data, std::size_t size, T& record) {
  thread_local T scratch;
  if (!decode_into(data, size, scratch)) return false;
  using std::swap;
  swap(scratch, record);
  return true;
}

}  // namespace norvak::msgs::cdr
