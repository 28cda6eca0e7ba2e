/*
 * Reverses the byte order of 1-, 2-, 4- and 8-byte values, and reads or writes them at unaligned
 * buffer positions, swapping only when asked.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace norvak::msgs::cdr {

template <class T>
T byte_swapped(T value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    std::uint16_t raw;
    // Copying through an integer of equal size lets floats and doubles be swapped without
    // reinterpreting their storage.
    std::memcpy(&raw, &value, 2);
    raw = __builtin_bswap16(raw);
    std::memcpy(&value, &raw, 2);
  } else if constexpr (sizeof(T) == 4) {
    std::uint32_t raw;
    std::memcpy(&raw, &value, 4);
    raw = __builtin_bswap32(raw);
    std::memcpy(&value, &raw, 4);
  } else {
    std::uint64_t raw;
    std::memcpy(&raw, &value, 8);
    raw = __builtin_bswap64(raw);
    std::memcpy(&value, &raw, 8);
  }
  return value;
}

template <class T>
void store(std::uint8_t* at, T value, bool swap) {
  if (swap) value = byte_swapped(value);
  // memcpy writes at any address, so buffer offsets need no host alignment.
  std::memcpy(at, &value, sizeof(T));
}

template <class T>
T load(const std::uint8_t* at, bool swap) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return swap ? byte_swapped(value) : value;
}

}  // namespace norvak::msgs::cdr
