/*
 * Lets the message tests write expected encodings as readable hex and print failures the same way,
 * since hex and to_hex convert in both directions. x1 and x2 encode a record as XCDR1 or XCDR2
 * through cdr::encode, and decode_bytes hands a whole byte vector to cdr::decode. u32_at reads one
 * 32-bit word from past the leading four bytes.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "msgs/cdr/cdr_encoder.h"
#include "msgs/cdr/cdr_reader.h"

namespace norvak::msgs::test {

using Bytes = std::vector<std::uint8_t>;

// "00 01 ff" -> bytes; blanks and '|' separate nothing but readability.
inline Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    // Any non-hex character is skipped, so digits pair across blanks and bars: "a|b" gives 0xab. A
    // trailing unpaired digit is dropped, because high stays set and is never pushed.
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string zeros(std::size_t n) {
  std::string s;
  // zeros(2) gives "00 00 ", which can be joined to other hex text.
  for (std::size_t i = 0; i < n; ++i) s += "00 ";
  return s;
}

inline std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    // Each byte becomes two lowercase digits and a blank, so the result feeds back through hex
    // unchanged.
    s += digits[b >> 4];
    s += digits[b & 15];
    s += ' ';
  }
  return s;
}

template <class T>
Bytes x1(const T& record) {
  return cdr::encode(record, cdr::Encoding::kXcdr1);
}
template <class T>
Bytes x2(const T& record) {
  return cdr::encode(record, cdr::Encoding::kXcdr2);
}

template <class T>
bool decode_bytes(const Bytes& bytes, T& record) {
  return cdr::decode(bytes.data(), bytes.size(), record);
}

inline std::uint32_t u32_at(const Bytes& bytes, std::size_t body_offset) {
  // The 4 skips the bytes before the body, so body_offset 0 reads the first body word.
  return cdr::load<std::uint32_t>(bytes.data() + 4 + body_offset, false);
}

}  // namespace norvak::msgs::test
